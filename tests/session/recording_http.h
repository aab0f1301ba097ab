// An HttpFactory for session tests that records every URL opened. A stream
// transfer ("/pframe") stays open and silent until EndStreams or Abort, then
// ends; every other transfer answers one byte.
#ifndef BESEDKA_TESTS_SESSION_RECORDING_HTTP_H_
#define BESEDKA_TESTS_SESSION_RECORDING_HTTP_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/http_get.h"

class CRecordingHttp {
 public:
  HttpFactory Factory() {
    std::shared_ptr<Shared> shared = m_shared;
    return [shared]() -> std::unique_ptr<HttpGet> { return std::make_unique<Transfer>(shared); };
  }

  // Waits until at least n URLs have been opened; false after timeoutMs.
  bool WaitForUrls(std::size_t n, int timeoutMs = 5000) const {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return m_shared->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_shared->urls.size() >= n; });
  }

  // Waits until a URL holding part has been opened; false after timeoutMs.
  bool WaitForUrl(const std::string& part, int timeoutMs = 5000) const {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return m_shared->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const std::string& url : m_shared->urls)
        if (url.find(part) != std::string::npos) return true;
      return false;
    });
  }

  std::vector<std::string> Urls() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->urls;
  }

  // Every stream transfer, open or later, ends its body.
  void EndStreams() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->streamsEnded = true;
    m_shared->cv.notify_all();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> urls;  // Guarded by mutex.
    bool streamsEnded = false;      // Guarded by mutex.
  };

  class Transfer : public HttpGet {
   public:
    explicit Transfer(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    bool Open(const std::string& url) override {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      m_stream = url.find("/pframe?") != std::string::npos;
      m_shared->urls.push_back(url);
      m_shared->cv.notify_all();
      return true;
    }
    std::size_t WaitAvailable() override {
      std::unique_lock<std::mutex> lock(m_shared->mutex);
      if (!m_stream) return m_answered ? 0 : 1;
      m_shared->cv.wait(lock, [this] { return m_aborted || m_shared->streamsEnded; });
      return 0;
    }
    std::string Read(std::size_t n) override {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      if (n == 0 || m_stream || m_answered) return {};
      m_answered = true;
      return "<";
    }
    void Close() override {}
    void Abort() override {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      m_aborted = true;
      m_shared->cv.notify_all();
    }

   private:
    std::shared_ptr<Shared> m_shared;
    // Guarded by m_shared->mutex.
    bool m_stream = false;
    bool m_answered = false;
    bool m_aborted = false;
  };

  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

#endif  // BESEDKA_TESTS_SESSION_RECORDING_HTTP_H_
