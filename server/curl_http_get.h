// HttpGet over libcurl's multi interface. curl_global_init must have run
// (CurlGlobalInit) before the first transfer starts on any thread.
#ifndef BESEDKA_SERVER_CURL_HTTP_GET_H_
#define BESEDKA_SERVER_CURL_HTTP_GET_H_

#include <chrono>
#include <cstddef>
#include <memory>

#include "server/http_get.h"

// The bounds of one transfer. A chat server on a working network answers in
// well under a second; these leave room for a slow one and still end a
// request to a server that has stopped answering, so that no request holds
// its thread and socket for ever.
struct CurlHttpOptions {
  // Until the TCP connection stands.
  std::chrono::milliseconds connect{5000};
  // From the start of Open until the reply's head has arrived whole.
  std::chrono::milliseconds head{10000};
  // The whole transfer, head and body, for Open; OpenStream has none, a
  // channel stream stays open for as long as the user is in the channel.
  std::chrono::milliseconds total{30000};
  // The reply's head, all header lines together; a chat server's is a few
  // hundred bytes.
  std::size_t maxHeadBytes = 64 * 1024;
};

// Once per process, before any thread starts; safe to call again.
void CurlGlobalInit();

std::unique_ptr<HttpGet> NewCurlHttpGet(const CurlHttpOptions& options = {});
HttpFactory CurlHttpFactory(const CurlHttpOptions& options = {});

#endif  // BESEDKA_SERVER_CURL_HTTP_GET_H_
