#include "server/curl_http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "server/http_transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one curl_multi_poll may sleep; Abort wakes it at once anyway.
constexpr std::chrono::milliseconds kPollMs{1000};
// Between keep-alive probes once they have started; with the system's usual
// nine probes a dead peer is noticed 3 minutes after the first.
constexpr long kKeepAliveIntervalS = 20;

HttpFailure FailureOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return HttpFailure::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::kCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::kTimedOut;
    default:
      return HttpFailure::kBroken;
  }
}

// Transfers of one thread; Abort alone may come from another thread.
class CCurlHttpGet : public HttpGet {
 public:
  explicit CCurlHttpGet(const HttpOptions& options) : m_options(options) { CurlGlobalInit(); }
  ~CCurlHttpGet() override { Close(); }
  CCurlHttpGet(const CCurlHttpGet&) = delete;
  CCurlHttpGet& operator=(const CCurlHttpGet&) = delete;

  bool Open(const std::string& url) override { return OpenWith(url, false); }
  bool OpenStream(const std::string& url) override { return OpenWith(url, true); }
  std::size_t WaitAvailable() override;
  std::string Read(std::size_t n) override;
  void Close() override;
  void Abort() override;
  HttpFailure Failure() const override { return m_failure.Get(); }

 private:
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  bool OpenWith(const std::string& url, bool stream);
  bool SetUp(const std::string& url, bool stream);
  // One curl_multi_perform, then notes whether the transfer has finished.
  bool Perform();
  bool Poll(std::chrono::milliseconds timeout);
  void Fail(HttpFailure failure) { m_failure.Note(failure); }
  // The reason of a wait that ended without bytes.
  void NoteEnd();

  const HttpOptions m_options;
  CURL* m_easy = nullptr;
  CURLM* m_multi = nullptr;  // Guarded by m_handleMutex against Abort.
  std::mutex m_handleMutex;
  std::atomic<bool> m_aborted{false};
  std::size_t m_headBytes = 0;  // header bytes of every head so far
  bool m_headDone = false;      // the final head (not a 1xx one) has ended
  bool m_done = false;
  CURLcode m_result = CURLE_OK;
  CFirstFailure m_failure;
  std::string m_buffer;  // arrived and not yet read
  char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

size_t CCurlHttpGet::OnWrite(char* data, size_t size, size_t count, void* self) {
  auto* get = static_cast<CCurlHttpGet*>(self);
  if (get->m_aborted.load()) {
    get->Fail(HttpFailure::kAborted);
    return CURL_WRITEFUNC_ERROR;
  }
  get->m_headDone = true;
  get->m_buffer.append(data, size * count);
  return size * count;
}

// libcurl hands over one whole header line per call, the blank line that ends
// a head included.
size_t CCurlHttpGet::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* get = static_cast<CCurlHttpGet*>(self);
  const std::size_t bytes = size * count;
  if (get->m_aborted.load()) {
    get->Fail(HttpFailure::kAborted);
    return 0;
  }
  get->m_headBytes += bytes;
  if (get->m_headBytes > get->m_options.maxHeadBytes) {
    get->Fail(HttpFailure::kHeadTooLarge);
    return 0;
  }
  const bool blank = (bytes == 2 && data[0] == '\r' && data[1] == '\n') ||
                     (bytes == 1 && data[0] == '\n');
  if (blank) {
    // A 1xx head ("100 Continue") is followed by the real one.
    long status = 0;
    curl_easy_getinfo(get->m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 100 || status >= 200) get->m_headDone = true;
  }
  return bytes;
}

bool CCurlHttpGet::SetUp(const std::string& url, bool stream) {
  m_easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  {
    std::lock_guard<std::mutex> lock(m_handleMutex);
    m_multi = multi;
  }
  if (m_easy == nullptr || m_multi == nullptr) return false;
  // The error buffer is set first so that every later failure fills it.
  if (curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer) != CURLE_OK) return false;
  const long totalMs = stream ? 0L : static_cast<long>(m_options.total.count());
  const bool ok =
      curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(m_options.connect.count())) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, totalMs) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_TCP_KEEPIDLE,
                       static_cast<long>(m_options.keepAliveIdle.count())) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalS) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CCurlHttpGet::OnWrite) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CCurlHttpGet::OnHeader) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this) == CURLE_OK;
  if (!ok) return false;
  // An empty proxy name keeps libcurl from taking one from http_proxy and
  // the like; every other host goes as the environment says.
  if (IsLoopbackHost(HostOfUrl(url)) && curl_easy_setopt(m_easy, CURLOPT_PROXY, "") != CURLE_OK) {
    return false;
  }
  return curl_multi_add_handle(m_multi, m_easy) == CURLM_OK;
}

bool CCurlHttpGet::Perform() {
  int running = 0;
  if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
    m_done = true;
    m_result = CURLE_FAILED_INIT;
    return false;
  }
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
    if (msg->msg == CURLMSG_DONE) {
      m_done = true;
      m_result = msg->data.result;
    }
  }
  return true;
}

bool CCurlHttpGet::Poll(std::chrono::milliseconds timeout) {
  int ready = 0;
  return curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(timeout.count()), &ready) ==
         CURLM_OK;
}

void CCurlHttpGet::NoteEnd() {
  if (m_aborted.load()) {
    Fail(HttpFailure::kAborted);
  } else if (m_done) {
    Fail(FailureOf(m_result));
  } else if (m_easy == nullptr) {
    Fail(HttpFailure::kBroken);
  }
}

bool CCurlHttpGet::OpenWith(const std::string& url, bool stream) {
  if (m_easy != nullptr || !SetUp(url, stream)) {
    Fail(HttpFailure::kBroken);
    Close();
    return false;
  }
  // Opening ends when the reply's head has arrived whole, so that a server
  // that accepts and never answers, or whose head never ends, fails the open
  // by the head deadline instead of leaving an empty body.
  const Clock::time_point deadline = Clock::now() + m_options.head;
  while (!m_aborted.load()) {
    if (!Perform()) break;
    if (m_headDone) return true;
    if (m_done) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      Fail(HttpFailure::kTimedOut);
      break;
    }
    if (!Poll(std::min(left, kPollMs))) break;
  }
  NoteEnd();
  Close();
  return false;
}

std::size_t CCurlHttpGet::WaitAvailable() {
  if (!m_buffer.empty()) return m_buffer.size();
  while (m_easy != nullptr && !m_done && !m_aborted.load()) {
    if (!Perform()) break;
    if (!m_buffer.empty()) {
      // Everything the socket holds now belongs to this piece: libcurl
      // hands it over in parts of at most 16 KiB.
      std::size_t before = 0;
      while (before != m_buffer.size() && m_buffer.size() < kMaxPieceBytes && !m_done &&
             !m_aborted.load()) {
        before = m_buffer.size();
        if (!Perform()) break;
      }
      if (m_aborted.load()) break;
      return m_buffer.size();
    }
    if (m_done || !Poll(kPollMs)) break;
  }
  if (m_aborted.load() || m_buffer.empty()) {
    NoteEnd();
    return 0;
  }
  return m_buffer.size();
}

std::string CCurlHttpGet::Read(std::size_t n) { return TakeFront(&m_buffer, n); }

void CCurlHttpGet::Close() {
  std::lock_guard<std::mutex> lock(m_handleMutex);
  if (m_multi != nullptr && m_easy != nullptr) curl_multi_remove_handle(m_multi, m_easy);
  if (m_easy != nullptr) curl_easy_cleanup(m_easy);
  if (m_multi != nullptr) curl_multi_cleanup(m_multi);
  m_easy = nullptr;
  m_multi = nullptr;
}

void CCurlHttpGet::Abort() {
  m_aborted.store(true);
  std::lock_guard<std::mutex> lock(m_handleMutex);
  if (m_multi != nullptr) curl_multi_wakeup(m_multi);
}

}  // namespace

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::unique_ptr<HttpGet> NewCurlHttpGet(const HttpOptions& options) {
  return std::make_unique<CCurlHttpGet>(options);
}

HttpFactory CurlHttpFactory(const HttpOptions& options) {
  return [options] { return NewCurlHttpGet(options); };
}
