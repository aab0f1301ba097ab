// The HTTP access the chat client needs: one GET whose body is read piece by
// piece as it arrives. Implementations: CCurlHttpGet (libcurl, curl_http_get.h)
// and CScriptedHttpGet (tests, scripted_http_get.h).
#ifndef BESEDKA_SERVER_HTTP_GET_H_
#define BESEDKA_SERVER_HTTP_GET_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// One transfer, used by one thread (except Abort). Call Open once, then
// WaitAvailable and Read in turn until WaitAvailable gives 0, then Close.
class HttpGet {
 public:
  virtual ~HttpGet() = default;

  // Starts a GET of url ("http://host[:port]/path?query", sent exactly as
  // given; every byte must already be one that may stand in a URL). Returns
  // false when the server cannot be reached (refused, unknown host, connect
  // time-out). The HTTP status is not judged.
  virtual bool Open(const std::string& url) = 0;

  // Blocks until body bytes have arrived or the body has ended; returns how
  // many can be read now: everything that has arrived so far. 0 at the end of
  // the body, on a failure and after Abort.
  virtual std::size_t WaitAvailable() = 0;

  // Returns the next min(n, available) bytes of the body.
  virtual std::string Read(std::size_t n) = 0;

  // Ends the transfer; the object may be destroyed afterwards.
  virtual void Close() = 0;

  // May be called from any thread at any time: a blocked or later
  // WaitAvailable returns 0 promptly.
  virtual void Abort() = 0;
};

// Makes a new transfer; shared by the threads that make requests.
using HttpFactory = std::function<std::unique_ptr<HttpGet>()>;

#endif  // BESEDKA_SERVER_HTTP_GET_H_
