// The chat server on HTTP: the login, stream, say and leave requests of the
// chat client, and the browser's pages. Owns a CChatCore and a cpp-httplib
// server with its own threads; Start and Stop are called from one thread.
#ifndef BESEDKA_TOOLS_CHATD_CHAT_SERVER_H_
#define BESEDKA_TOOLS_CHATD_CHAT_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/chatd/chat_core.h"

namespace httplib {
class Server;
}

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
  int Port() const { return m_port; }

  // Closes every stream with its last piece, then stops serving; returns
  // when the server's threads have ended. Safe to call more than once.
  void Stop();

  CChatCore& Core() { return m_core; }

 private:
  void Route();
  void Log(const std::string& line);
  void StreamStarted();
  void StreamFinished();

  ChatServerOptions m_options;
  CChatCore m_core;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
  int m_listenFd = -1;
  std::atomic<bool> m_listening{false};
  std::atomic<bool> m_stopping{false};
  std::mutex m_logMutex;
  std::mutex m_streamsMutex;
  std::condition_variable m_streamsCv;
  int m_activeStreams = 0;  // Guarded by m_streamsMutex.
};

#endif  // BESEDKA_TOOLS_CHATD_CHAT_SERVER_H_
