// A cpp-httplib server on a free loopback port for the tests of the real
// HTTP access. Register handlers on Server() before Start().
#ifndef BESEDKA_TESTS_SERVER_LOOPBACK_SERVER_H_
#define BESEDKA_TESTS_SERVER_LOOPBACK_SERVER_H_

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class LoopbackServer {
 public:
  ~LoopbackServer() { Stop(); }

  httplib::Server& Server() { return m_server; }

  // Binds and accepts. Connections made right away queue in the listen
  // backlog, but stop() is lost on a server whose accept loop has not begun,
  // and this version has no event for that: look until it runs.
  bool Start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) return false;
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_server.is_running()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closing = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) {
      m_server.stop();
      m_thread.join();
    }
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }

  // For content providers: waits until ready() holds (true), or the server
  // is stopping or the client has gone (false). Wakes every quarter second
  // so that Stop can always join.
  bool WaitUntil(const std::function<bool()>& ready, const httplib::DataSink& sink) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (ready()) return true;
      if (m_closing || !sink.is_writable()) return false;
      m_cv.wait_for(lock, std::chrono::milliseconds(250));
    }
  }

  // Changes state that WaitUntil predicates read, under the same lock.
  void Update(const std::function<void()>& change) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      change();
    }
    m_cv.notify_all();
  }

  // Waits (up to timeoutMs) until ready() holds under the lock.
  bool Await(const std::function<bool()>& ready, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_closing = false;  // Guarded by m_mutex.
};

#endif  // BESEDKA_TESTS_SERVER_LOOPBACK_SERVER_H_
