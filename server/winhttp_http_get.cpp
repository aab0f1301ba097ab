#include "server/winhttp_http_get.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/http_transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// A wait wakes at least this often to look at Abort's flag and its
// deadline again, should a notification ever be missed.
constexpr std::chrono::seconds kWaitStep{1};

HttpFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpFailure::kCannotConnect;
    case ERROR_WINHTTP_TIMEOUT:
      return HttpFailure::kTimedOut;
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return HttpFailure::kHeadTooLarge;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return HttpFailure::kAborted;
    default:
      return HttpFailure::kBroken;
  }
}

// The parts of "http[s]://host[:port]/path?query"; the path and query pass
// as given, so no byte of them is escaped or unescaped on the way.
struct UrlParts {
  std::wstring host;
  bool loopback = false;  // the host names this machine
  INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
  std::wstring target;
  bool secure = false;
};

bool SplitUrl(const std::string& url, UrlParts* parts) {
  std::string rest;
  if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("https://", 0) == 0) {
    rest = url.substr(8);
    parts->secure = true;
    parts->port = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    return false;
  }
  const std::size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (target[0] == '?') target = "/" + target;
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const unsigned long value = std::stoul(port);
    if (value == 0 || value > 65535) return false;
    parts->port = static_cast<INTERNET_PORT>(value);
    authority.resize(colon);
  }
  if (authority.empty()) return false;
  // Every byte of a URL is ASCII, so widening each one is exact.
  for (const std::string* from : {&authority, &target}) {
    for (const char c : *from) {
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
        return false;
      }
    }
  }
  parts->loopback = IsLoopbackHost(authority);
  parts->host.assign(authority.begin(), authority.end());
  parts->target.assign(target.begin(), target.end());
  return true;
}

// What the WinHTTP callback and the transfer's thread share. The transfer
// holds it, and so does WinHTTP from the callback's set-up until it says it
// has let go of the request: closing a request whose step is under way
// need not wait (some WinHTTPs finish a blocked read first).
struct Shared {
  std::atomic<int> holders{1};
  // A step that ends after the request was closed still reaches the
  // callback, with the closed handle's value, which WinHTTP may by then
  // have given to another transfer's request. The callback starts the
  // next step only under this lock and while closed is false, and Close
  // sets it under the lock before closing the handle. Recursive: a step
  // started here may call the callback at once on the same thread.
  std::recursive_mutex steps;
  bool closed = false;  // Guarded by steps.
  std::mutex mutex;
  std::condition_variable changed;
  bool headDone = false;  // the reply's head has arrived
  bool busy = false;      // a query or read is under way
  bool ended = false;     // the body has ended or failed
  DWORD error = 0;        // the first failure WinHTTP gave
  std::string buffer;     // arrived and not yet read
  std::vector<char> piece;  // the read under way writes here

  // Notes WinHTTP's first error code and ends the body, from WinHTTP's
  // threads under the lock; the transfer's own CFirstFailure is a separate
  // record, of the transfer's thread, into which this code is translated
  // only when a wait ends.
  void Fail(DWORD code) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (error == 0) error = code;
      busy = false;
      ended = true;
    }
    changed.notify_all();
  }

  void Drop() {
    if (holders.fetch_sub(1) == 1) delete this;
  }

  void Change(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

// Runs on WinHTTP's threads, or inside the call that started the step when
// that finishes at once; the next step of a transfer is started from here.
void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD infoLength) {
  auto* shared = reinterpret_cast<Shared*>(context);
  if (shared == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: {
      std::lock_guard<std::recursive_mutex> steps(shared->steps);
      if (!shared->closed && !WinHttpReceiveResponse(handle, nullptr)) {
        shared->Fail(GetLastError());
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      shared->Change([shared] {
        shared->headDone = true;
        shared->busy = false;
      });
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      const DWORD available = *static_cast<DWORD*>(info);
      if (available == 0) {
        shared->Change([shared] {
          shared->ended = true;
          shared->busy = false;
        });
        break;
      }
      const DWORD bytes = std::min(available, static_cast<DWORD>(kMaxPieceBytes));
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->piece.resize(bytes);
      }
      std::lock_guard<std::recursive_mutex> steps(shared->steps);
      if (!shared->closed && !WinHttpReadData(handle, shared->piece.data(), bytes, nullptr)) {
        shared->Fail(GetLastError());
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      shared->Change([shared, infoLength] {
        if (infoLength == 0) {
          shared->ended = true;
        } else {
          shared->buffer.append(shared->piece.data(), infoLength);
        }
        shared->busy = false;
      });
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      shared->Fail(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      shared->Drop();  // the last call for this request
      break;
    default:
      break;
  }
}

// Transfers of one thread; Abort alone may come from another thread.
class CWinHttpGet : public HttpGet {
 public:
  explicit CWinHttpGet(const HttpOptions& options) : m_options(options) {}
  ~CWinHttpGet() override { Close(); }
  CWinHttpGet(const CWinHttpGet&) = delete;
  CWinHttpGet& operator=(const CWinHttpGet&) = delete;

  bool Open(const std::string& url) override { return OpenWith(url, false); }
  bool OpenStream(const std::string& url) override { return OpenWith(url, true); }
  std::size_t WaitAvailable() override;
  std::string Read(std::size_t n) override;
  void Close() override;
  void Abort() override;
  HttpFailure Failure() const override { return m_failure.Get(); }

 private:
  bool OpenWith(const std::string& url, bool stream);
  bool SetUp(const UrlParts& parts);
  // Waits under the lock until ready holds, the deadline passes (false,
  // kTimedOut) or Abort is called (false, kAborted).
  bool WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
               Clock::time_point deadline);
  void Fail(HttpFailure failure) { m_failure.Note(failure); }

  const HttpOptions m_options;
  HINTERNET m_session = nullptr;
  HINTERNET m_connection = nullptr;
  HINTERNET m_request = nullptr;
  Shared* m_shared = nullptr;  // held; see Shared
  std::atomic<bool> m_aborted{false};
  std::mutex m_abortMutex;  // holds m_shared still for Abort
  bool m_bounded = false;   // Open (not OpenStream): the whole transfer has a deadline
  Clock::time_point m_totalDeadline{};
  CFirstFailure m_failure;
};

bool CWinHttpGet::SetUp(const UrlParts& parts) {
  // The system's proxy (netsh winhttp), except for this machine's own
  // server.
  const DWORD access =
      parts.loopback ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  m_session = WinHttpOpen(L"besedka", access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                          WINHTTP_FLAG_ASYNC);
  if (m_session == nullptr) return false;
  // Name lookup and connecting are bounded by WinHTTP; the reply's head and
  // the whole transfer by the waits here, which Abort can end.
  const int connectMs = static_cast<int>(m_options.connect.count());
  if (!WinHttpSetTimeouts(m_session, connectMs, connectMs, 0, 0)) return false;
  m_connection = WinHttpConnect(m_session, parts.host.c_str(), parts.port, 0);
  if (m_connection == nullptr) return false;
  const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                      (parts.secure ? WINHTTP_FLAG_SECURE : 0);
  m_request = WinHttpOpenRequest(m_connection, L"GET", parts.target.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (m_request == nullptr) return false;
  // The reply is taken as the server sends it: no redirect followed, no
  // cookie kept, no credentials offered.
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(m_request, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(m_request, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  // Not every WinHTTP knows this option; the head's size is checked again
  // once it has arrived.
  DWORD maxHead = static_cast<DWORD>(m_options.maxHeadBytes);
  WinHttpSetOption(m_request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &maxHead, sizeof maxHead);
  {
    std::lock_guard<std::mutex> lock(m_abortMutex);
    m_shared = new Shared;
  }
  // The context comes before the callback, so that every call of it,
  // the one for closing the request included, reaches m_shared.
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(m_shared);
  if (!WinHttpSetOption(m_request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    return false;
  }
  const DWORD events = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES;
  if (WinHttpSetStatusCallback(m_request, &OnStatus, events, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return false;
  }
  ++m_shared->holders;  // WinHTTP's, until the request is closed
  m_shared->busy = true;
  if (!WinHttpSendRequest(m_request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          0, context)) {
    m_shared->Fail(GetLastError());
  }
  return true;
}

bool CWinHttpGet::WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                          Clock::time_point deadline) {
  for (;;) {
    if (m_aborted.load()) {
      Fail(HttpFailure::kAborted);
      return false;
    }
    if (ready()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      Fail(HttpFailure::kTimedOut);
      return false;
    }
    const Clock::time_point step = now + kWaitStep;
    m_shared->changed.wait_until(lock, std::min(deadline, step));
  }
}

bool CWinHttpGet::OpenWith(const std::string& url, bool stream) {
  UrlParts parts;
  const Clock::time_point start = Clock::now();
  if (m_session != nullptr || !SplitUrl(url, &parts) || !SetUp(parts)) {
    Fail(HttpFailure::kBroken);
    Close();
    return false;
  }
  m_bounded = !stream;
  m_totalDeadline = start + m_options.total;
  // Opening ends when the reply's head has arrived whole, so that a server
  // that accepts and never answers fails the open by the head deadline
  // instead of leaving an empty body.
  bool headed = false;
  {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    headed = WaitFor(lock, [this] { return m_shared->headDone || m_shared->ended; },
                     start + m_options.head);
    if (headed && !m_shared->headDone) {
      Fail(FailureOf(m_shared->error));
      headed = false;
    }
  }
  if (headed) {
    DWORD headBytes = 0;
    WinHttpQueryHeaders(m_request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &headBytes, WINHTTP_NO_HEADER_INDEX);
    // The size comes in bytes of UTF-16; the head on the wire had one byte
    // for each of its characters.
    if (headBytes / sizeof(wchar_t) > m_options.maxHeadBytes) {
      Fail(HttpFailure::kHeadTooLarge);
      headed = false;
    }
  }
  if (headed) return true;
  Close();
  return false;
}

std::size_t CWinHttpGet::WaitAvailable() {
  if (m_shared == nullptr) {
    Fail(HttpFailure::kBroken);
    return 0;
  }
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (!m_shared->buffer.empty()) return m_shared->buffer.size();
    if (!m_shared->ended && !m_shared->busy) {
      m_shared->busy = true;
      start = true;
    }
  }
  if (start && !WinHttpQueryDataAvailable(m_request, nullptr)) m_shared->Fail(GetLastError());
  // A short request's whole transfer is bounded; a stream's wait for its
  // next bytes is (see HttpOptions::streamIdle).
  const Clock::time_point deadline =
      m_bounded ? m_totalDeadline : Clock::now() + m_options.streamIdle;
  std::unique_lock<std::mutex> lock(m_shared->mutex);
  if (!WaitFor(lock, [this] { return !m_shared->busy; }, deadline)) return 0;
  if (!m_shared->buffer.empty()) return m_shared->buffer.size();
  if (m_shared->error != 0) Fail(FailureOf(m_shared->error));
  return 0;
}

std::string CWinHttpGet::Read(std::size_t n) {
  if (m_shared == nullptr) return {};
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return TakeFront(&m_shared->buffer, n);
}

void CWinHttpGet::Close() {
  Shared* shared = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_abortMutex);
    shared = m_shared;
    m_shared = nullptr;
  }
  if (shared != nullptr) {
    std::lock_guard<std::recursive_mutex> steps(shared->steps);
    shared->closed = true;
  }
  // WinHTTP cancels what is under way, and lets go of shared by itself.
  if (m_request != nullptr) WinHttpCloseHandle(m_request);
  if (m_connection != nullptr) WinHttpCloseHandle(m_connection);
  if (m_session != nullptr) WinHttpCloseHandle(m_session);
  m_request = nullptr;
  m_connection = nullptr;
  m_session = nullptr;
  if (shared != nullptr) shared->Drop();
}

void CWinHttpGet::Abort() {
  m_aborted.store(true);
  std::lock_guard<std::mutex> lock(m_abortMutex);
  if (m_shared != nullptr) {
    // Taking the lock orders the flag before any waiter's next look at it.
    { std::lock_guard<std::mutex> sharedLock(m_shared->mutex); }
    m_shared->changed.notify_all();
  }
}

}  // namespace

std::unique_ptr<HttpGet> NewWinHttpGet(const HttpOptions& options) {
  return std::make_unique<CWinHttpGet>(options);
}

HttpFactory WinHttpFactory(const HttpOptions& options) {
  return [options] { return NewWinHttpGet(options); };
}
