#include <winsock2.h>
#include <ws2tcpip.h>

#include "tools/chatd/net.h"
#include "tools/chatd/net_address.h"

namespace net {
namespace {

constexpr int kBacklog = 1024;

// Winsock is started once, before the first socket, and left running until
// the process ends.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

SOCKET Handle(Socket socket) { return static_cast<SOCKET>(socket); }

Socket FromHandle(SOCKET handle) { return handle == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(handle); }

bool SetNonBlocking(SOCKET s) {
  u_long yes = 1;
  return ::ioctlsocket(s, FIONBIO, &yes) == 0;
}

}  // namespace

Socket Listen(const std::string& host, int port, int sendBufferBytes, int* boundPort) {
  StartWinsock();
  SOCKET listener = INVALID_SOCKET;
  TryEachAddress(host, port, true, [&](const addrinfo& a) {
    const SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) return false;
    // No SO_REUSEADDR: here it would let a second socket bind the same
    // port and share its connections, and without it a restarted server
    // binds at once all the same.
    if (sendBufferBytes > 0) {
      ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBufferBytes), sizeof sendBufferBytes);
    }
    if (SetNonBlocking(s) && ::bind(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0 &&
        ::listen(s, kBacklog) == 0) {
      listener = s;
      return true;
    }
    ::closesocket(s);
    return false;
  });
  if (listener == INVALID_SOCKET) return kNoSocket;
  sockaddr_storage bound{};
  int length = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  *boundPort = PortOf(bound);
  return FromHandle(listener);
}

AcceptResult Accept(Socket listener, Socket* accepted, std::string* peerAddress) {
  sockaddr_storage addr{};
  int length = sizeof addr;
  const SOCKET s = ::accept(Handle(listener), reinterpret_cast<sockaddr*>(&addr), &length);
  if (s == INVALID_SOCKET) {
    const int error = ::WSAGetLastError();
    return error == WSAEMFILE || error == WSAENOBUFS ? AcceptResult::kOutOfDescriptors : AcceptResult::kNone;
  }
  SetNonBlocking(s);
  *accepted = FromHandle(s);
  *peerAddress = AddressText(addr);
  return AcceptResult::kAccepted;
}

namespace {

long Moved(int n) {
  if (n != SOCKET_ERROR) return n;
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR ? kWouldBlock : kFailed;
}

// Winsock counts bytes in an int; larger requests move in parts anyway.
int Clamp(std::size_t size) { return size > 1u << 30 ? 1 << 30 : static_cast<int>(size); }

}  // namespace

long Recv(Socket socket, char* buffer, std::size_t size) {
  return Moved(::recv(Handle(socket), buffer, Clamp(size), 0));
}

long Send(Socket socket, const char* data, std::size_t size) {
  return Moved(::send(Handle(socket), data, Clamp(size), 0));
}

bool Poll(std::vector<PollItem>& items, int timeoutMs) {
  thread_local std::vector<WSAPOLLFD> fds;
  fds.clear();
  for (const PollItem& item : items) {
    const short events = static_cast<short>(((item.events & kPollIn) ? POLLRDNORM : 0) |
                                            ((item.events & kPollOut) ? POLLWRNORM : 0));
    fds.push_back(WSAPOLLFD{Handle(item.socket), events, 0});
  }
  for (PollItem& item : items) item.revents = 0;
  if (::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs) == SOCKET_ERROR) {
    return ::WSAGetLastError() == WSAEINTR;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const short r = fds[i].revents;
    short out = 0;
    if (r & (POLLERR | POLLHUP | POLLNVAL)) out |= kPollError;
    if (r & POLLWRNORM) out |= kPollOut;
    if (r & ~(POLLERR | POLLHUP | POLLNVAL | POLLWRNORM)) out |= kPollIn;
    items[i].revents = out;
  }
  return true;
}

void SetSendBuffer(Socket socket, int bytes) {
  ::setsockopt(Handle(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
}

void Shutdown(Socket socket, ShutdownHow how) {
  ::shutdown(Handle(socket), how == ShutdownHow::kWrite ? SD_SEND : SD_BOTH);
}

void Close(Socket socket) { ::closesocket(Handle(socket)); }

// WSAPoll waits on sockets only, so the wake-up is a datagram socket on
// loopback connected to itself: it takes datagrams from nowhere else.
CWakeSignal::CWakeSignal() {
  StartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !SetNonBlocking(s)) {
    ::closesocket(s);
    return;
  }
  m_read = m_write = FromHandle(s);
}

CWakeSignal::~CWakeSignal() {
  if (m_read != kNoSocket) ::closesocket(Handle(m_read));
}

void CWakeSignal::Notify() {
  const char one = 1;
  ::send(Handle(m_write), &one, 1, 0);
}

void CWakeSignal::Clear() {
  char buffer[64];
  while (::recv(Handle(m_read), buffer, sizeof buffer, 0) > 0) {
  }
}

// Windows has no such signal: a write to a closed connection fails.
void IgnoreBrokenPipe() {}
// Windows sets no per-process limit on sockets to raise.
void RaiseDescriptorLimit() {}
// The Windows heap returns freed pages by itself.
void ReleaseFreedMemory() {}

Socket Connect(const std::string& host, int port) {
  StartWinsock();
  SOCKET connected = INVALID_SOCKET;
  TryEachAddress(host, port, false, [&](const addrinfo& a) {
    const SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (s == INVALID_SOCKET) return false;
    if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0) {
      connected = s;
      return true;
    }
    ::closesocket(s);
    return false;
  });
  if (connected != INVALID_SOCKET) SetNonBlocking(connected);
  return FromHandle(connected);
}

}  // namespace net
