// The chat server's HTTP front: accepts connections, reads each request head
// under its bounds and deadline on one polling thread, runs the handler on a
// small pool of workers, writes the answer, and gives each long-lived
// response a thread of its own. Every connection that is not such a stream
// counts against a total cap, and those still reading a head against a
// per-address cap; at a cap the oldest connection still reading its head is
// dropped for the new one, so a normal client is served while slow or idle
// ones hold the rest. Start and Stop are
// called from one thread; the handler runs on the workers, any number at once.
#ifndef BESEDKA_TOOLS_CHATD_HTTP_FRONT_H_
#define BESEDKA_TOOLS_CHATD_HTTP_FRONT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/chatd/http_head.h"
#include "tools/chatd/net.h"

struct HttpRequest {
  HttpHead head;           // empty when the head could not be read
  std::string path;        // the target before "?", %XX decoded
  std::string remoteAddr;  // the client's address, as text
  // 0 for a request to answer; else the status the front has decided
  // (400 malformed, 408 too slow, 411 a POST without a length, 413 a POST
  // body too large, 414 request line too long, 431 headers too large), for
  // the handler to give its page.
  int unread = 0;
  // A POST's body (a form, at most kMaxPostBodyBytes), read whole on the
  // polling thread like the head; empty otherwise.
  std::string body;
};

// The largest POST body the front reads: a form of a few short fields.
inline constexpr std::size_t kMaxPostBodyBytes = HttpHeadLimits{}.bodyBytes;

// Where a long-lived response writes, on its own thread.
class HttpStreamSink {
 public:
  virtual ~HttpStreamSink() = default;
  // Writes all of data; false when the reader has gone, takes nothing for
  // the write time-out, or the server stops.
  virtual bool Write(std::string_view data) = 0;
};

struct HttpReply {
  int status = 200;
  std::string body;  // text/html in KOI8-R
  // Set for a long-lived response: the head goes out without a length, then
  // this runs on a thread of its own, and the connection closes when it
  // returns. The body is not used.
  std::function<void(HttpStreamSink&)> stream;
  // The Content-Type of the body; empty: an HTML page in KOI8-R.
  std::string contentType = {};
};

struct HttpFrontOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  HttpHeadLimits headLimits;
  // A request head, and its body if it has one, must arrive whole within
  // this time of its first byte (of the connection for the first request),
  // however slowly it trickles.
  std::chrono::milliseconds headDeadline{5000};
  // An idle connection between requests is closed after this long.
  std::chrono::seconds keepAliveTimeout{2};
  int keepAliveRequests = 5;  // requests on one connection
  // Connections other than open streams in all, and those reading a head
  // from one address.
  std::size_t maxConnections = 512;
  std::size_t maxConnectionsPerAddress = 64;
  std::size_t workers = 16;
  std::chrono::seconds writeTimeout{5};  // per write that takes no data
  int sendBufferBytes = 0;               // SO_SNDBUF of accepted sockets; 0: the system's
  // SO_SNDBUF of a long-lived response's socket (0: as above). A reader that
  // does not read costs the machine this much kernel memory (twice it on
  // Linux), not the megabytes the system would let the buffer grow to; the
  // server's own queue holds the rest. 32 KiB keeps a line of 300 ms round
  // trip full at a channel's full rate.
  int streamSendBufferBytes = 32 * 1024;
};

class CHttpFront {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  CHttpFront(HttpFrontOptions options, Handler handler);
  ~CHttpFront();  // Stop()
  CHttpFront(const CHttpFront&) = delete;
  CHttpFront& operator=(const CHttpFront&) = delete;

  // Binds and starts the threads. False when the address cannot be bound.
  bool Start();
  int Port() const { return m_port; }

  // Closes every connection at once (a stream's next write fails), then
  // joins every thread. Safe to call more than once.
  void Stop();

  // Connections open, streams included; for tests and logs.
  std::size_t OpenConnections() const;
  std::size_t OpenStreams() const;

 private:
  struct Connection;
  using ConnectionPtr = std::unique_ptr<Connection>;

  void PollLoop();
  void AcceptAll();
  void Admit(ConnectionPtr connection);
  void ReadFrom(Connection& connection);
  // Moves what has come after the head into the body, as far as it goes.
  static void TakeBody(Connection& connection);
  static bool BodyPending(const Connection& connection);
  void Drain(Connection& connection);
  // A connection just read from: on to the workers, dropped, or left reading.
  void Settle(std::list<ConnectionPtr>::iterator it);
  bool Evict(const std::string* address);
  void ExpireHeads(std::chrono::steady_clock::time_point now);
  void TakeReturned();
  void Dispatch(ConnectionPtr connection);
  void WorkLoop();
  void Serve(ConnectionPtr connection);
  void RunStream(ConnectionPtr connection, std::function<void(HttpStreamSink&)> stream);
  void Return(ConnectionPtr connection);  // back to the polling thread
  void Close(ConnectionPtr connection);
  void Drop(ConnectionPtr connection);  // Close, on the polling thread
  void DropAll();
  void Wake();
  void ReleaseMemory();

  HttpFrontOptions m_options;
  Handler m_handler;
  net::Socket m_listenFd = net::kNoSocket;
  std::unique_ptr<net::CWakeSignal> m_wake;  // made by Start
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_poller;
  std::vector<std::thread> m_workers;

  // Owned by the polling thread (and by Stop once it has ended):
  // connections reading a head, oldest first.
  std::list<ConnectionPtr> m_reading;
  std::size_t m_freedSinceTrim = 0;
  std::chrono::steady_clock::time_point m_acceptPausedUntil;
  std::chrono::steady_clock::time_point m_lastTrim;

  mutable std::mutex m_mutex;
  std::condition_variable m_workCv;
  std::deque<ConnectionPtr> m_jobs;      // heads read, for the workers. Guarded by m_mutex.
  std::deque<ConnectionPtr> m_returned;  // kept alive, back to the poller. Guarded by m_mutex.
  std::set<net::Socket> m_busy;          // sockets of jobs and streams. Guarded by m_mutex.
  std::size_t m_requestConnections = 0;  // everything but streams. Guarded by m_mutex.
  std::size_t m_streams = 0;             // Guarded by m_mutex.
  struct StreamThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<StreamThread> m_streamThreads;  // Guarded by m_mutex.
};

#endif  // BESEDKA_TOOLS_CHATD_HTTP_FRONT_H_
