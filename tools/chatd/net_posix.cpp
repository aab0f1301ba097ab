/*
 * Implements the socket calls of net.h with Linux system calls, folding errno into the few results
 * callers act on. Listen and Connect share one pattern: TryEachAddress offers the resolved
 * addresses in turn, the first socket that works is kept, and a failed one is closed before the
 * next try. Poll translates event bits both ways around the system's poll. CWakeSignal is a single
 * eventfd that becomes readable when notified, so it can sit in the same Poll as the sockets.
 */
#include "tools/chatd/net.h"
#include "tools/chatd/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace net {
namespace {

constexpr int kBacklog = 1024;

short ToPoll(short events) {
  return static_cast<short>(((events & kPollIn) ? POLLIN : 0) | ((events & kPollOut) ? POLLOUT : 0));
}

// Bits can come together: POLLIN with POLLHUP gives both kPollIn and kPollError, so a caller can
// still read what arrived before the hang-up.
short FromPoll(short revents) {
  short out = 0;
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) out |= kPollError;
  if (revents & POLLOUT) out |= kPollOut;
  // Anything else the system reports counts as something to read.
  if (revents & ~(POLLERR | POLLHUP | POLLNVAL | POLLOUT)) out |= kPollIn;
  return out;
}

}  // namespace

Socket Listen(const std::string& host, int port, int sendBufferBytes, int* boundPort) {
  int listener = -1;
  TryEachAddress(host, port, true, [&](const addrinfo& a) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return false;
    // SO_REUSEADDR lets a restarted server bind its port while old connections linger in
    // TIME_WAIT. Both options are set before listen so that they are in force for the first
    // connection.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (sendBufferBytes > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    if (::bind(fd, a.ai_addr, a.ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0) {
      listener = fd;
      return true;
    }
    ::close(fd);
    return false;
  });
  if (listener < 0) return kNoSocket;
  // Asks the system for the port, since with port 0 it is chosen only at bind.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  *boundPort = PortOf(bound);
  return listener;
}

AcceptResult Accept(Socket listener, Socket* accepted, std::string* peerAddress) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  // Linux does not pass the listener's non-blocking flag on to accepted sockets, so it is asked
  // for here.
  const int fd = ::accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&addr), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  // When descriptors run out, the connection stays queued and the listener stays readable, so a
  // caller that polls it again at once would spin. That is why this case is told apart from kNone.
  if (fd < 0) return errno == EMFILE || errno == ENFILE ? AcceptResult::kOutOfDescriptors : AcceptResult::kNone;
  *accepted = fd;
  *peerAddress = AddressText(addr);
  return AcceptResult::kAccepted;
}

long Recv(Socket socket, char* buffer, std::size_t size) {
  const ssize_t n = ::recv(static_cast<int>(socket), buffer, size, MSG_DONTWAIT);
  if (n >= 0) return static_cast<long>(n);
  // An interrupted read counts as nothing to read yet; the data stays in the socket for the next
  // poll.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kFailed;
}

long Send(Socket socket, const char* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error, reported as kFailed. The count
    // may be short: if 4000 of 10000 bytes fit, 4000 is returned and the caller must send the
    // rest.
    const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

bool Poll(std::vector<PollItem>& items, int timeoutMs) {
  // The polling thread calls this every round; its array is kept.
  thread_local std::vector<pollfd> fds;
  fds.clear();
  // Entries keep the order of items, so results are copied back by index. The system skips
  // negative descriptors, so an item holding kNoSocket reports nothing.
  for (const PollItem& item : items) fds.push_back(pollfd{static_cast<int>(item.socket), ToPoll(item.events), 0});
  // Cleared before the wait, so an interrupted or failed one leaves no results from an earlier
  // round.
  for (PollItem& item : items) item.revents = 0;
  if (::poll(fds.data(), fds.size(), timeoutMs) < 0) return errno == EINTR;
  for (std::size_t i = 0; i < items.size(); ++i) items[i].revents = FromPoll(fds[i].revents);
  return true;
}

void SetSendBuffer(Socket socket, int bytes) {
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void Shutdown(Socket socket, ShutdownHow how) {
  ::shutdown(static_cast<int>(socket), how == ShutdownHow::kWrite ? SHUT_WR : SHUT_RDWR);
}

void Close(Socket socket) { ::close(static_cast<int>(socket)); }

CWakeSignal::CWakeSignal() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // One handle serves both ends, so the destructor closes only m_read.
  m_read = m_write = fd < 0 ? kNoSocket : fd;
}

CWakeSignal::~CWakeSignal() {
  if (m_read != kNoSocket) ::close(static_cast<int>(m_read));
}

// Adds 1 to the eventfd's counter, so wakes merge: after three calls the counter is 3, and one
// Clear takes it back to 0.
void CWakeSignal::Notify() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(m_write), &one, sizeof one);
}

// The handle is non-blocking, so with no wake pending this returns at once.
void CWakeSignal::Clear() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(static_cast<int>(m_read), &count, sizeof count);
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void RaiseDescriptorLimit() {
  rlimit limit{};
  // Raising the soft limit as far as the hard one needs no privilege.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void ReleaseFreedMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// The socket starts out blocking so that connect waits for its outcome; O_NONBLOCK is added to its
// flags only once connected.
Socket Connect(const std::string& host, int port) {
  int connected = -1;
  TryEachAddress(host, port, false, [&](const addrinfo& a) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return false;
    if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) {
      connected = fd;
      return true;
    }
    ::close(fd);
    return false;
  });
  if (connected < 0) return kNoSocket;
  ::fcntl(connected, F_SETFL, ::fcntl(connected, F_GETFL) | O_NONBLOCK);
  return connected;
}

}  // namespace net
