// An HttpFactory for session tests that records every URL opened. A stream
// transfer ("/pframe") stays open and silent until EndStreams or Abort, then
// ends; every other transfer answers one byte, at once or, while requests
// are held, once they are let go or it is aborted.
#ifndef BESEDKA_TESTS_SESSION_RECORDING_HTTP_H_
#define BESEDKA_TESTS_SESSION_RECORDING_HTTP_H_

#include <algorithm>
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

  // While held, requests other than streams wait for their answer.
  void HoldRequests(bool hold) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->held = hold;
    m_shared->cv.notify_all();
  }
  // The most requests (not streams) open at one time so far, and how many
  // were aborted while open.
  int MostOpenRequests() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->mostOpen;
  }
  // Waits until no request is open; false after timeoutMs.
  bool WaitForNoOpenRequests(int timeoutMs = 5000) const {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return m_shared->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_shared->open == 0; });
  }
  int AbortedRequests() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->aborted;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex.
    std::vector<std::string> urls;
    bool streamsEnded = false;
    bool held = false;
    int open = 0;  // requests between Open and Close
    int mostOpen = 0;
    int aborted = 0;
  };

  class Transfer : public HttpGet {
   public:
    explicit Transfer(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    ~Transfer() override { Close(); }
    bool Open(const std::string& url) override {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      m_stream = url.find("/pframe?") != std::string::npos;
      m_shared->urls.push_back(url);
      if (!m_stream) {
        m_open = true;
        m_shared->mostOpen = std::max(m_shared->mostOpen, ++m_shared->open);
      }
      m_shared->cv.notify_all();
      return true;
    }
    std::size_t WaitAvailable() override {
      std::unique_lock<std::mutex> lock(m_shared->mutex);
      if (!m_stream) {
        m_shared->cv.wait(lock, [this] { return m_aborted || !m_shared->held; });
        return m_answered || m_aborted ? 0 : 1;
      }
      m_shared->cv.wait(lock, [this] { return m_aborted || m_shared->streamsEnded; });
      return 0;
    }
    std::string Read(std::size_t n) override {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      if (n == 0 || m_stream || m_answered) return {};
      m_answered = true;
      return "<";
    }
    void Close() override {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      if (m_open) --m_shared->open;
      m_open = false;
      m_shared->cv.notify_all();
    }
    void Abort() override {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      m_aborted = true;
      if (m_open) ++m_shared->aborted;
      m_shared->cv.notify_all();
    }

   private:
    std::shared_ptr<Shared> m_shared;
    // Guarded by m_shared->mutex.
    bool m_stream = false;
    bool m_answered = false;
    bool m_aborted = false;
    bool m_open = false;
  };

  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

#endif  // BESEDKA_TESTS_SESSION_RECORDING_HTTP_H_
