// A peer's address as text, for the platform files behind net.h: the socket
// structures and inet_ntop are the same on every platform once its socket
// headers are in, so the one definition serves both.
#ifndef BESEDKA_TOOLS_CHATD_NET_ADDRESS_H_
#define BESEDKA_TOOLS_CHATD_NET_ADDRESS_H_

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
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

}  // namespace net

#endif  // BESEDKA_TOOLS_CHATD_NET_ADDRESS_H_
