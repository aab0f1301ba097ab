// What the HTTP transports (curl_http_get.cpp, winhttp_http_get.cpp) share:
// the rules that must not differ between Linux and Windows.
#ifndef BESEDKA_SERVER_HTTP_TRANSPORT_H_
#define BESEDKA_SERVER_HTTP_TRANSPORT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "server/http_get.h"

// A piece handed out by WaitAvailable is at most this long, so a server
// that never pauses still gets its body cut into pieces.
inline constexpr std::size_t kMaxPieceBytes = std::size_t{1} << 20;

// Why a transfer failed: the first reason given is kept, later ones being
// its consequences (an abort that closes the socket, a read that then
// fails). Used by the transfer's thread only.
class CFirstFailure {
 public:
  void Note(HttpFailure failure) {
    if (m_failure == HttpFailure::kNone) m_failure = failure;
  }
  HttpFailure Get() const { return m_failure; }

 private:
  HttpFailure m_failure = HttpFailure::kNone;
};

// Read's rule: takes the first min(n, size) bytes out of what has arrived.
std::string TakeFront(std::string* arrived, std::size_t n);

// The host of "scheme://[user@]host[:port][/...]", IPv6 brackets kept;
// empty when the URL has no "://".
std::string_view HostOfUrl(std::string_view url);

// True for a host that names this machine: "localhost" (any case, with or
// without a final dot), an IPv4 address in 127.0.0.0/8 and "[::1]". A
// request to such a host never goes through a proxy, whatever the system's
// or the environment's proxy settings say: a proxy elsewhere cannot reach
// the chat server on this machine, and on it would only add a hop.
bool IsLoopbackHost(std::string_view host);

#endif  // BESEDKA_SERVER_HTTP_TRANSPORT_H_
