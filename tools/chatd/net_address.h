// Address helpers for the platform files behind net.h: the socket
// structures, getaddrinfo and inet_ntop are the same on every platform once
// its socket headers are in, so one definition serves both.
#ifndef BESEDKA_TOOLS_CHATD_NET_ADDRESS_H_
#define BESEDKA_TOOLS_CHATD_NET_ADDRESS_H_

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

namespace net {

// The numeric address of an IPv4 or IPv6 peer; empty for any other family.
inline std::string AddressText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
  }
  return text;
}

// The port of an IPv4 or IPv6 socket address.
inline int PortOf(const sockaddr_storage& addr) {
  return ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

// Resolves host:port for a stream socket (passive: an address to bind) and
// offers each address found to use in turn until it returns true. False
// when the name does not resolve or use took none of them.
template <typename Use>
bool TryEachAddress(const std::string& host, int port, bool passive, Use use) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return false;
  bool taken = false;
  for (const addrinfo* a = found; a && !taken; a = a->ai_next) taken = use(*a);
  ::freeaddrinfo(found);
  return taken;
}

}  // namespace net

#endif  // BESEDKA_TOOLS_CHATD_NET_ADDRESS_H_
