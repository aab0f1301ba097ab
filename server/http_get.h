// The HTTP access the chat client needs: one GET whose body is read piece by
// piece as it arrives. Implementations: CCurlHttpGet (libcurl, curl_http_get.h),
// CWinHttpGet (WinHTTP on Windows, winhttp_http_get.h) and CScriptedHttpGet
// (tests/support/scripted_http_get.h).
#ifndef BESEDKA_SERVER_HTTP_GET_H_
#define BESEDKA_SERVER_HTTP_GET_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Why a transfer failed to open or ended early; kNone while it goes well and
// when the body simply ended.
enum class HttpFailure {
  kNone,
  kCannotConnect,  // refused, unknown host, no route
  kTimedOut,       // a deadline of the transfer passed (connect, reply head, whole)
  kHeadTooLarge,   // the reply's head passed its size cap
  kAborted,        // Abort was called
  kBroken,         // anything else: not HTTP, connection reset, ...
};

// The bounds of one transfer, the same on every transport. A chat server on
// a working network answers in well under a second; these leave room for a
// slow one and still end a request to a server that has stopped answering,
// so that no request holds its thread and socket for ever.
struct HttpOptions {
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
  // TCP keep-alive probes start after this long without traffic, so that a
  // stream whose server went away without closing (a dropped network, a
  // machine switched off) ends within a few minutes instead of never.
  std::chrono::seconds keepAliveIdle{60};
  // WinHTTP gives no way to turn keep-alive on for its socket, so there a
  // stream that brings no byte for this long counts as broken (kTimedOut)
  // instead. besedka-chatd sends a newline after every 10 s of quiet, so
  // only a server that went away stays silent this long; the libcurl
  // transport, with keep-alive, does not use it.
  std::chrono::seconds streamIdle{300};
};

// One transfer, used by one thread (except Abort). Call Open (or OpenStream)
// once, then WaitAvailable and Read in turn until WaitAvailable gives 0, then
// Close.
class HttpGet {
 public:
  virtual ~HttpGet() = default;

  // Starts a GET of url ("http://host[:port]/path?query", sent exactly as
  // given; every byte must already be one that may stand in a URL) and waits
  // for the reply's head. Returns false when the server cannot be reached
  // (refused, unknown host, connect time-out) or its head does not arrive
  // whole (time-out, over-large, not HTTP, Abort). The HTTP status is not
  // judged. A transport may bound the whole transfer's time: past it the body
  // counts as ended.
  virtual bool Open(const std::string& url) = 0;

  // Open for a body that stays open as long as the server likes (the channel
  // stream): connecting and the reply's head stay bounded, the whole transfer
  // does not. Transports without such a bound need not override it.
  virtual bool OpenStream(const std::string& url) { return Open(url); }

  // Blocks until body bytes have arrived or the body has ended; returns how
  // many can be read now: everything that has arrived so far. 0 at the end of
  // the body, on a failure and after Abort.
  virtual std::size_t WaitAvailable() = 0;

  // Returns the next min(n, available) bytes of the body.
  virtual std::string Read(std::size_t n) = 0;

  // Ends the transfer; the object may be destroyed afterwards.
  virtual void Close() = 0;

  // May be called from any thread at any time: a blocked or later Open
  // returns false, and a blocked or later WaitAvailable returns 0, promptly.
  virtual void Abort() = 0;

  // Why the transfer failed or ended early, once Open or WaitAvailable has
  // said so; kNone for a body that ended normally.
  virtual HttpFailure Failure() const { return HttpFailure::kNone; }
};

// Makes a new transfer; shared by the threads that make requests.
using HttpFactory = std::function<std::unique_ptr<HttpGet>()>;

#endif  // BESEDKA_SERVER_HTTP_GET_H_
