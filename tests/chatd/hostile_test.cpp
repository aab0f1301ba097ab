// besedka-chatd against clients that send too much, too slowly or too many
// connections: each bound holds and a normal client's login is served
// meanwhile. Hostile sockets come from other loopback addresses
// (127.0.0.2, ...), the normal client from 127.0.0.1.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "tests/bot/child_process.h"
#include "tests/chatd/server_fixture.h"
#include "tests/support/sanitizers.h"

namespace {

using Clock = std::chrono::steady_clock;

// A raw connection from a loopback address of its own.
class RawClient {
 public:
  // receiveBuffer > 0: SO_RCVBUF, so that the kernel holds little of what
  // the client has not read.
  RawClient(int port, const char* from, int receiveBuffer = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  }
  ~RawClient() { ::close(m_fd); }
  int Fd() const { return m_fd; }

  // False once the server has closed the connection.
  bool Send(const std::string& data) {
    return ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // Sends data in pieces until the server answers or closes (at most limit
  // bytes); what it answered.
  std::string Flood(const std::string& piece, std::size_t limit) {
    for (std::size_t sent = 0; sent < limit && !Readable(0); sent += piece.size()) {
      if (!Send(piece)) break;
    }
    return ReadAll();
  }
  bool Readable(int ms) {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // Everything until the server closes or stays silent for quietMs, for at
  // most 5 s (or quietMs, where that is longer). A caller that knows the
  // server will close waits longer, so a slow build (a sanitizer) is not
  // taken for a silent server.
  std::string ReadAll(int quietMs = 100) {
    std::string got;
    const auto end = Clock::now() + std::max(std::chrono::milliseconds(5000), std::chrono::milliseconds(quietMs));
    while (Clock::now() < end && Readable(quietMs)) {
      char buf[4096];
      const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n <= 0) {
        m_closed = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // What arrives within 2 s, in one read.
  std::string Some() {
    char buf[4096];
    const ssize_t n = Readable(2000) ? ::recv(m_fd, buf, sizeof buf, 0) : 0;
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  // What has arrived by now, waiting for nothing.
  std::string Available() {
    std::string got;
    char buf[4096];
    for (ssize_t n = 1; n > 0 && Readable(0);) {
      n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the server has closed the connection (without an answer).
  bool Closed() {
    ReadAll();
    return m_closed;
  }

 private:
  int m_fd;
  bool m_closed = false;
};

// The bytes the kernel holds unsent for the server's accepted sockets on
// port in this process: its send queues, one figure per socket.
std::vector<int> ServerSendQueues(int port) {
  std::vector<int> queues;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return queues;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in local{}, peer{};
    socklen_t size = sizeof local;
    if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
      continue;
    }
    size = sizeof peer;
    int queued = 0;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0) {
      queues.push_back(queued);
    }
  }
  ::closedir(dir);
  return queues;
}

long RssPages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident;
}

class ChatdHostileTest : public ServerFixture {
 protected:
  bool NormalLoginWorks() { return !Login(Win("Вася"), "pw").empty(); }

  // Members of the channel made in the core: each opened a stream and it
  // ended, so they may post for a while and no stream of theirs holds data.
  std::vector<std::string> Members(int count, const std::string& channel) {
    std::vector<std::string> tickets;
    for (int i = 0; i < count; ++i) {
      const std::string nick = "m" + std::to_string(i);
      tickets.push_back(server->Core().Login(nick, "pw").ticket);
      const auto opened = server->Core().OpenStream(nick, tickets.back(), channel);
      EXPECT_EQ(ChatStatus::kOk, opened.status);
      server->Core().StreamEnded(opened.stream);
    }
    return tickets;
  }
};

// Sends the requests on connections of at most five (the server's
// keep-alive limit), each connection's pipelined, from 127.0.0.2; the
// statuses of the answers in order.
std::vector<int> Pipelined(int port, const std::vector<std::string>& targets, const char* from = "127.0.0.2") {
  std::vector<int> statuses;
  for (std::size_t first = 0; first < targets.size(); first += 5) {
    RawClient client(port, from);
    std::string batch;
    const std::size_t end = std::min(targets.size(), first + 5);
    for (std::size_t i = first; i < end; ++i) {
      batch += "GET " + targets[i] + " HTTP/1.1\r\nHost: x\r\n" + (i + 1 == end ? "Connection: close\r\n" : "") + "\r\n";
    }
    client.Send(batch);
    // The last request of the batch asks the server to close.
    const std::string got = client.ReadAll(20000);
    for (std::size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) {
      statuses.push_back(std::atoi(got.c_str() + at + 9));
    }
  }
  return statuses;
}

TEST_F(ChatdHostileTest, OversizedHeadsAreRefusedAsTheyArrive) {
  static const struct {
    const char* name;
    std::string start, piece;
    const char* status;
  } kCases[] = {
      {"endless request line", "GET /", std::string(4096, 'a'), "HTTP/1.1 414 "},
      {"endless header", "GET / HTTP/1.1\r\nX: ", std::string(4096, 'a'), "HTTP/1.1 431 "},
      {"endless headers", "GET / HTTP/1.1\r\n", "X-Many: 1\r\n", "HTTP/1.1 431 "},
      {"no line end", "GET / HTTP/1.1\n\n", "", "HTTP/1.1 400 "},
  };
  const long before = RssPages();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(std::make_unique<RawClient>(server->Port(), "127.0.0.2"));
      ASSERT_TRUE(clients.back()->Send(c.start));
    }
    for (auto& client : clients) {
      const std::string got = c.piece.empty() ? client->ReadAll() : client->Flood(c.piece, 8 << 20);
      EXPECT_EQ(c.status, got.substr(0, 13));
      EXPECT_TRUE(client->Closed());
    }
    EXPECT_TRUE(NormalLoginWorks());
  }
  // Each connection's head is bounded: megabytes sent, a few kilobytes kept.
  const long grown = (RssPages() - before) * ::sysconf(_SC_PAGESIZE);
  EXPECT_LT(grown, 16 << 20);
  EXPECT_TRUE(WaitUntil([&] { return server->OpenConnections() == 0; }));
}

std::size_t Answers(const std::string& got) {
  std::size_t n = 0;
  for (std::size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++n;
  return n;
}

// Each head is followed by a second request on the same connection: it is
// answered after a head whose end is plain, and never read after one
// framed in doubt, which is refused alone and the connection closed.
TEST_F(ChatdHostileTest, HeadsFramedInDoubtAreRefusedAndNothingAfterThemRuns) {
  static const struct {
    const char* headers;
    std::size_t answers;
  } kCases[] = {
      {"", 2},
      {"Content-Length: 0\r\n", 2},
      {"Content-Length: 0\r\nContent-Length: 37\r\n", 1},
      {"Content-Length: 37\r\nContent-Length: 0\r\n", 1},
      {"Content-Length: 37\r\n", 1},
      {"Content-Length: 0x25\r\n", 1},
      {"Content-Length: -1\r\n", 1},
      {"Transfer-Encoding: chunked\r\n", 1},
      {"Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", 1},
      {"X: 1\r\n Content-Length: 37\r\n", 1},
      {"X: 1\rContent-Length: 37\r\n", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.headers);
    RawClient client(server->Port(), "127.0.0.2");
    ASSERT_TRUE(client.Send(std::string("GET / HTTP/1.1\r\nHost: x\r\n") + c.headers +
                            "\r\nGET /smuggled4 HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string got = client.ReadAll();
    EXPECT_EQ(c.answers, Answers(got)) << got;
    EXPECT_EQ(c.answers == 1 ? "HTTP/1.1 400 " : "HTTP/1.1 200 ", got.substr(0, 13));
    if (c.answers == 1) {
      EXPECT_TRUE(client.Closed());
    }
    EXPECT_TRUE(NormalLoginWorks());
  }
  std::size_t smuggled = 0;
  for (const std::string& line : LogLines()) smuggled += line.find("/smuggled4") != std::string::npos;
  EXPECT_EQ(2u, smuggled);
}

// 100 accounts post one-character remarks, first each with a request
// number of 7.9 KB, then with ordinary ones: neither is kept beyond its
// bound, and the server's memory comes back near where it was.
TEST_F(ChatdHostileTest, FloodOfRemarksKeepsNothingBeyondItsBound) {
  ChatServerOptions options;
  options.core.limits.remarksPerSecond = 1000000;
  options.core.limits.channelBudget = {1 << 30, 1 << 30, 0};
  StartServer(options);
  const std::string channel = Win("Общий");
  const std::vector<std::string> tickets = Members(100, channel);
  const long before = RssPages();
  for (const std::size_t digits : {std::size_t{7900}, std::size_t{10}}) {
    SCOPED_TRACE(digits);
    constexpr int kPerAccount = 50;
    std::vector<std::thread> posters;
    std::atomic<int> ok{0}, refused{0}, other{0};
    for (int t = 0; t < 8; ++t) {
      posters.emplace_back([&, t] {
        std::vector<std::string> targets;
        for (int a = t; a < 100; a += 8) {
          for (int n = 0; n < kPerAccount; ++n) {
            const std::string number = std::to_string(n + 1);
            targets.push_back("/newmsg_t?action0=200&username=m" + std::to_string(a) + "&ticket=" + tickets[a] +
                              "&channel=" + KoiEscaped(channel) + "&chpwd=&reqnum=" +
                              std::string(digits - number.size(), '1') + number + "&msgtext=x&action=200&msgtext0=");
          }
        }
        for (const int status : Pipelined(server->Port(), targets)) {
          (status == 200 ? ok : status == 400 ? refused : other)++;
        }
      });
    }
    EXPECT_TRUE(NormalLoginWorks());
    for (auto& p : posters) p.join();
    EXPECT_EQ(digits > 10 ? 0 : 100 * kPerAccount, ok.load());
    EXPECT_EQ(digits > 10 ? 100 * kPerAccount : 0, refused.load());
    EXPECT_EQ(0, other.load());
    const long grown = (RssPages() - before) * ::sysconf(_SC_PAGESIZE);
    std::printf("after %d remarks with %zu-digit numbers: %+ld KiB\n", 100 * kPerAccount, digits, grown / 1024);
#if !BESEDKA_SANITIZED
    // Sanitizers keep freed memory aside, so the figure means nothing there.
    EXPECT_LT(grown, 16 << 20);
#endif
  }
  EXPECT_TRUE(NormalLoginWorks());
}

// One address makes accounts as fast as it can, then a few more do, into a
// small table: each is held to its share a minute, and a newcomer from
// elsewhere still gets in once the table is full.
TEST_F(ChatdHostileTest, AccountFloodLocksNobodyOut) {
  ChatServerOptions options;
  options.core.limits.maxAccounts = 40;
  StartServer(options);
  const std::size_t share = options.core.limits.accountsPerAddressPerMinute;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    SCOPED_TRACE(from);
    std::vector<std::string> targets;
    for (int i = 0; i < 200; ++i) targets.push_back("/?username=" + std::string(from + 8) + "n" + std::to_string(i) + "&passwd=x");
    const std::vector<int> statuses = Pipelined(server->Port(), targets, from);
    ASSERT_EQ(200u, statuses.size());
    EXPECT_EQ(share, static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), 200)));
    EXPECT_EQ(200 - share, static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), 429)));
    EXPECT_TRUE(NormalLoginWorks());
  }
  EXPECT_NE("", Login("newcomer", "pw"));
}

// One address opens streams for as many accounts as it can: it holds its
// share of the places, and a user from elsewhere still gets a stream.
TEST_F(ChatdHostileTest, OneAddressCannotTakeEveryStream) {
  ChatServerOptions options;
  options.core.limits.maxStreams = 30;
  StartServer(options);
  const std::size_t share = options.core.limits.maxStreamsPerAddress;
  const std::string channel = Win("Общий");
  std::vector<std::unique_ptr<RawClient>> streams;
  std::size_t opened = 0, refused = 0;
  for (int i = 0; i < 30; ++i) {
    const std::string nick = "s" + std::to_string(i);
    const std::string ticket = server->Core().Login(nick, "pw").ticket;
    streams.push_back(std::make_unique<RawClient>(server->Port(), "127.0.0.2"));
    streams.back()->Send("GET /pframe?username=" + nick + "&ticket=" + ticket + "&channel=" + KoiEscaped(channel) +
                         "&chpwd= HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string got = streams.back()->Some().substr(0, 13);
    opened += got == "HTTP/1.1 200 ";
    refused += got == "HTTP/1.1 503 ";
  }
  EXPECT_EQ(share, opened);
  EXPECT_EQ(30 - share, refused);
  const std::string ticket = Login(Win("Вася"), "pw");
  Reader normal = Open(Win("Вася"), ticket, channel);
  EXPECT_EQ(share + 1, server->Core().StreamCount(channel));
}

// Eight posters, each within its own limit, post remarks of 1000 quotes
// (6 bytes each on the page) for 3 s; one reader takes all it can, one
// reads 100 KiB a second. The channel's rate stays below the slower one,
// so neither is cut off, and a normal user is served meanwhile.
TEST_F(ChatdHostileTest, LegalTrafficNeverCutsAReaderFasterThanTheChannel) {
  const std::string channel = Win("Общий");
  const std::vector<std::string> posters = Members(8, channel);
  struct StreamReader {
    std::unique_ptr<RawClient> client;
    std::size_t perTenth;  // bytes taken every 100 ms at most
    std::string got;
  };
  std::vector<StreamReader> readers;
  for (const std::size_t perTenth : {std::size_t{1} << 30, std::size_t{10 * 1024}}) {
    const std::string nick = "reader" + std::to_string(readers.size());
    const std::string ticket = server->Core().Login(nick, "pw").ticket;
    readers.push_back({std::make_unique<RawClient>(server->Port(), "127.0.0.3", 32 * 1024), perTenth, {}});
    readers.back().client->Send("GET /pframe?username=" + nick + "&ticket=" + ticket + "&channel=" +
                                KoiEscaped(channel) + "&chpwd= HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(WaitUntil([&] { return server->Core().StreamCount(channel) == 2; }));

  std::atomic<bool> posting{true};
  std::atomic<int> taken{0}, refused{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < 8; ++p) {
    threads.emplace_back([&, p] {
      const auto first = Clock::now();
      for (int n = 0; posting; ++n) {
        const std::vector<int> status = Pipelined(
            server->Port(), {"/newmsg_t?action0=200&username=m" + std::to_string(p) + "&ticket=" + posters[p] +
                             "&channel=" + KoiEscaped(channel) + "&chpwd=&reqnum=" + std::to_string(n) +
                             "&msgtext=" + std::string(1000, '"') + "&action=200&msgtext0="});
        (!status.empty() && status[0] == 200 ? taken : refused)++;
        std::this_thread::sleep_until(first + std::chrono::milliseconds(50) * (n + 1));  // 20 a second
      }
    });
  }
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(3)) {
    for (auto& r : readers) {
      char buf[16384];
      for (std::size_t took = 0; took < r.perTenth && r.client->Readable(0);) {
        const ssize_t n = ::recv(r.client->Fd(), buf, std::min(sizeof buf, r.perTenth - took), 0);
        if (n <= 0) break;
        r.got.append(buf, static_cast<std::size_t>(n));
        took += static_cast<std::size_t>(n);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(NormalLoginWorks());
  posting = false;
  for (auto& t : threads) t.join();
  std::string cut = Win("Поток закрыт");
  WinToKoi(cut);
  for (const auto& r : readers) {
    EXPECT_EQ(std::string::npos, r.got.find(cut));
    std::printf("reader at %zu bytes a tenth: %zu KiB in 3 s\n", r.perTenth, r.got.size() / 1024);
  }
  EXPECT_EQ(2u, server->Core().StreamCount(channel));
  std::printf("%d remarks taken, %d refused\n", taken.load(), refused.load());
  EXPECT_GT(refused.load(), 0);
}

// One account joins and leaves as fast as it can: it is held to its joins
// a minute, so a reader of the channel gets a few notices, not thousands.
TEST_F(ChatdHostileTest, JoinAndLeaveStormIsHeldToItsRate) {
  const std::string channel = Win("Общий");
  const std::string watcherTicket = server->Core().Login("watcher", "pw").ticket;
  RawClient watcher(server->Port(), "127.0.0.3");
  watcher.Send("GET /pframe?username=watcher&ticket=" + watcherTicket + "&channel=" + KoiEscaped(channel) +
               "&chpwd= HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string ticket = server->Core().Login("storm", "pw").ticket;
  const std::string who = "username=storm&ticket=" + ticket + "&channel=" + KoiEscaped(channel);
  std::size_t joined = 0, refused = 0;
  std::string seen;
  for (int i = 0; i < 100; ++i) {
    RawClient stream(server->Port(), "127.0.0.2");
    stream.Send("GET /pframe?" + who + "&chpwd= HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string status = stream.Some().substr(0, 13);
    joined += status == "HTTP/1.1 200 ";
    refused += status == "HTTP/1.1 429 ";
    Pipelined(server->Port(), {"/leave?" + who});
    seen += watcher.Available();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  seen += watcher.Available();
  EXPECT_TRUE(NormalLoginWorks());
  const std::size_t limit = ChatLimits{}.joinsPerMinute;
  EXPECT_EQ(limit, joined);
  EXPECT_EQ(100 - limit, refused);
  std::string joins = "storm" + Win(" входит на канал");
  WinToKoi(joins);
  std::size_t notices = 0;
  for (std::size_t at = seen.find(joins); at != std::string::npos; at = seen.find(joins, at + 1)) ++notices;
  EXPECT_LE(notices, limit);
}

// 400 streams that are never read, with 200 KB posted to each: what the
// kernel holds for each is capped by its send buffer, the rest waits in
// the server's own bounded queue.
TEST_F(ChatdHostileTest, UnreadStreamsHoldLittleKernelMemory) {
  constexpr int kStreams = 400;
  ChatServerOptions options;
  options.core.limits.maxStreamsPerAddress = kStreams;
  options.core.limits.maxStreams = kStreams + 1;  // and the poster
  options.core.limits.remarksPerSecond = 1000000;
  options.core.limits.channelBudget = {1 << 30, 1 << 30, 0};
  StartServer(options);
  const std::string channel = Win("Общий");
  std::vector<std::unique_ptr<RawClient>> unread;
  for (int i = 0; i < kStreams; ++i) {
    const std::string nick = "u" + std::to_string(i);
    const std::string ticket = server->Core().Login(nick, "pw").ticket;
    unread.push_back(std::make_unique<RawClient>(server->Port(), "127.0.0.2", 4096));
    unread.back()->Send("GET /pframe?username=" + nick + "&ticket=" + ticket + "&channel=" + KoiEscaped(channel) +
                        "&chpwd= HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  ASSERT_TRUE(WaitUntil([&] { return server->Core().StreamCount(channel) == kStreams; }));
  const std::string ticket = server->Core().Login("poster", "pw").ticket;
  const auto own = server->Core().OpenStream("poster", ticket, channel);
  ASSERT_TRUE(own.stream);
  server->Core().StreamEnded(own.stream);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(ChatStatus::kOk, server->Core().Post("poster", ticket, channel, "", std::string(1000, 'x')));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<int> queues = ServerSendQueues(server->Port());
  long total = 0;
  int largest = 0;
  for (const int q : queues) {
    total += q;
    largest = std::max(largest, q);
  }
  std::printf("%zu unread streams: %ld KiB unsent in the kernel, at most %d bytes on one\n", queues.size(),
              total / 1024, largest);
  EXPECT_EQ(static_cast<std::size_t>(kStreams), queues.size());
  EXPECT_LE(largest, 2 * options.streamSendBufferBytes + 4096);
  EXPECT_EQ(static_cast<std::size_t>(kStreams), server->Core().StreamCount(channel));
  EXPECT_TRUE(NormalLoginWorks());
}

// A POST's body is read to its stated length, whole or in pieces, and what
// follows it is the next request; a body too large is refused unread.
TEST_F(ChatdHostileTest, PostBodyIsReadToItsLengthAndNoFurther) {
  ChatServerOptions options;
  options.headDeadline = std::chrono::milliseconds(1000);
  StartServer(options);
  const std::string form = "username=poster&passwd=pw";
  const std::string head =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n";
  const std::string next = "GET /smuggled5 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (const std::size_t cut : {std::size_t{0}, head.size() + 3, head.size() + form.size()}) {
    SCOPED_TRACE(cut);
    RawClient client(server->Port(), "127.0.0.2");
    const std::string all = head + form + next;
    ASSERT_TRUE(client.Send(all.substr(0, cut)));
    if (cut) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(client.Send(all.substr(cut)));
    const std::string got = client.ReadAll();
    EXPECT_EQ(2u, Answers(got));
    EXPECT_EQ("HTTP/1.1 200 ", got.substr(0, 13));
    EXPECT_NE(std::string::npos, got.find("ticket=")) << got.substr(0, 300);
    EXPECT_NE(std::string::npos, got.find("HTTP/1.1 404 "));
  }
  RawClient large(server->Port(), "127.0.0.2");
  ASSERT_TRUE(large.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'a') +
                         "GET /smuggled6 HTTP/1.1\r\n\r\n"));
  const std::string got = large.ReadAll();
  EXPECT_EQ(1u, Answers(got));
  EXPECT_EQ("HTTP/1.1 413 ", got.substr(0, 13));
  EXPECT_TRUE(large.Closed());
  for (const std::string& line : LogLines()) EXPECT_EQ(std::string::npos, line.find("/smuggled6"));

  // Bodies that never come hold no worker: a login is served while they
  // are still awaited.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawClient>(server->Port(), "127.0.0.3"));
    ASSERT_TRUE(slow.back()->Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nusername="));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(NormalLoginWorks());
  for (auto& s : slow) EXPECT_FALSE(s->Readable(0));
  for (auto& s : slow) {
    EXPECT_TRUE(s->Readable(3000));
    EXPECT_EQ("HTTP/1.1 408 ", s->ReadAll().substr(0, 13));
  }
}

TEST_F(ChatdHostileTest, TrickledHeadIsCutOffAtItsDeadline) {
  ChatServerOptions options;
  options.headDeadline = std::chrono::milliseconds(600);
  StartServer(options);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawClient>(server->Port(), "127.0.0.2"));
    ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\n"));
  }
  const auto start = Clock::now();
  bool answered = false;
  // One header line every 100 ms would never finish; the deadline ends it.
  while (!answered && Clock::now() - start < std::chrono::seconds(5)) {
    for (auto& s : slow) s->Send("X-Slow: 1\r\n");
    answered = slow.front()->Readable(100);
    EXPECT_TRUE(NormalLoginWorks());
  }
  for (auto& s : slow) EXPECT_EQ("HTTP/1.1 408 ", s->ReadAll().substr(0, 13));
  EXPECT_TRUE(WaitUntil([&] { return server->OpenConnections() == 0; }));
}

TEST_F(ChatdHostileTest, ConnectionCapsDropTheOldestUnfinishedHead) {
  ChatServerOptions options;
  options.maxConnections = 12;
  options.maxConnectionsPerAddress = 5;
  StartServer(options);
  // From one address: only the newest five stay.
  std::vector<std::unique_ptr<RawClient>> one;
  for (int i = 0; i < 9; ++i) {
    one.push_back(std::make_unique<RawClient>(server->Port(), "127.0.0.2"));
    ASSERT_TRUE(one.back()->Send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return server->OpenConnections() == std::min<std::size_t>(i + 1, 5); }));
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(one[i]->Closed()) << i;
  EXPECT_FALSE(one[4]->Readable(0));
  EXPECT_TRUE(NormalLoginWorks());

  // From many addresses: the total stays at its cap.
  std::vector<std::unique_ptr<RawClient>> many;
  for (int i = 0; i < 20; ++i) {
    const std::string from = "127.0.0." + std::to_string(3 + i % 4);
    many.push_back(std::make_unique<RawClient>(server->Port(), from.c_str()));
    ASSERT_TRUE(many.back()->Send("GET / HTTP/1.1\r\n"));
  }
  EXPECT_TRUE(WaitUntil([&] { return many.back()->Readable(0) == false && server->OpenConnections() == 12; }));
  EXPECT_TRUE(NormalLoginWorks());
  EXPECT_LE(server->OpenConnections(), 12u);
  EXPECT_FALSE(many.back()->Closed());
}

// The real program with slow heads and an unread stream open ends within a
// second of SIGTERM or SIGINT.
void ExpectPromptEndOn(int signal) {
  CChildProcess chatd;
  ASSERT_TRUE(chatd.Start({std::string(BESEDKA_BINARY_DIR) + "/bin/besedka-chatd", "--listen", "127.0.0.1:0"}));
  const std::string serving = chatd.WaitErr("serving http://127.0.0.1:");
  ASSERT_FALSE(serving.empty()) << chatd.ErrText();
  const int port = std::stoi(serving.substr(serving.rfind(':') + 1));

  std::vector<std::unique_ptr<RawClient>> hostile;
  for (int i = 0; i < 100; ++i) {
    hostile.push_back(std::make_unique<RawClient>(port, "127.0.0.2"));
    hostile.back()->Send("GET / HTTP/1.1\r\nX-Slow: ");
  }
  RawClient login(port, "127.0.0.3");
  login.Send("GET /?username=silent&passwd=x HTTP/1.1\r\n\r\n");
  const std::string page = login.ReadAll();
  const std::size_t t = page.find("ticket=");
  ASSERT_NE(std::string::npos, t);
  RawClient silent(port, "127.0.0.3");
  silent.Send("GET /pframe?username=silent&ticket=" + page.substr(t + 7, 32) +
              "&channel=%EF%C2%DD%C9%CA&chpwd= HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(chatd.WaitErr("GET /pframe user=silent").empty());

  const auto signalled = Clock::now();
  chatd.Signal(signal);
  EXPECT_EQ(0, chatd.Wait(5000));
  EXPECT_LT(chatd.ExitTime() - signalled, std::chrono::seconds(1));
}

TEST(ChatdProgram, StopSignalEndsItPromptlyWhateverItsConnectionsDo) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ExpectPromptEndOn(signal);
  }
}

}  // namespace
