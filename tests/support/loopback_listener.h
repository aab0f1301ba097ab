// A listening socket on 127.0.0.1 at a port the system picks, for the test
// servers written on plain sockets. Header-only; POSIX.
#ifndef BESEDKA_TESTS_SUPPORT_LOOPBACK_LISTENER_H_
#define BESEDKA_TESTS_SUPPORT_LOOPBACK_LISTENER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The listening socket (closed on exec, so no child started by a test
// holds it) with backlog, and its port in *port; -1 when it cannot be made.
inline int ListenOnLoopback(int backlog, int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

#endif  // BESEDKA_TESTS_SUPPORT_LOOPBACK_LISTENER_H_
