// A chat server for the bot's stream tests, on a free loopback port: every
// connection on a thread of its own. The login page lists one channel; the
// channel stream sends its head, then every message the test queues, as
// fast as the socket takes them, and ends when the test ends it (or a
// leave request comes); say and leave requests are recorded and answered.
#ifndef BESEDKA_TESTS_BOT_FAKE_CHAT_H_
#define BESEDKA_TESTS_BOT_FAKE_CHAT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/koi8.h"
#include "tests/support/loopback_listener.h"
#include "tests/server/chat_fragments.h"

class CFakeChat {
 public:
  explicit CFakeChat(std::string channel) : m_channel(std::move(channel)) {}
  ~CFakeChat() { Stop(); }
  CFakeChat(const CFakeChat&) = delete;
  CFakeChat& operator=(const CFakeChat&) = delete;

  bool Start() {
    m_listen = ListenOnLoopback(64, &m_port);
    if (m_listen < 0) return false;
    m_acceptor = std::thread([this] { Accept(); });
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_cv.notify_all();
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& t : m_connections) t.join();
    m_connections.clear();
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }

  using Make = std::function<std::string(std::size_t)>;

  // Queues a message (Windows-1251 pieces) for every open stream and for
  // streams opened later.
  void Post(const std::string& nick, const std::string& text) {
    PostMany(1, [nick, text](std::size_t) { return Message("(12:34:56)", nick, text); });
  }
  // Queues count messages, the ith made by make(i) (use Message) as it is
  // sent, so that a long stream costs the test no memory.
  void PostMany(std::size_t count, Make make) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_batches.push_back({count, std::move(make)});
    m_total += count;
    m_cv.notify_all();
  }
  // How many messages a second go out on each stream (1,000 unless set:
  // some 200 KB/s, so the reader's stop size is only reached when it is
  // held up for 100 ms, which a loaded test machine does not do).
  void SetRate(std::size_t perSecond) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rate = perSecond > 0 ? perSecond : 1;
  }
  // The line the bot shows for a posted message.
  static std::string LineOf(const std::string& nick, const std::string& text) {
    return Line("(12:34:56)", nick, text);
  }

  // Ends every stream once it has sent all messages queued.
  void EndStreams() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_cv.notify_all();
  }

  int Streams() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams;
  }
  bool WaitStreams(int n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_streams >= n; });
  }
  // The say requests received so far (their request lines).
  std::vector<std::string> Says() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_says;
  }
  bool WaitSays(std::size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_says.size() >= n; });
  }

 private:
  static bool Send(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  static std::string Head() {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=koi8-r\r\nConnection: close\r\n\r\n";
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
  }

  void Accept() {
    while (!Stopping()) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      m_connections.emplace_back([this, fd] {
        Serve(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      });
    }
  }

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
    return head.substr(0, head.find("\r\n"));
  }

  void Serve(int fd) {
    const std::string request = ReadHead(fd);
    if (request.find("GET /pframe?") == 0) return Stream(fd);
    std::string body = "ok";
    if (request.find("GET /?username=") == 0) {
      body = "<html>ticket=T12345'" + std::string(200, ' ') + "name=\"channel\" value=\"" +
             m_channel + "\"></html>";
      WinToKoi(body);
    } else {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (request.find("GET /newmsg_t?") == 0) m_says.push_back(request);
      if (request.find("GET /leave?") == 0) m_ended = true;
      m_cv.notify_all();
    }
    Send(fd, Head() + body);
  }

  // The nth message of the stream, with the lock held.
  std::string MessageAt(std::size_t n) const {
    for (const Batch& batch : m_batches) {
      if (n < batch.count) return batch.make(n);
      n -= batch.count;
    }
    return {};
  }

  // Sends the head, then every queued message at the stream's rate, in
  // pieces of whatever is due (at most kPieceBytes, far below the reader's
  // stop size, even when a few of them arrive together), until the streams
  // are ended and all is sent.
  void Stream(int fd) {
    constexpr std::size_t kPieceBytes = 4096;
    std::size_t next = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_streams;
      m_cv.notify_all();
    }
    if (!Send(fd, Head() + "<html><body>")) return;
    // The reader skips the first piece it reads (the page's head): no
    // message may arrive with it.
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (m_cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return m_stopping; })) return;
    }
    auto start = std::chrono::steady_clock::now();
    const auto dueOf = [&](std::size_t n) {
      return start + std::chrono::microseconds(n * 1000000 / m_rate);
    };
    for (;;) {
      std::string piece;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(100),
                      [&] { return m_stopping || m_ended || next < m_total; });
        if (m_stopping) return;
        if (next >= m_total && m_ended) return;
        if (next >= m_total) continue;
        // Never faster than the rate: after a pause (nothing to send, or
        // this thread held up) the next message is due now, not the ones
        // missed meanwhile all at once.
        auto now = std::chrono::steady_clock::now();
        if (now - dueOf(next) > std::chrono::milliseconds(5))
          start += (now - dueOf(next)) - std::chrono::milliseconds(5);
        if (now < dueOf(next)) {
          m_cv.wait_until(lock, dueOf(next), [&] { return m_stopping; });
          continue;
        }
        while (next < m_total && piece.size() < kPieceBytes && dueOf(next) <= now)
          piece += MessageAt(next++);
      }
      WinToKoi(piece);
      if (!piece.empty() && !Send(fd, piece)) return;
      // A stream that has fallen behind catches up no faster than this:
      // pieces sent back to back would arrive as one of the reader's stop
      // size, which ends the stream as it should.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  struct Batch {
    std::size_t count;
    Make make;
  };

  const std::string m_channel;
  int m_listen = -1;
  int m_port = 0;
  std::thread m_acceptor;
  std::vector<std::thread> m_connections;  // the acceptor's
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  // Guarded by m_mutex.
  std::deque<Batch> m_batches;
  std::size_t m_total = 0;  // messages in all batches
  std::size_t m_rate = 1000;
  std::vector<std::string> m_says;
  int m_streams = 0;
  bool m_ended = false;
  bool m_stopping = false;
};

#endif  // BESEDKA_TESTS_BOT_FAKE_CHAT_H_
