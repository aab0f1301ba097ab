// The HTTP front over real loopback sockets through the platform's socket
// calls only, so the same cases run on Linux and on Windows.
#include "tools/chatd/http_front.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "tools/chatd/http_answer.h"
#include "tools/chatd/net.h"

namespace {

using namespace std::chrono_literals;

// A client connection that sends raw bytes and reads what comes back.
class RawClient {
 public:
  // A failed Connect is reported through EXPECT, since gtest's fatal ASSERT macros return from the
  // function and cannot stand in a constructor. The test then goes on with kNoSocket, which the
  // destructor checks before closing.
  explicit RawClient(int port) : m_socket(net::Connect("127.0.0.1", port)) {
    EXPECT_NE(net::kNoSocket, m_socket);
  }
  ~RawClient() {
    if (m_socket != net::kNoSocket) net::Close(m_socket);
  }
  // A copy would close the same socket a second time in its destructor.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // One call may take just part of the data, so the loop goes on from sent. When the socket is
  // full it waits up to 100 ms for room and tries again. A failed ASSERT here leaves Send but not
  // the calling test.
  void Send(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const long n = net::Send(m_socket, data.data() + sent, data.size() - sent);
      ASSERT_NE(net::kFailed, n);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n == net::kWouldBlock) Wait(net::kPollOut, 100);
    }
  }

  // Reads until what has arrived holds want or the server closes, for at
  // most 5 s; returns everything read so far.
  std::string ReadUntil(const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    // m_got is kept between calls and searched from its start, so text that came in during an
    // earlier call is found at once without reading.
    while (m_got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (!Wait(net::kPollIn, 100)) continue;
      char buffer[4096];
      const long n = net::Recv(m_socket, buffer, sizeof buffer);
      // Checked ahead of n <= 0, so that a read with nothing ready is not taken for a close. After
      // that check an orderly end and a failed read both count as closed.
      if (n == net::kWouldBlock) continue;
      if (n <= 0) {
        m_closed = true;
        break;
      }
      m_got.append(buffer, static_cast<std::size_t>(n));
    }
    return m_got;
  }
  bool Closed() const { return m_closed; }

 private:
  bool Wait(short events, int timeoutMs) {
    std::vector<net::PollItem> items{{m_socket, events, 0}};
    return net::Poll(items, timeoutMs) && items[0].revents != 0;
  }

  net::Socket m_socket;
  std::string m_got;
  bool m_closed = false;
};

class HttpFrontTest : public ::testing::Test {
 protected:
  void Start(HttpFrontOptions options = {}) {
    // The handler holds this and calls Answer, so the front must not outlive the fixture; TearDown
    // destroys it while the fixture is still whole.
    m_front = std::make_unique<CHttpFront>(options, [this](const HttpRequest& r) { return Answer(r); });
    ASSERT_TRUE(m_front->Start());
  }
  void TearDown() override { m_front.reset(); }

  // Names the path and the client's address; /stream writes until stopped.
  HttpReply Answer(const HttpRequest& request) {
    // A refused head comes to the handler too, with the refusal's status in unread. The word
    // refused in the body is what the test of an overlong request line looks for.
    if (request.unread) return HttpReply{request.unread, "refused", {}};
    if (request.path == "/stream") {
      // The loop has no end of its own: it leaves when Write returns false, which is what lets a
      // stop of the front end the stream.
      return HttpReply{200, {}, [](HttpStreamSink& sink) {
                         while (sink.Write("tick\n")) std::this_thread::sleep_for(5ms);
                       }};
    }
    return HttpReply{200, "[" + request.path + " from " + request.remoteAddr + "]", {}};
  }

  std::unique_ptr<CHttpFront> m_front;
};

TEST_F(HttpFrontTest, AnswersRequestsOneAfterAnotherOnOneConnection) {
  Start();
  RawClient client(m_front->Port());
  // Two requests at once: the second waits behind the first's answer.
  client.Send("GET /a%20b HTTP/1.1\r\nHost: x\r\n\r\nGET /c HTTP/1.1\r\nHost: x\r\n\r\n");
  // The wait is for the second answer, and then the first is looked for in the same text, so one
  // read covers both. The first path also shows %20 decoded to a space.
  EXPECT_NE(std::string::npos, client.ReadUntil("[/c from 127.0.0.1]").find("[/a b from 127.0.0.1]"));
  client.Send("GET /d HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // No answer contains this word, so the read goes on until the server closes or 5 s pass.
  // Closed() then tells the two apart.
  const std::string all = client.ReadUntil("never");
  EXPECT_NE(std::string::npos, all.find("[/d from 127.0.0.1]"));
  EXPECT_TRUE(client.Closed());
}

TEST_F(HttpFrontTest, RefusedHeadIsAnsweredThenClosed) {
  HttpFrontOptions options;
  // The request line sent below takes 5 + 200 + 9 + 2 = 216 bytes, well over 64.
  options.headLimits.requestLineBytes = 64;
  Start(options);
  RawClient client(m_front->Port());
  client.Send("GET /" + std::string(200, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = client.ReadUntil("never");
  // rfind from position 0 can match only at the start, so this checks that the answer begins with
  // the status line.
  EXPECT_EQ(0u, answer.rfind("HTTP/1.1 414 ", 0)) << answer;
  EXPECT_NE(std::string::npos, answer.find("refused"));
  EXPECT_TRUE(client.Closed());
}

TEST_F(HttpFrontTest, ClientsThatLeaveAreForgotten) {
  Start();
  {
    // One client sends nothing and the other stops inside its head. Both sockets close at the end
    // of this block, and the front has to notice without having a complete request from either.
    RawClient idle(m_front->Port());
    RawClient halfHead(m_front->Port());
    halfHead.Send("GET / HTTP/1.1\r\n");
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (m_front->OpenConnections() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(2u, m_front->OpenConnections());
  }
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (m_front->OpenConnections() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(0u, m_front->OpenConnections());
}

TEST_F(HttpFrontTest, StopEndsAStreamThatWritesForever) {
  Start();
  RawClient client(m_front->Port());
  client.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  // Two ticks show that the stream has gone on past its first write before it is stopped.
  EXPECT_NE(std::string::npos, client.ReadUntil("tick\ntick\n").find("tick\ntick\n"));
  EXPECT_EQ(1u, m_front->OpenStreams());
  m_front->Stop();
  // Read without waiting, unlike in the test above: Stop must have finished with its connections
  // by the time it returns.
  EXPECT_EQ(0u, m_front->OpenConnections());
  client.ReadUntil("never");
  EXPECT_TRUE(client.Closed());
}

}  // namespace

// Every status the front and its handlers answer goes out with its own
// reason; only a status nobody uses falls back to 500's.
TEST(HttpAnswerTest, EveryStatusInUseHasItsOwnReason) {
  static const struct {
    int status;
    const char* line;
  } kCases[] = {
      {200, "HTTP/1.1 200 OK\r\n"},          {400, "HTTP/1.1 400 Bad Request\r\n"},
      {403, "HTTP/1.1 403 Forbidden\r\n"},   {404, "HTTP/1.1 404 Not Found\r\n"},
      {408, "HTTP/1.1 408 Request Timeout\r\n"}, {409, "HTTP/1.1 409 Conflict\r\n"},
      {411, "HTTP/1.1 411 Length Required\r\n"}, {413, "HTTP/1.1 413 Payload Too Large\r\n"},
      {414, "HTTP/1.1 414 URI Too Long\r\n"},    {429, "HTTP/1.1 429 Too Many Requests\r\n"},
      {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {500, "HTTP/1.1 500 Internal Server Error\r\n"}, {503, "HTTP/1.1 503 Service Unavailable\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    HttpAnswerForm form;
    form.status = c.status;
    EXPECT_EQ(c.line, AnswerHead(form).substr(0, std::string(c.line).size()));
  }
}
