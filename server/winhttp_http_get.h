// HttpGet over WinHTTP, the HTTP client that comes with Windows, in its
// asynchronous mode so that every wait has its own deadline and Abort.
#ifndef BESEDKA_SERVER_WINHTTP_HTTP_GET_H_
#define BESEDKA_SERVER_WINHTTP_HTTP_GET_H_

#include <memory>

#include "server/http_get.h"

std::unique_ptr<HttpGet> NewWinHttpGet(const HttpOptions& options = {});
HttpFactory WinHttpFactory(const HttpOptions& options = {});

#endif  // BESEDKA_SERVER_WINHTTP_HTTP_GET_H_
