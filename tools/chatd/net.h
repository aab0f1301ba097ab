// The socket and process calls the chat server's HTTP front makes, the same
// on every platform; net_posix.cpp and net_win.cpp implement them. Sockets
// are non-blocking unless said otherwise. Every call may be made from any
// thread; a socket is used by one thread at a time except for Shutdown,
// which may come from another to end a wait on it.
#ifndef BESEDKA_TOOLS_CHATD_NET_H_
#define BESEDKA_TOOLS_CHATD_NET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

// A socket's handle; kNoSocket is none.
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// Opens a listening socket on host:port (port 0: any free port), trying
// each address the host resolves to. sendBufferBytes > 0 sets the send
// buffer that accepted sockets inherit. kNoSocket when nothing can be bound;
// else *boundPort is the port listened on.
Socket Listen(const std::string& host, int port, int sendBufferBytes, int* boundPort);

enum class AcceptResult {
  kAccepted,
  kNone,              // no connection waiting, or it went away meanwhile
  kOutOfDescriptors,  // the process or system can open no more sockets
};
// Takes one waiting connection: a non-blocking socket and the peer's
// address as text ("127.0.0.1", "::1").
AcceptResult Accept(Socket listener, Socket* accepted, std::string* peerAddress);

// Recv and Send: bytes moved (> 0), 0 for a connection the peer has ended
// (Recv only), or one of these.
constexpr long kWouldBlock = -1;  // nothing to move now; poll and retry
constexpr long kFailed = -2;      // the connection is broken
long Recv(Socket socket, char* buffer, std::size_t size);
long Send(Socket socket, const char* data, std::size_t size);

// What Poll waits for and reports.
constexpr short kPollIn = 1;
constexpr short kPollOut = 2;
constexpr short kPollError = 4;  // reported only: error, hang-up or a bad socket
struct PollItem {
  Socket socket;
  short events;   // kPollIn and/or kPollOut; 0 to report only errors
  short revents;  // set by Poll
};
// Waits up to timeoutMs (-1: no limit) for any item to be ready. False on
// a failure of the wait itself; an interrupted wait returns true with
// nothing reported.
bool Poll(std::vector<PollItem>& items, int timeoutMs);

// Caps what the system keeps queued for sending on the socket (SO_SNDBUF;
// the system may count its own overhead on top, as Linux doubles it).
void SetSendBuffer(Socket socket, int bytes);

enum class ShutdownHow { kWrite, kBoth };
void Shutdown(Socket socket, ShutdownHow how);
void Close(Socket socket);

// Wakes a thread waiting in Poll: Poll on ReadSocket() for kPollIn, Clear()
// once woken. Notify may be called from any thread.
class CWakeSignal {
 public:
  CWakeSignal();  // ReadSocket() is kNoSocket if it could not be made
  ~CWakeSignal();
  CWakeSignal(const CWakeSignal&) = delete;
  CWakeSignal& operator=(const CWakeSignal&) = delete;
  Socket ReadSocket() const { return m_read; }
  void Notify();
  void Clear();

 private:
  Socket m_read = kNoSocket;
  Socket m_write = kNoSocket;  // the same as m_read where one handle does both
};

// A writer to a peer that has gone must get a failed write, not end the
// process.
void IgnoreBrokenPipe();
// Raises the number of sockets the process may open to the most allowed,
// where there is such a limit.
void RaiseDescriptorLimit();
// Hands freed heap memory back to the system, where the allocator can.
void ReleaseFreedMemory();

// Connects to host:port, waiting for the connection, for clients such as
// tests; kNoSocket when it cannot be made. The socket is then non-blocking.
Socket Connect(const std::string& host, int port);

}  // namespace net

#endif  // BESEDKA_TOOLS_CHATD_NET_H_
