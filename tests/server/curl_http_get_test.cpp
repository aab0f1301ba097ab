#include "server/curl_http_get.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "server/requests.h"
#include "server/stream_reader.h"
#include "tests/server/chat_fragments.h"
#include "tests/server/loopback_server.h"
#include "tests/support/recording_sink.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Koi(std::string win) {
  WinToKoi(win);
  return win;
}

// A port on which nobody listens.
int UnusedPort() {
  // The zeroed address leaves sin_port at 0, so bind picks a free port, getsockname reads it back
  // and close frees it. listen is not called, so this socket accepts no connection.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Passes everything to a real transfer and counts the waits that returned.
class CountingGet : public HttpGet {
 public:
  CountingGet(std::unique_ptr<HttpGet> get, std::function<void()> onWait)
      : m_get(std::move(get)), m_onWait(std::move(onWait)) {}
  bool Open(const std::string& url) override { return m_get->Open(url); }
  bool OpenStream(const std::string& url) override { return m_get->OpenStream(url); }
  std::size_t WaitAvailable() override {
    // The size is settled before the test is told, so a piece sent in answer to the callback
    // cannot change this result. A return of 0 at the end of the body is counted too.
    const std::size_t n = m_get->WaitAvailable();
    m_onWait();
    return n;
  }
  std::string Read(std::size_t n) override { return m_get->Read(n); }
  void Close() override { m_get->Close(); }
  void Abort() override { m_get->Abort(); }

 private:
  std::unique_ptr<HttpGet> m_get;
  std::function<void()> m_onWait;
};

class CurlHttpGetTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { CurlGlobalInit(); }

  // /stream sends piece i only once the test has allowed it, and ends the
  // body after the last one; /silent sends "hello" and then nothing.
  void SetUp() override {
    server_.Server().Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
        // A single provider call sends the whole body and blocks between pieces. Piece 0 goes out
        // once allowed_ is 1; a false from WaitUntil means the server is stopping or the client
        // has gone, and cancels the response.
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
          if (!server_.WaitUntil([&] { return allowed_ > i; }, sink)) return false;
          sink.write(pieces_[i].data(), pieces_[i].size());
          server_.Update([&] { written_ = i + 1; });
        }
        if (holdOpen_.load()) {
          // The predicate cannot become true, so this waits until the client goes or the server
          // stops. Returning false then drops the connection without a regular end.
          server_.WaitUntil([] { return false; }, sink);
          return false;
        }
        sink.done();
        return true;
      });
    });
    server_.Server().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
        sink.write("hello", 5);
        server_.WaitUntil([] { return false; }, sink);
        return false;
      });
    });
    server_.Server().Get("/newmsg_t", [this](const httplib::Request& req, httplib::Response& res) {
      // Stored before the answer is set, so both are in place by the time the client reads it.
      // target_ keeps the raw escaped text, params_ the decoded values.
      server_.Update([&] {
        target_ = req.target;
        params_ = req.params;
      });
      res.set_content("ok", "text/html");
    });
    ASSERT_TRUE(server_.Start());
  }

  std::string Url(const std::string& path) { return "http://" + server_.Host() + path; }

  // Real transfers that tell the test how many pieces the reader has taken.
  HttpFactory CountingFactory() {
    // The lambdas hold a bare this, so transfers made here must end before the fixture does.
    return [this]() -> std::unique_ptr<HttpGet> {
      return std::make_unique<CountingGet>(NewCurlHttpGet(),
                                           [this] { server_.Update([&] { ++waits_; }); });
    };
  }

  // Sends every piece, each only after the reader has taken the one before,
  // so the pieces reach it as they were cut.
  void SendAllToReader() {
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      Send(i);
      // Without this wait two pieces could reach the reader as one. That matters for the first
      // piece, which the reader discards: a message joined to it would be lost.
      ASSERT_TRUE(server_.Await([&] { return waits_ > i; }));
    }
  }

  // Lets the server send piece i and waits until it has been written.
  void Send(std::size_t i) {
    server_.Update([&] { allowed_ = i + 1; });
    ASSERT_TRUE(server_.Await([&] { return written_ > i; }));
  }

  LoopbackServer server_;
  std::vector<std::string> pieces_;
  std::size_t allowed_ = 0;  // Guarded by the server's lock, as are the next.
  std::size_t written_ = 0;
  std::size_t waits_ = 0;
  std::atomic<bool> holdOpen_{false};  // /stream stays open after its pieces
  std::string target_;
  httplib::Params params_;
};

TEST_F(CurlHttpGetTest, PiecesArriveAsSentAndTheEndIsSeen) {
  // The large piece is more than libcurl hands over in one call.
  pieces_ = {"first", std::string(30000, 'x') + "end", Koi(Win("третий"))};
  auto get = NewCurlHttpGet();
  ASSERT_TRUE(get->Open(Url("/stream")));
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    SCOPED_TRACE(i);
    Send(i);
    ASSERT_EQ(pieces_[i].size(), get->WaitAvailable());
    EXPECT_EQ(pieces_[i].substr(0, 3), get->Read(3));
    // Asks for more than the piece still holds: with 30003 bytes requested and 30000 left, Read
    // returns just the rest.
    EXPECT_EQ(pieces_[i].substr(3), get->Read(pieces_[i].size()));
  }
  EXPECT_EQ(0u, get->WaitAvailable());
  // The end is lasting: a further wait returns 0 again and does not block.
  EXPECT_EQ(0u, get->WaitAvailable());
  get->Close();
}

TEST_F(CurlHttpGetTest, RefusedConnectionFailsToOpen) {
  auto get = NewCurlHttpGet();
  EXPECT_FALSE(get->Open("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/"));
  EXPECT_EQ(0u, get->WaitAvailable());
  get->Close();
}

TEST_F(CurlHttpGetTest, AbortEndsASilentTransferPromptly) {
  auto get = NewCurlHttpGet();
  ASSERT_TRUE(get->Open(Url("/silent")));
  ASSERT_EQ(5u, get->WaitAvailable());
  EXPECT_EQ("hello", get->Read(5));
  // launch::async forces a real thread; a deferred call would not start until get, and there would
  // be no blocked wait to abort.
  auto waiting = std::async(std::launch::async, [&] { return get->WaitAvailable(); });
  // Gives the wait time to block; the result does not depend on it.
  EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(200)));
  const auto start = Clock::now();
  get->Abort();
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(1)));
  EXPECT_EQ(0u, waiting.get());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  get->Close();
  get->Abort();  // after Close: nothing left to wake, no harm
}

TEST_F(CurlHttpGetTest, SayQueryArrivesByteForByte) {
  const std::string url = ComposeSayUrl(server_.Host(), Win("Вася Пупкин"), "t&k=1",
                                        Win("Флуд #2"), 7222222, Win("a&b+c %d#e=f Ан"));
  auto get = NewCurlHttpGet();
  EXPECT_EQ(0, RequestThread(url, 0, *get, {}));
  ASSERT_TRUE(server_.Await([&] { return !target_.empty(); }));
  // The composed URL is plain ASCII after escaping, so the request thread's KOI8-R conversion must
  // leave it unchanged.
  EXPECT_EQ(url.substr(url.find("/newmsg_t")), target_);
  const auto param = [&](const char* key) {
    const auto it = params_.find(key);
    // Keeps a missing key apart from an empty value, so the checks of chpwd and msgtext0 show that
    // both keys were sent.
    return it == params_.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(Koi(Win("Вася Пупкин")), param("username"));
  EXPECT_EQ("t&k=1", param("ticket"));
  EXPECT_EQ(Koi(Win("Флуд #2")), param("channel"));
  EXPECT_EQ(Koi(Win("a&b+c %d#e=f Ан")), param("msgtext"));
  EXPECT_EQ("7222222", param("reqnum"));
  EXPECT_EQ("", param("chpwd"));
  EXPECT_EQ("", param("msgtext0"));
}

// A proxy named in the environment, here one nobody answers at, is not
// used for this machine's own server, by address or by name.
TEST_F(CurlHttpGetTest, LoopbackGoesDirectPastAProxy) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(UnusedPort());
  setenv("http_proxy", proxy.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  const std::string port = server_.Host().substr(server_.Host().rfind(':'));
  for (const std::string& url : {Url("/newmsg_t"), "http://localhost" + port + "/newmsg_t"}) {
    SCOPED_TRACE(url);
    auto get = NewCurlHttpGet();
    ASSERT_TRUE(get->Open(url));
    ASSERT_EQ(2u, get->WaitAvailable());
    EXPECT_EQ("ok", get->Read(2));
    get->Close();
  }
  unsetenv("http_proxy");
}

TEST_F(CurlHttpGetTest, RequestToNobodyEndsWithOne) {
  auto get = NewCurlHttpGet();
  EXPECT_EQ(1, RequestThread("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/leave", 0,
                             *get, {}));
}

TEST_F(CurlHttpGetTest, ReaderHandsOverLinesAndStopsPromptlyOnASilentStream) {
  const std::string time = "[10:00:00]";
  // The first piece carries no message because the reader discards it. The second starts with a
  // space since a marker at offset 0 is not seen, and the last two hold one message cut after its
  // 60th byte.
  pieces_ = {"<html><body>", Koi(" " + Message(time, Win("Вася"), Win("Привет"))),
             Koi("<br>" + Message(time, "b", "c").substr(0, 60)),
             Koi(Message(time, "b", "c").substr(60))};
  holdOpen_.store(true);
  auto sink = std::make_shared<CRecordingSink>();
  auto reader = CStreamReader::Start(Url("/stream"), CountingFactory(), sink);
  ASSERT_NE(nullptr, reader);
  SendAllToReader();
  ASSERT_GE(sink->WaitFor(2).size(), 2u);
  EXPECT_EQ((std::vector<std::string>{Line(time, Win("Вася"), Win("Привет")), Line(time, "b", "c")}),
            sink->Lines());
  // The server has sent everything but keeps the stream open.
  const auto start = Clock::now();
  reader->Stop();
  EXPECT_TRUE(reader->Join(1000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(2u, sink->Lines().size());
}

TEST_F(CurlHttpGetTest, ReaderEndsWithDisconnectWhenTheServerEnds) {
  pieces_ = {"<html>", Koi(" " + Message("[10:00:00]", "a", "b"))};
  auto sink = std::make_shared<CRecordingSink>();
  auto reader = CStreamReader::Start(Url("/stream"), CountingFactory(), sink);
  ASSERT_NE(nullptr, reader);
  SendAllToReader();
  // Joining first makes sure that the closing line has been handed over before the lines are
  // compared.
  ASSERT_TRUE(reader->Join(5000));
  EXPECT_EQ((std::vector<std::string>{Line("[10:00:00]", "a", "b"), "Disconnect!"}),
            sink->Lines());
}

}  // namespace
