// HttpGet over libcurl's multi interface. curl_global_init must have run
// (CurlGlobalInit) before the first transfer starts on any thread.
#ifndef BESEDKA_SERVER_CURL_HTTP_GET_H_
#define BESEDKA_SERVER_CURL_HTTP_GET_H_

#include <memory>

#include "server/http_get.h"

// Once per process, before any thread starts; safe to call again.
void CurlGlobalInit();

std::unique_ptr<HttpGet> NewCurlHttpGet(const HttpOptions& options = {});
HttpFactory CurlHttpFactory(const HttpOptions& options = {});

#endif  // BESEDKA_SERVER_CURL_HTTP_GET_H_
