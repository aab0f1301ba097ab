/*
 * Picks the HTTP transport at compile time, preferring libcurl.
 */
#include "server/default_http.h"

#include "server/curl_http_get.h"
#ifdef BESEDKA_HAVE_WINHTTP
#include "server/winhttp_http_get.h"
#endif

HttpFactory DefaultHttpFactory() {
#ifdef BESEDKA_HAVE_CURL
  // Must precede any transfer the factory makes.
  CurlGlobalInit();
  return CurlHttpFactory();
#else
  return WinHttpFactory();
#endif
}
