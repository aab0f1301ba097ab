// The HTTP transport of this platform: libcurl where it is built in,
// otherwise WinHTTP on Windows.
#ifndef BESEDKA_SERVER_DEFAULT_HTTP_H_
#define BESEDKA_SERVER_DEFAULT_HTTP_H_

#include "server/http_get.h"

// Sets the transport up for the process (call it before the threads that
// make requests start) and gives its factory, with the default bounds.
HttpFactory DefaultHttpFactory();

#endif  // BESEDKA_SERVER_DEFAULT_HTTP_H_
