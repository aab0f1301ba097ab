#include "server/curl_http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

namespace {

// Long enough for a slow network, short enough that a dead host does not
// hold the user up; a stream itself has no overall time limit.
constexpr long kConnectTimeoutMs = 5000;
// How long one curl_multi_poll may sleep; Abort wakes it at once anyway.
constexpr int kPollMs = 1000;
// A server that never pauses still gets its body cut into pieces.
constexpr std::size_t kMaxPieceBytes = 1 << 20;

// Transfers of one thread; Abort alone may come from another thread.
class CCurlHttpGet : public HttpGet {
 public:
  CCurlHttpGet() { CurlGlobalInit(); }
  ~CCurlHttpGet() override { Close(); }
  CCurlHttpGet(const CCurlHttpGet&) = delete;
  CCurlHttpGet& operator=(const CCurlHttpGet&) = delete;

  bool Open(const std::string& url) override;
  std::size_t WaitAvailable() override;
  std::string Read(std::size_t n) override;
  void Close() override;
  void Abort() override;

 private:
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  bool SetUp(const std::string& url);
  // One curl_multi_perform, then notes whether the transfer has finished.
  bool Perform();
  bool Poll();

  CURL* m_easy = nullptr;
  CURLM* m_multi = nullptr;  // Guarded by m_handleMutex against Abort.
  std::mutex m_handleMutex;
  std::atomic<bool> m_aborted{false};
  bool m_responseStarted = false;  // a status line or body byte has arrived
  bool m_done = false;
  CURLcode m_result = CURLE_OK;
  std::string m_buffer;  // arrived and not yet read
  char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

size_t CCurlHttpGet::OnWrite(char* data, size_t size, size_t count, void* self) {
  auto* get = static_cast<CCurlHttpGet*>(self);
  if (get->m_aborted.load()) return CURL_WRITEFUNC_ERROR;
  get->m_responseStarted = true;
  get->m_buffer.append(data, size * count);
  return size * count;
}

size_t CCurlHttpGet::OnHeader(char*, size_t size, size_t count, void* self) {
  auto* get = static_cast<CCurlHttpGet*>(self);
  if (get->m_aborted.load()) return 0;
  get->m_responseStarted = true;
  return size * count;
}

bool CCurlHttpGet::SetUp(const std::string& url) {
  m_easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  {
    std::lock_guard<std::mutex> lock(m_handleMutex);
    m_multi = multi;
  }
  if (m_easy == nullptr || m_multi == nullptr) return false;
  // The error buffer is set first so that every later failure fills it.
  if (curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer) != CURLE_OK) return false;
  const bool ok =
      curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CCurlHttpGet::OnWrite) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CCurlHttpGet::OnHeader) == CURLE_OK &&
      curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this) == CURLE_OK;
  if (!ok) return false;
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

bool CCurlHttpGet::Poll() {
  int ready = 0;
  return curl_multi_poll(m_multi, nullptr, 0, kPollMs, &ready) == CURLM_OK;
}

bool CCurlHttpGet::Open(const std::string& url) {
  if (m_easy != nullptr || !SetUp(url)) {
    Close();
    return false;
  }
  // Opening ends when the server has begun to answer, as with a browser's
  // "open URL"; a server that cannot be reached ends the transfer first.
  while (!m_aborted.load()) {
    if (!Perform()) break;
    if (m_responseStarted) return true;
    if (m_done) break;
    if (!Poll()) break;
  }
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
      return m_aborted.load() ? 0 : m_buffer.size();
    }
    if (m_done || !Poll()) break;
  }
  return m_aborted.load() ? 0 : m_buffer.size();
}

std::string CCurlHttpGet::Read(std::size_t n) {
  const std::size_t count = std::min(n, m_buffer.size());
  std::string out = m_buffer.substr(0, count);
  m_buffer.erase(0, count);
  return out;
}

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

std::unique_ptr<HttpGet> NewCurlHttpGet() { return std::make_unique<CCurlHttpGet>(); }

HttpFactory CurlHttpFactory() {
  return [] { return NewCurlHttpGet(); };
}
