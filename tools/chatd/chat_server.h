// The chat server on HTTP: the login, stream, say and leave requests of the
// chat client, and the browser's pages, one handler each. Owns a CChatCore
// and the HTTP front with its threads; Start and Stop are called from one
// thread, the handlers run on the front's workers.
#ifndef BESEDKA_TOOLS_CHATD_CHAT_SERVER_H_
#define BESEDKA_TOOLS_CHATD_CHAT_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tools/chatd/chat_core.h"
#include "tools/chatd/http_front.h"

struct ChatServerOptions {
  std::string host = "127.0.0.1";
  int port = 8631;  // 0: any free port (see Port())
  ChatCoreConfig core;
  // After a stream's first piece, messages wait this long, so that a reader
  // that drops whatever arrives first (as the chat client does) does not
  // lose one with it.
  std::chrono::milliseconds firstPieceGap{100};
  // An idle stream gets a newline this often, so that a reader that has
  // gone away is noticed.
  std::chrono::milliseconds heartbeat{10000};
  // A write to a reader that takes no data for this long fails, ending its
  // stream.
  std::chrono::seconds writeTimeout{5};
  int sendBufferBytes = 0;  // SO_SNDBUF of accepted sockets; 0: the system's
  int streamSendBufferBytes = HttpFrontOptions{}.streamSendBufferBytes;  // of a stream's socket
  // A request head must arrive whole this soon, however slowly it trickles.
  std::chrono::milliseconds headDeadline{5000};
  // Connections that are not open streams, in all and reading a head from
  // one address; at a cap the oldest unfinished head makes room.
  std::size_t maxConnections = 512;
  std::size_t maxConnectionsPerAddress = 64;
  // One line per request, UTF-8, without passwords or tickets. Default:
  // stderr.
  std::function<void(const std::string&)> log;
};

class CChatServer {
 public:
  explicit CChatServer(ChatServerOptions options);
  ~CChatServer();  // Stop()
  CChatServer(const CChatServer&) = delete;
  CChatServer& operator=(const CChatServer&) = delete;

  // Binds and starts serving on a thread of its own. False when the address
  // cannot be bound.
  bool Start();
  int Port() const { return m_front->Port(); }

  // Closes every stream with its last piece, gives readers a moment to take
  // it, then closes every connection; returns within a second, when the
  // server's threads have ended. Safe to call more than once.
  void Stop();

  CChatCore& Core() { return m_core; }
  std::size_t OpenConnections() const { return m_front->OpenConnections(); }

 private:
  HttpReply Dispatch(const HttpRequest& request);
  HttpReply ServeLogin(const HttpRequest& request);
  HttpReply ServeStream(const HttpRequest& request);
  HttpReply ServeSay(const HttpRequest& request);
  HttpReply ServeLeave(const HttpRequest& request);
  HttpReply ServeChatPage(const HttpRequest& request);
  HttpReply ServeNothing(const HttpRequest& request, int status);
  void Log(const std::string& line);
  void StreamStarted();
  void StreamFinished();

  ChatServerOptions m_options;
  CChatCore m_core;
  std::unique_ptr<CHttpFront> m_front;
  bool m_started = false;
  bool m_stopped = false;
  std::mutex m_logMutex;
  std::mutex m_streamsMutex;
  std::condition_variable m_streamsCv;
  int m_activeStreams = 0;  // Guarded by m_streamsMutex.
};

#endif  // BESEDKA_TOOLS_CHATD_CHAT_SERVER_H_
