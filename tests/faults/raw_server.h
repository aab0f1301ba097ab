// A raw TCP server on a free loopback port for fault tests: it accepts
// connections one after another on its own thread, reads each request's
// head and hands the socket to the test's script, which writes whatever
// the fault needs (a broken status line, half a message, nothing at all)
// and returns to have the connection closed. Scripts that wait do so
// through Wait(), which returns once the server is stopping, so Stop()
// always joins.
#ifndef BESEDKA_TESTS_FAULTS_RAW_SERVER_H_
#define BESEDKA_TESTS_FAULTS_RAW_SERVER_H_

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

class RawServer {
 public:
  // The script gets the connected socket and the request's head.
  using Script = std::function<void(int fd, const std::string& request)>;

  explicit RawServer(Script script) : m_script(std::move(script)) {}
  ~RawServer() { Stop(); }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  bool Start() {
    m_listen = ListenOnLoopback(16, &m_port);
    if (m_listen < 0) return false;
    m_thread = std::thread([this] { Serve(); });
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
  int Port() const { return m_port; }

  // For scripts: blocks until Release() or Stop(); true when released.
  bool Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_released || m_stopping; });
    return m_released && !m_stopping;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = true;
    }
    m_cv.notify_all();
  }

  // The request lines ("GET /path?query HTTP/1.1") received so far.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  // How many connections the scripts have finished (the socket closed).
  int Finished() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
  }
  // Waits until count connections have finished; false after timeoutMs.
  bool WaitFinished(int count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_finished >= count; });
  }

  // For scripts: waits until the client has closed the connection (true),
  // or timeoutMs has passed or the server is stopping (false). Whatever the
  // client sends meanwhile is read and dropped.
  bool WaitPeerGone(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (!Stopping() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
  }

  // Writes all of bytes; false when the peer has gone.
  static bool Send(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // A response head without a length: the body ends when the socket closes.
  static std::string Head(int status = 200, const std::string& reason = "OK") {
    return "HTTP/1.0 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=koi8-r\r\nConnection: close\r\n\r\n";
  }

 private:
  bool Stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
  }

  void Serve() {
    while (!Stopping()) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      const std::string request = ReadHead(fd);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request.substr(0, request.find("\r\n")));
      }
      m_script(fd, request);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_finished;
      }
      m_cv.notify_all();
    }
  }

  // Reads up to the blank line that ends the request head (or 2 s).
  static std::string ReadHead(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    return head;
  }

  Script m_script;
  int m_listen = -1;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  // Guarded by m_mutex.
  std::vector<std::string> m_requests;
  int m_finished = 0;
  bool m_released = false;
  bool m_stopping = false;
};

#endif  // BESEDKA_TESTS_FAULTS_RAW_SERVER_H_
