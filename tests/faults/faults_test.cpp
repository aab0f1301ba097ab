// The client layer against servers that misbehave on purpose: refused
// connections, streams cut in the middle of a message, oversized pieces,
// garbage bytes, error statuses. Every server is a real one on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cp1251.h"
#include "server/chat_login.h"
#include "server/curl_http_get.h"
#include "server/koi8.h"
#include "server/requests.h"
#include "server/stream_reader.h"
#include "tests/faults/raw_server.h"
#include "tests/support/recording_sink.h"
#include "tools/chatd/pages.h"

namespace {

const std::string kDisconnect = "Disconnect!";

std::string Koi(std::string win) {
  WinToKoi(win);
  return win;
}

// One message of the stream as the chat server writes it (Windows-1251)
// and the line the reader makes of it.
std::string Fragment(const std::string& nick, const std::string& text) {
  MessageFragmentArgs m;
  m.time = "(12:00:00)";
  m.nick = nick;
  m.text = text;
  return MessageFragment(m);
}
std::string LineOf(const std::string& nick, const std::string& text) {
  return "(12:00:00) [" + nick + "] " + text;
}

// A transfer that tells when the reader has read its first piece (the page
// head it skips), so a server script sends the messages only after it.
class CFirstReadSignal {
 public:
  void Notify() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_read = true;
    }
    m_cv.notify_all();
  }
  bool Wait(int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_read; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_read = false;  // Guarded by m_mutex.
};

class CSignallingHttpGet : public HttpGet {
 public:
  CSignallingHttpGet(std::unique_ptr<HttpGet> inner, std::shared_ptr<CFirstReadSignal> signal)
      : m_inner(std::move(inner)), m_signal(std::move(signal)) {}
  bool Open(const std::string& url) override { return m_inner->Open(url); }
  bool OpenStream(const std::string& url) override { return m_inner->OpenStream(url); }
  std::size_t WaitAvailable() override { return m_inner->WaitAvailable(); }
  std::string Read(std::size_t n) override {
    std::string piece = m_inner->Read(n);
    m_signal->Notify();
    return piece;
  }
  void Close() override { m_inner->Close(); }
  void Abort() override { m_inner->Abort(); }

 private:
  std::unique_ptr<HttpGet> m_inner;
  std::shared_ptr<CFirstReadSignal> m_signal;
};

// Binds fd to a free port of the loopback address and gives the address.
sockaddr_in BindLoopback(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return addr;
}

// A port on which nothing listens: bound but never listening, so a connect
// is refused for as long as the socket is held.
class RefusingPort {
 public:
  RefusingPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    m_port = ntohs(BindLoopback(m_fd).sin_port);
  }
  ~RefusingPort() { ::close(m_fd); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A listening port whose accept queue is full: a further connect gets no
// answer to its SYN and waits, as one to a host that has gone away does.
class FullBacklogPort {
 public:
  FullBacklogPort() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = BindLoopback(m_listen);
    ::listen(m_listen, 0);
    m_port = ntohs(addr.sin_port);
    for (int& fd : m_fillers) {
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  ~FullBacklogPort() {
    for (const int fd : m_fillers) ::close(fd);
    ::close(m_listen);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_listen = -1;
  int m_fillers[3] = {-1, -1, -1};
  int m_port = 0;
};

// Small deadlines, so that a test of them takes a fraction of a second.
HttpOptions QuickOptions() {
  HttpOptions options;
  options.connect = std::chrono::milliseconds(300);
  options.head = std::chrono::milliseconds(300);
  options.total = std::chrono::milliseconds(600);
  return options;
}

const std::string kNoConnection = Win("Ошибка! Не могу установить http-соединение.");

class FaultsTest : public ::testing::Test {
 protected:
  // Reads a stream from a raw server whose script gets the socket once the
  // reader has taken the head; returns what the reader handed over.
  std::vector<std::string> ReadStream(const std::function<void(int fd)>& afterHead,
                                      int* result = nullptr) {
    auto signal = std::make_shared<CFirstReadSignal>();
    RawServer server([&](int fd, const std::string&) {
      if (!RawServer::Send(fd, RawServer::Head() + "<html><body>")) return;
      if (!signal->Wait()) return;
      afterHead(fd);
    });
    EXPECT_TRUE(server.Start());
    CSignallingHttpGet http(NewCurlHttpGet(), signal);
    CRecordingSink sink;
    const int r = StreamReaderThread(ComposeStreamUrl(server.Host(), "bot", "T", Win("Общий")), http, sink);
    if (result != nullptr) *result = r;
    return sink.Lines();
  }

  // The login request against a server that answers with head + body.
  LoginResult Login(const std::string& response, const HttpOptions& options = {}) {
    RawServer server([&](int fd, const std::string&) { RawServer::Send(fd, response); });
    EXPECT_TRUE(server.Start());
    ChatLogin login(server.Host(), CurlHttpFactory(options));
    return login.RequestChannelList("bot", "pw");
  }
};

TEST_F(FaultsTest, ARefusedConnectionFailsEveryRequestWithoutHandingAnything) {
  RefusingPort port;
  ChatLogin login(port.Host(), CurlHttpFactory());
  const LoginResult r = login.RequestChannelList("bot", "pw");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Win("Ошибка! Не могу установить http-соединение."), r.error);
  EXPECT_TRUE(r.channels.empty());

  auto stream = NewCurlHttpGet();
  CRecordingSink sink;
  EXPECT_EQ(1, StreamReaderThread(ComposeStreamUrl(port.Host(), "bot", "T", "c"), *stream, sink));
  EXPECT_TRUE(sink.Lines().empty());

  auto say = NewCurlHttpGet();
  EXPECT_EQ(1, RequestThread(ComposeSayUrl(port.Host(), "bot", "T", "c", 1, "hi"), 0, *say, {}));
}

TEST_F(FaultsTest, AStreamClosedInTheMiddleOfAMessageHandsOnlyTheWholeOnes) {
  const std::string whole = Fragment("a", "first");
  const std::string cut = Fragment("b", "second");
  for (const std::size_t keep : {std::size_t{1}, cut.size() / 2, cut.find("</FONT>") + 6}) {
    SCOPED_TRACE(keep);
    int result = -1;
    const auto lines = ReadStream(
        [&](int fd) { RawServer::Send(fd, Koi(whole + cut.substr(0, keep))); }, &result);
    EXPECT_EQ(0, result);
    EXPECT_EQ((std::vector<std::string>{LineOf("a", "first"), kDisconnect}), lines);
  }
}

TEST_F(FaultsTest, MessagesTrickledByteByByteAreHandedOnceEach) {
  const std::string bytes = Koi(Fragment("a", "one") + Fragment("b", "two"));
  const auto lines = ReadStream([&](int fd) {
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    for (const char c : bytes) {
      if (!RawServer::Send(fd, std::string(1, c))) return;
    }
  });
  EXPECT_EQ((std::vector<std::string>{LineOf("a", "one"), LineOf("b", "two"), kDisconnect}), lines);
}

TEST_F(FaultsTest, AThirtyThousandBytePieceIsReadWithTheMessagesInIt) {
  const std::string first = Fragment("a", "first");
  const std::string last = Fragment("b", "last");
  const std::string piece = first + std::string(30000 - first.size() - last.size(), 'x') + last;
  ASSERT_EQ(30000u, piece.size());
  const auto lines = ReadStream([&](int fd) { RawServer::Send(fd, Koi(piece)); });
  EXPECT_EQ((std::vector<std::string>{LineOf("a", "first"), LineOf("b", "last"), kDisconnect}), lines);
}

TEST_F(FaultsTest, GarbageAndBinaryBytesInTheStreamAreSkipped) {
  // Every byte value but ">", which every marker of a message needs, so the
  // garbage cannot complete one.
  std::string garbage;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) {
      if (b != '>') garbage += static_cast<char>((b * 7 + round) & 0xFF);
    }
  }
  const std::string text = std::string("nul\0inside", 10) + "\x01\x7f";
  const auto lines = ReadStream([&](int fd) {
    RawServer::Send(fd, garbage + Koi(Fragment("a", text)) + garbage + Koi(Fragment("b", "ok")));
  });
  EXPECT_EQ((std::vector<std::string>{LineOf("a", text), LineOf("b", "ok"), kDisconnect}), lines);
}

TEST_F(FaultsTest, TheLoginPageIsReadThroughGarbageAndBinaryBytes) {
  const std::string junk = std::string("\0\xff\x01\x98<>'\"", 9) + std::string(300, '\0');
  const std::string page =
      Koi(junk + ChannelListPage("T123", {Win("Общий"), Win("Флудилка")}) + junk);
  const LoginResult r = Login(RawServer::Head() + page);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ("T123", r.ticket);
  EXPECT_EQ((std::vector<std::string>{Win("Общий"), Win("Флудилка")}), r.channels);

  // Nothing but binary bytes: a page without "Error auth page" is a login,
  // with no channels in it.
  std::string binary;
  for (int b = 0; b < 4096; ++b) binary += static_cast<char>((b * 31) & 0xFF);
  const LoginResult binaryLogin = Login(RawServer::Head() + binary);
  EXPECT_TRUE(binaryLogin.ok);
  EXPECT_TRUE(binaryLogin.channels.empty());
}

TEST_F(FaultsTest, TheHttpStatusIsNotJudgedOnlyThePage) {
  const LoginResult forbidden = Login(RawServer::Head(403, "Forbidden") + LoginErrorPage("x"));
  EXPECT_FALSE(forbidden.ok);
  EXPECT_EQ(Win("Ошибка! Неправильный логин или пароль."), forbidden.error);

  const LoginResult internal =
      Login(RawServer::Head(500, "Internal Server Error") + Koi(ChannelListPage("T9", {Win("Общий")})));
  EXPECT_TRUE(internal.ok);
  EXPECT_EQ(std::vector<std::string>{Win("Общий")}, internal.channels);

  const LoginResult badGateway = Login(RawServer::Head(502, "Bad Gateway"));
  EXPECT_FALSE(badGateway.ok);
  EXPECT_EQ(Win("Ошибка! Неизвестный сбой при получении списка каналов."), badGateway.error);

  // A stream refused with an error page: no message in it, the end of the
  // stream all the same.
  RawServer refused([](int fd, const std::string&) {
    RawServer::Send(fd, RawServer::Head(404, "Not Found") + MessagePage("Besedka", "no"));
  });
  ASSERT_TRUE(refused.Start());
  auto stream = NewCurlHttpGet();
  CRecordingSink sink;
  EXPECT_EQ(0, StreamReaderThread(ComposeStreamUrl(refused.Host(), "bot", "T", "c"), *stream, sink));
  EXPECT_EQ(std::vector<std::string>{kDisconnect}, sink.Lines());

  // A say request answered with an error still counts as sent.
  RawServer failing([](int fd, const std::string&) {
    RawServer::Send(fd, RawServer::Head(500, "Internal Server Error") + "oops");
  });
  ASSERT_TRUE(failing.Start());
  auto say = NewCurlHttpGet();
  EXPECT_EQ(0, RequestThread(ComposeSayUrl(failing.Host(), "bot", "T", "c", 7, "hi"), 0, *say, {}));
  ASSERT_EQ(1u, failing.Requests().size());
  EXPECT_EQ(0u, failing.Requests()[0].find("GET /newmsg_t?"));
}

TEST_F(FaultsTest, AServerThatAnswersNoHttpEndsTheRequestsWithoutLines) {
  std::string binary = std::string("\x16\x03\x01\0\xff", 5) + std::string(100, '\xAA') + "\r\n\r\n";
  const LoginResult r = Login(binary);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());

  RawServer server([&](int fd, const std::string&) { RawServer::Send(fd, binary); });
  ASSERT_TRUE(server.Start());
  auto stream = NewCurlHttpGet();
  CRecordingSink sink;
  StreamReaderThread(ComposeStreamUrl(server.Host(), "bot", "T", "c"), *stream, sink);
  for (const std::string& line : sink.Lines()) EXPECT_EQ(kDisconnect, line);
}

TEST_F(FaultsTest, ALoginToAServerThatStopsAnsweringEndsByTheDeadlinesAndLetsGo) {
  const std::string page = Koi(ChannelListPage("T123", {Win("Общий")}));
  const struct {
    const char* name;
    std::string sends;  // then the server holds the connection open
    int want;
    const char* text;  // the status text of a failure
  } kCases[] = {
      {"nothing", "", 0, "Ошибка! Не могу установить http-соединение."},
      {"half a head", "HTTP/1.0 200 OK\r\nContent-", 0, "Ошибка! Не могу установить http-соединение."},
      {"the head alone", RawServer::Head(), 0, "Ошибка! Неизвестный сбой при получении списка каналов."},
      // A page whose end never comes is judged by what arrived in time.
      {"the page, no end", RawServer::Head() + page, 1, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> letGo{false};
    RawServer server([&](int fd, const std::string&) {
      RawServer::Send(fd, c.sends);
      letGo = server.WaitPeerGone(fd, 10000);
    });
    ASSERT_TRUE(server.Start());
    ChatLogin login(server.Host(), CurlHttpFactory(QuickOptions()));
    const LoginResult r = login.RequestChannelList("bot", "pw");
    EXPECT_EQ(c.want == 1, r.ok);
    if (c.want == 0) {
      EXPECT_EQ(Win(c.text), r.error);
    } else {
      EXPECT_EQ("T123", r.ticket);
    }
    ASSERT_TRUE(server.WaitFinished(1));
    EXPECT_TRUE(letGo.load());
  }

  // Say and leave give up the same way; their thread ends and its socket is closed.
  std::atomic<bool> letGo{false};
  RawServer silent([&](int fd, const std::string&) { letGo = silent.WaitPeerGone(fd, 10000); });
  ASSERT_TRUE(silent.Start());
  auto say = NewCurlHttpGet(QuickOptions());
  EXPECT_EQ(1, RequestThread(ComposeSayUrl(silent.Host(), "bot", "T", "c", 1, "hi"), 0, *say, {}));
  EXPECT_EQ(HttpFailure::kTimedOut, say->Failure());
  ASSERT_TRUE(silent.WaitFinished(1));
  EXPECT_TRUE(letGo.load());
}

TEST_F(FaultsTest, AConnectThatGetsNoAnswerEndsByTheConnectDeadline) {
  FullBacklogPort port;
  HttpOptions options = QuickOptions();
  options.head = std::chrono::seconds(30);
  options.total = std::chrono::seconds(30);
  auto get = NewCurlHttpGet(options);
  auto opening = std::async(std::launch::async, [&] { return get->Open("http://" + port.Host() + "/"); });
  // Only the connect deadline (300 ms) can end it this early.
  ASSERT_EQ(std::future_status::ready, opening.wait_for(std::chrono::seconds(5)));
  EXPECT_FALSE(opening.get());
  EXPECT_EQ(HttpFailure::kTimedOut, get->Failure());
}

TEST_F(FaultsTest, AbortEndsALoginWithinASecondWhereverItWaits) {
  enum class Phase { kConnecting, kWaitingForTheHead, kReadingThePage };
  for (const Phase phase : {Phase::kConnecting, Phase::kWaitingForTheHead, Phase::kReadingThePage}) {
    SCOPED_TRACE(static_cast<int>(phase));
    FullBacklogPort noAnswer;
    RawServer server([&](int fd, const std::string&) {
      if (phase == Phase::kReadingThePage) RawServer::Send(fd, RawServer::Head() + "<html>ticket=");
      server.WaitPeerGone(fd, 10000);
    });
    ASSERT_TRUE(server.Start());
    // Told once the login has opened its page and reads it.
    std::promise<void> opened;
    std::future<void> reading = opened.get_future();
    // The transfers' own deadlines are far off: only Abort can end it.
    ChatLogin login(phase == Phase::kConnecting ? noAnswer.Host() : server.Host(),
                    CurlHttpFactory());
    auto result = std::async(std::launch::async, [&] {
      return login.RequestChannelList("bot", "pw", [&] { opened.set_value(); });
    });
    switch (phase) {
      case Phase::kConnecting:
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        break;
      case Phase::kWaitingForTheHead:
        for (int i = 0; i < 500 && server.Requests().empty(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(1u, server.Requests().size());
        break;
      case Phase::kReadingThePage:
        ASSERT_EQ(std::future_status::ready, reading.wait_for(std::chrono::seconds(5)));
        break;
    }
    EXPECT_EQ(std::future_status::timeout, result.wait_for(std::chrono::milliseconds(0)));
    login.Abort();
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(1)));
    const LoginResult r = result.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(kNoConnection, r.error);

    // A login given up stays given up: the next request makes no connection.
    const std::size_t requests = server.Requests().size();
    const LoginResult again = login.RequestChannelList("bot", "pw");
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(kNoConnection, again.error);
    EXPECT_EQ(requests, server.Requests().size());
  }
}

TEST_F(FaultsTest, AnOverLargeReplyHeadFailsTheLoginAsAConnectionFailure) {
  const std::string page = Koi(ChannelListPage("T123", {Win("Общий")}));
  const auto head = [](std::size_t lines, std::size_t lineBytes) {
    std::string h = "HTTP/1.0 200 OK\r\n";
    for (std::size_t i = 0; i < lines; ++i) h += "X-Pad: " + std::string(lineBytes, 'p') + "\r\n";
    return h + "Connection: close\r\n\r\n";
  };
  const struct {
    const char* name;
    std::string head;
    int want;
    HttpFailure failure;
  } kCases[] = {
      {"many lines", head(2000, 100), 0, HttpFailure::kHeadTooLarge},
      {"one giant line", head(1, 200000), 0, HttpFailure::kBroken},
      {"just under the cap", head(500, 100), 1, HttpFailure::kNone},
      {"an interim head first", "HTTP/1.1 100 Continue\r\n\r\n" + head(0, 0), 1, HttpFailure::kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const LoginResult r = Login(c.head + page);
    EXPECT_EQ(c.want == 1, r.ok);
    EXPECT_EQ(c.want == 1 ? "" : kNoConnection, r.error);
    EXPECT_EQ(c.want == 1 ? "T123" : "", r.ticket);

    RawServer server([&](int fd, const std::string&) { RawServer::Send(fd, c.head + page); });
    ASSERT_TRUE(server.Start());
    auto get = NewCurlHttpGet();
    EXPECT_EQ(c.want == 1, get->Open("http://" + server.Host() + "/"));
    EXPECT_EQ(c.failure, get->Failure());
  }
}

TEST_F(FaultsTest, ALoginPageTrickledWithoutEndIsReadOnlyUpToTheCap) {
  // Bounds the test if the client read on without a cap.
  constexpr std::size_t kGiveUpBytes = 8 * ChatLogin::kMaxPageBytes;
  std::atomic<std::size_t> sent{0};
  RawServer server([&](int fd, const std::string&) {
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (!RawServer::Send(fd, RawServer::Head() + Koi(ChannelListPage("T123", {Win("Общий")})))) return;
    // Small pieces, far below the 20024 bytes at which the login stops on its own.
    const std::string filler(1000, '.');
    while (sent < kGiveUpBytes && RawServer::Send(fd, filler)) {
      sent += filler.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(server.Start());
  ChatLogin login(server.Host(), CurlHttpFactory());
  const LoginResult r = login.RequestChannelList("bot", "pw");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ("T123", r.ticket);
  EXPECT_EQ(std::vector<std::string>{Win("Общий")}, r.channels);
  ASSERT_TRUE(server.WaitFinished(1));
  EXPECT_LT(sent.load(), kGiveUpBytes);
}

TEST_F(FaultsTest, AStreamHasNoOverallDeadlineButItsHeadHasOne) {
  // Four messages a quarter second apart: longer than a short request may last.
  RawServer slow([&](int fd, const std::string&) {
    if (!RawServer::Send(fd, RawServer::Head() + "<html><body>")) return;
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (!RawServer::Send(fd, Koi(Fragment("a", std::to_string(i))))) return;
    }
  });
  ASSERT_TRUE(slow.Start());
  const std::string url = ComposeStreamUrl(slow.Host(), "bot", "T", "c");
  auto stream = NewCurlHttpGet(QuickOptions());
  CRecordingSink sink;
  EXPECT_EQ(0, StreamReaderThread(url, *stream, sink));
  EXPECT_EQ((std::vector<std::string>{LineOf("a", "0"), LineOf("a", "1"), LineOf("a", "2"),
                                      LineOf("a", "3"), kDisconnect}),
            sink.Lines());
  EXPECT_EQ(HttpFailure::kNone, stream->Failure());

  // The same body opened as a short request is cut off by its deadline.
  auto shortGet = NewCurlHttpGet(QuickOptions());
  ASSERT_TRUE(shortGet->Open(url));
  std::string body;
  while (const std::size_t n = shortGet->WaitAvailable()) body += shortGet->Read(n);
  EXPECT_EQ(HttpFailure::kTimedOut, shortGet->Failure());
  EXPECT_EQ(std::string::npos, body.find(Koi(Fragment("a", "3"))));

  // A stream whose server never answers fails to open by the head deadline.
  RawServer silent([&](int fd, const std::string&) { silent.WaitPeerGone(fd, 10000); });
  ASSERT_TRUE(silent.Start());
  auto unanswered = NewCurlHttpGet(QuickOptions());
  sink.Clear();
  EXPECT_EQ(1, StreamReaderThread(ComposeStreamUrl(silent.Host(), "bot", "T", "c"), *unanswered, sink));
  EXPECT_TRUE(sink.Lines().empty());
  EXPECT_EQ(HttpFailure::kTimedOut, unanswered->Failure());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  CurlGlobalInit();
  return RUN_ALL_TESTS();
}
