// besedka-chatd on loopback, driven by the project's chat client code (the
// login request, the stream reader, the say and leave requests) and by plain
// HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/chatd/server_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The name holds spaces as well as Cyrillic, so it can't go into a request target as it stands:
// the first space would end the target. Tests that build a URL by hand pass it through KoiEscaped
// or PercentEscape first.
const std::string kTea = Win("Чай и плюшки");

class ChatdTest : public ServerFixture {};

TEST_F(ChatdTest, LoginGivesTicketAndChannelsOrTheClientsError) {
  std::vector<std::string> channels;
  // Space, "&", "+" and "%" each mean something in a form-encoded query, so a login that skipped
  // the escaping would send a different password.
  const std::string ticket = Login(Win("Вася"), Win("пароль с пробелом & знаками+%"), &channels);
  EXPECT_EQ(32u, ticket.size());
  EXPECT_EQ((Lines{Win("Общий"), kTea}), channels);
  EXPECT_EQ(Win("Вася"), server->Core().NickOfTicket(ticket).value_or(""));

  std::string error;
  // The first login under a name fixes its password, so the same name with another one is refused:
  // Login returns an empty ticket and puts the reason in error.
  EXPECT_EQ("", Login(Win("Вася"), "wrong", nullptr, &error));
  EXPECT_EQ(Win("Ошибка! Неправильный логин или пароль."), error);
  EXPECT_EQ("", Login("", "x", nullptr, &error));
  EXPECT_EQ(Win("Ошибка! Неправильный логин или пароль."), error);
  // Logging in again with the right password gives a fresh ticket, not the earlier one.
  EXPECT_NE(ticket, Login(Win("Вася"), Win("пароль с пробелом & знаками+%")));
}

// The browser's login form is posted: the password travels in the body,
// never in the address. An empty password is refused, by either road, with
// the server's reason, and takes no name.
TEST_F(ChatdTest, TheLoginFormIsPostedAndAnEmptyPasswordRefused) {
  std::string form;
  ASSERT_EQ(200, Get("/", &form));
  EXPECT_NE(std::string::npos, form.find("<form method=\"post\" action=\"/\""));

  httplib::Client client("127.0.0.1", server->Port());
  // Returns -1 when no answer came at all, so a failed connection can't pass for an HTTP status.
  // The page is turned from KOI8-R to Windows-1251 so that Win() literals can be searched for in
  // it.
  const auto post = [&](const std::string& body, std::string* page) {
    auto res = client.Post("/", body, "application/x-www-form-urlencoded");
    if (!res) return -1;
    *page = res->body;
    KoiToWin(*page);
    return res->status;
  };
  std::string page;
  // As a browser encodes the form: Windows-1251, "+" for a space.
  EXPECT_EQ(200, post("username=" + PercentEscape(Win("Вася")) + "&passwd=" + PercentEscape(Win("мой пароль")),
                      &page));
  EXPECT_NE(std::string::npos, page.find("ticket="));
  // The name now belongs to the password the form sent. Had the server decoded the posted body to
  // other bytes, this login by the client's own request would be refused.
  EXPECT_NE("", Login(Win("Вася"), Win("мой пароль")));

  static const struct {
    const char* name;
    std::string body;
  } kEmpty[] = {{"posted", "username=newbie&passwd="}, {"no password field", "username=newbie"}};
  for (const auto& c : kEmpty) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(403, post(c.body, &page));
    EXPECT_NE(std::string::npos, page.find(Win("Пароль не может быть пустым.")));
    EXPECT_NE(std::string::npos, page.find("Error auth page"));
  }
  std::string error;
  EXPECT_EQ("", Login("newbie", "", nullptr, &error));
  EXPECT_EQ(Win("Ошибка! Неправильный логин или пароль."), error);
  // Had one of the refused attempts registered the name, its password would already be set and
  // "later" would not match it.
  EXPECT_NE("", Login("newbie", "later"));

  // A body the form never makes is refused unread.
  EXPECT_EQ(413, post(std::string(kMaxPostBodyBytes + 1, 'x'), &page));
  EXPECT_EQ(404, client.Post("/newmsg_t", "x", "text/plain")->status);
}

TEST_F(ChatdTest, UsersFileAccountsOnly) {
  ChatServerOptions options;
  // With a user list given, an unknown name is no longer registered on first login: "newcomer" is
  // turned away even with a password that is good for "bot".
  options.core.users = std::map<std::string, std::string>{{"bot", "secret"}};
  StartServer(options);
  EXPECT_NE("", Login("bot", "secret"));
  EXPECT_EQ("", Login("bot", "guess"));
  EXPECT_EQ("", Login("newcomer", "secret"));
}

// Cyrillic logins and a channel name with spaces go through all four
// requests, each in the character set the client uses for it.
TEST_F(ChatdTest, RemarksReachOtherReadersAsChatLines) {
  const std::string vasya = Win("Вася Пупкин"), bot = "bot", third = Win("Ёжик");
  const std::string tv = Login(vasya, "1"), tb = Login(bot, "2"), tt = Login(third, "3");
  // All three streams are open before the first remark, so each reader's list starts with the same
  // line, and the speakers are in the channel, which posting requires.
  Reader rv = Open(vasya, tv, kTea), rb = Open(bot, tb, kTea), rt = Open(third, tt, kTea);

  // Vasya and bot both use request number 7222222 and both remarks arrive, so a repeat is judged
  // per speaker and not across the channel.
  ASSERT_EQ(0, Say(vasya, tv, kTea, 7222222, Win("привет, bot! & + % # = <b>жирно</b>")));
  const std::string line = Win("(12:34:56) [Вася Пупкин] привет, bot! &amp; + % # = &lt;b&gt;жирно&lt;/b&gt;");
  EXPECT_EQ(Lines{line}, rb.sink->WaitFor(1));
  EXPECT_EQ(Lines{line}, rv.sink->WaitFor(1));

  // The addressee's name itself contains a space, so the server can't take the first word after
  // /msg as the whole name.
  ASSERT_EQ(0, Say(bot, tb, kTea, 7222222, Win("/msg Вася Пупкин только тебе")));
  ASSERT_EQ(0, Say(bot, tb, kTea, 7222223, Win("/me кивает")));
  EXPECT_EQ((Lines{line, Win(">(12:34:56) [bot] только тебе"), Win("(12:34:56) [bot] <i>кивает</i>")}),
            rv.sink->WaitFor(3));
  // The sender sees the private line too, with the same ">" mark as the addressee.
  EXPECT_EQ((Lines{line, Win(">(12:34:56) [bot] только тебе"), Win("(12:34:56) [bot] <i>кивает</i>")}),
            rb.sink->WaitFor(3));
  // The private remark was sent before the /me one. Once the third reader holds the /me line, a
  // leaked private line would already stand in front of it.
  EXPECT_EQ((Lines{line, Win("(12:34:56) [bot] <i>кивает</i>")}), rt.sink->WaitFor(2));

  ASSERT_EQ(0, Leave(vasya, tv, kTea));
  // The sink records the end of a stream as one more entry, here the fourth after three chat
  // lines.
  EXPECT_EQ("Disconnect!", rv.sink->WaitFor(4).back());
  // The stream is taken off the channel on the server's side in its own time, so the count is
  // waited for and not read once.
  EXPECT_TRUE(WaitUntil([&] { return server->Core().StreamCount(kTea) == 2; }));
  // The leave notice is for browsers: the client's reader sees no line.
  ASSERT_EQ(0, Say(bot, tb, kTea, 7222224, "still here"));
  EXPECT_EQ("(12:34:56) [bot] still here", rt.sink->WaitFor(3).back());
  // Three lines are the first remark, the /me and this last one. A leave notice taken for a chat
  // line would make four.
  EXPECT_EQ(3u, rt.sink->Lines().size());
}

TEST_F(ChatdTest, RepeatedReqnumIsIgnored) {
  const std::string ta = Login("a", "1"), tb = Login("b", "2");
  Reader rb = Open("b", tb, kTea), ra = Open("a", ta, kTea);
  ASSERT_EQ(0, Say("a", ta, kTea, 7222222, "first"));
  // A repeat is answered as a success, so the client has no reason to send it again, but its text
  // is dropped even though it differs from the first.
  ASSERT_EQ(0, Say("a", ta, kTea, 7222222, "repeated"));
  ASSERT_EQ(0, Say("a", ta, kTea, 7222223, "second"));
  EXPECT_EQ((Lines{"(12:34:56) [a] first", "(12:34:56) [a] second"}), rb.sink->WaitFor(2));
}

TEST_F(ChatdTest, WrongTicketGetsAnErrorAndChangesNothing) {
  const std::string ta = Login("a", "1"), tb = Login("b", "2");
  Reader rb = Open("b", tb, kTea);
  std::string body;
  // The ticket is genuine but belongs to b, so a check that the ticket merely exists would let
  // this through.
  const std::string pframe = "/pframe?username=a&ticket=" + tb + "&channel=" + KoiEscaped(kTea) + "&chpwd=";
  EXPECT_EQ(403, Get(pframe, &body));
  EXPECT_NE(std::string::npos, body.find(Win("Неверный билет")));
  const std::string koiTea = KoiEscaped(kTea);
  EXPECT_EQ(403, Get("/newmsg_t?action0=200&username=a&ticket=forged&channel=" + koiTea +
                     "&chpwd=&reqnum=1&msgtext=x&action=200&msgtext0=", &body));
  EXPECT_EQ(403, Get("/newmsg_t?action0=200&username=a&channel=" + koiTea + "&reqnum=1&msgtext=x"));
  EXPECT_EQ(403, Get("/leave?username=b&ticket=" + ta + "&channel=" + koiTea));
  // The refused leave named b, whose stream must still be counted.
  EXPECT_EQ(1u, server->Core().StreamCount(kTea));
  // A login that is not in the channel may not post there.
  EXPECT_EQ(403, Get("/newmsg_t?action0=200&username=a&ticket=" + ta + "&channel=" + koiTea +
                     "&chpwd=&reqnum=1&msgtext=x&action=200&msgtext0=", &body));
  EXPECT_NE(std::string::npos, body.find(Win("Вы не на этом канале."))) << body;
  // The client's reader reads an error page like any other and ends.
  auto sink = std::make_shared<CRecordingSink>();
  auto bad = CStreamReader::Start(ComposeStreamUrl(host, "b", "forged", kTea), CurlHttpFactory(), sink);
  EXPECT_EQ(Lines{"Disconnect!"}, sink->WaitFor(1));

  Reader ra = Open("a", ta, kTea);
  // Number 1 was already sent in refused requests, one of them with this same ticket. A refused
  // remark must not use up its number, or this one would be dropped as a repeat.
  ASSERT_EQ(0, Say("a", ta, kTea, 1, "only this one"));
  EXPECT_EQ(Lines{"(12:34:56) [a] only this one"}, rb.sink->WaitFor(1));
}

TEST_F(ChatdTest, RemarkLengthAndRateLimitsAnswerClearly) {
  ChatServerOptions options;
  // The time is captured by value, so the rate limit's window never moves on and the result
  // doesn't depend on how fast the test runs.
  const auto frozen = std::chrono::steady_clock::now();
  options.core.now = [frozen] { return frozen; };  // every remark in the same second
  StartServer(options);
  // Taken from the default limits, so the counts below follow if the default changes.
  const int limit = static_cast<int>(ChatLimits{}.remarksPerSecond);
  const std::string ta = Login("a", "1");
  Reader ra = Open("a", ta, kTea);
  const std::string koiTea = KoiEscaped(kTea);
  auto sayUrl = [&](int reqnum, const std::string& remark) {
    return "/newmsg_t?action0=200&username=a&ticket=" + ta + "&channel=" + koiTea +
           "&chpwd=&reqnum=" + std::to_string(reqnum) + "&msgtext=" + KoiEscaped(remark) +
           "&action=200&msgtext0=";
  };
  std::string body;
  // The longest remark allowed is 1000 characters: 1001 is refused, and the next request with
  // exactly 1000 passes.
  EXPECT_EQ(413, Get(sayUrl(1, std::string(1001, 'x')), &body));
  EXPECT_NE(std::string::npos, body.find(Win("Слишком длинное")));
  EXPECT_EQ(200, Get(sayUrl(2, std::string(1000, 'x'))));
  // The 1000-character remark was the first of this second, so limit - 1 more fit. With a limit of
  // 5, numbers 3 to 6 pass and number 7 is refused. The 1001-character one must not have counted,
  // or number 6 would fail.
  for (int i = 3; i < 2 + limit; ++i) EXPECT_EQ(200, Get(sayUrl(i, "quick")));
  EXPECT_EQ(429, Get(sayUrl(2 + limit, "one too many"), &body));
  EXPECT_NE(std::string::npos, body.find(Win("Слишком много")));
  // Form-encoded, a remark of some thousands of characters makes a request
  // line longer than the server reads at all; it is still told why.
  EXPECT_EQ(414, Get(sayUrl(3 + limit, std::string(9000, 'x')), &body));
  EXPECT_NE(std::string::npos, body.find(Win("сообщение слишком длинное"))) << body;
  // The request line was never read, so the log entry has no path or user to show.
  EXPECT_EQ("request not read -> 414", LogLines().back());
}

TEST_F(ChatdTest, StreamsPerUserAndInAllAreLimited) {
  ChatServerOptions options;
  options.core.limits.maxStreamsPerUser = 2;
  options.core.limits.maxStreams = 3;
  StartServer(options);
  const std::string ta = Login("a", "1"), tb = Login("b", "2");
  // Streams in different channels count together towards the user's limit.
  Reader a1 = Open("a", ta, kTea), a2 = Open("a", ta, Win("Общий"));
  std::string body;
  // Two streams are open of the three allowed in all, so only a's own limit of two can refuse this
  // one.
  EXPECT_EQ(503, Get("/pframe?username=a&ticket=" + ta + "&channel=" + KoiEscaped(kTea) + "&chpwd=", &body));
  EXPECT_NE(std::string::npos, body.find(Win("Слишком много ваших")));
  Reader b1 = Open("b", tb, kTea);
  // Here b has one stream of its two, but a1, a2 and b1 fill all three places, so the reason given
  // is the other one.
  EXPECT_EQ(503, Get("/pframe?username=b&ticket=" + tb + "&channel=" + KoiEscaped(kTea) + "&chpwd=", &body));
  EXPECT_NE(std::string::npos, body.find(Win("нет мест")));
  ASSERT_EQ(0, Leave("a", ta, kTea));
  EXPECT_EQ("Disconnect!", a1.sink->WaitFor(1).back());
  // The place is free only once the server has dropped a's stream; opening b2 earlier could still
  // be refused.
  EXPECT_TRUE(WaitUntil([&] { return server->Core().StreamCount() == 2; }));
  Reader b2 = Open("b", tb, Win("Общий"));
  EXPECT_EQ(3u, server->Core().StreamCount());
}

// A raw connection that asks for a stream and reads it only when told to.
class RawReader {
 public:
  RawReader(int port, const std::string& target, const std::string& headers = "") {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer, set before connecting so that it bounds the window from the start,
    // makes unread data back up to the server soon.
    int small = 4096;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    // Extra headers must each end in "\r\n", because the "\r\n" added after them is the blank line
    // that closes the head.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
    EXPECT_EQ(static_cast<ssize_t>(request.size()), ::send(m_fd, request.data(), request.size(), 0));
  }
  ~RawReader() { ::close(m_fd); }

  // Reads until what has arrived holds want, for at most 5 s.
  std::string ReadUntil(const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The search covers everything received since the connection opened, so text that came during
    // an earlier call is found at once without waiting.
    while (m_got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{m_fd, POLLIN, 0};
      // Waiting in steps of 100 ms lets the loop look at its deadline even when nothing arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      m_got.append(buf, static_cast<std::size_t>(n));
    }
    // Returns head and body together, and also on timeout or a closed connection, so the caller
    // has to check that want is really there.
    return m_got;
  }

 private:
  int m_fd;
  // Kept between calls; a stream's ending can thus be looked for long after its beginning was
  // read.
  std::string m_got;
};

// Values sent as raw bytes, unescaped, as a client that leaves the login,
// ticket and channel as they are puts them on the wire: Windows-1251 in the
// login and stream requests, KOI8-R in say and leave.
TEST_F(ChatdTest, UnescapedValuesInTheirCharacterSetsStillWork) {
  const std::string nick = Win("Вася"), channel = Win("Общий");
  std::string koiNick = nick, koiChannel = channel;
  WinToKoi(koiNick);
  WinToKoi(koiChannel);
  std::string page = RawReader(server->Port(), "/?username=" + nick + "&passwd=" + Win("пароль"))
                         .ReadUntil("</html>");
  // The conversion runs over the HTTP head as well, which is harmless since ASCII is the same in
  // both character sets.
  KoiToWin(page);
  const std::size_t t = page.find("ticket=");
  ASSERT_NE(std::string::npos, t) << page;
  // "ticket=" is 7 characters long and the value runs to the next single quote. With t at 100 and
  // the quote at 139, the value starts at 107 and has 139 - 100 - 7 = 32 characters.
  const std::string ticket = page.substr(t + 7, page.find('\'', t + 10) - t - 7);
  ASSERT_EQ(nick, server->Core().NickOfTicket(ticket).value_or(""));

  const std::string tb = Login("b", "2");
  Reader rb = Open("b", tb, channel);
  RawReader stream(server->Port(), "/pframe?username=" + nick + "&ticket=" + ticket +
                                       "&channel=" + FormUrlEncode(channel) + "&chpwd=");
  // The remark below is accepted only from a login that is in the channel, so the raw stream must
  // be registered first.
  ASSERT_TRUE(WaitUntil([&] { return server->Core().StreamCount(channel) == 2; }));
  // The raw answer is in KOI8-R, so the expected text is converted instead of the page.
  std::string accepted = Win("Сообщение принято");
  WinToKoi(accepted);
  EXPECT_NE(std::string::npos,
            RawReader(server->Port(), "/newmsg_t?action0=200&username=" + koiNick + "&ticket=" +
                                          ticket + "&channel=" + koiChannel + "&chpwd=&reqnum=1&msgtext=" +
                                          FormUrlEncode(Win("сырые байты")) + "&action=200&msgtext0=")
                .ReadUntil(accepted)
                .find(accepted));
  EXPECT_EQ(Lines{Win("(12:34:56) [Вася] сырые байты")}, rb.sink->WaitFor(1));
  // Reading to the end of the answer keeps the connection open until the leave has been dealt
  // with.
  RawReader(server->Port(), "/leave?username=" + koiNick + "&ticket=" + ticket + "&channel=" + koiChannel)
      .ReadUntil("</html>");
  EXPECT_TRUE(WaitUntil([&] { return server->Core().StreamCount(channel) == 1; }));
  EXPECT_NE(std::string::npos, stream.ReadUntil("</html>").find("</body></html>"));
}

// The status line and headers each kind of answer has on the wire.
TEST_F(ChatdTest, AnswersKeepTheirHeadsOnTheWire) {
  const std::string ta = Login("a", "1");
  const std::string html = "Content-Type: text/html; charset=koi8-r\r\n";
  const std::string keepAlive = "Keep-Alive: timeout=2, max=5\r\n";
  static const struct {
    // An empty connection means that no Connection header is expected. The stream flag marks the
    // answer that has no end to wait for and carries no Content-Length.
    std::string target, headers, status, connection;
    bool keepAlive, stream;
  } kCases[] = {
      {"/", "", "200 OK", "", true, false},
      {"/", "Connection: close\r\n", "200 OK", "Connection: close\r\n", false, false},
      {"/nowhere", "", "404 Not Found", "", true, false},
      {"/newmsg_t?username=a&ticket=forged", "", "403 Forbidden", "", true, false},
      {"/pframe?username=a&ticket=" + ta + "&channel=" + KoiEscaped(kTea) + "&chpwd=", "", "200 OK",
       "Connection: close\r\n", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    RawReader raw(server->Port(), c.target, c.headers);
    // An ordinary page is read to its very last byte, because its length is computed from what
    // arrived; a stream is read only as far as its head.
    const std::string got = raw.ReadUntil(c.stream ? "\r\n\r\n" : "</html>\n");
    const std::size_t end = got.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, end);
    // The 4 is the "\r\n\r\n" between head and body. With 500 bytes received and the head ending
    // at 180, the header must say 316.
    const std::string length =
        c.stream ? "" : "Content-Length: " + std::to_string(got.size() - end - 4) + "\r\n";
    // The whole head is compared, so the order of the headers counts too; end + 2 keeps the line
    // break of the last one.
    EXPECT_EQ("HTTP/1.1 " + c.status + "\r\n" + c.connection + length + html + (c.keepAlive ? keepAlive : ""),
              got.substr(0, end + 2));
  }
}

TEST_F(ChatdTest, SlowReaderLosesItsStreamWithoutHoldingUpTheChannel) {
  ChatServerOptions options;
  // Small socket buffers leave little room outside the server's own queue, so 32 KiB of unread
  // remarks is soon reached. The two rate limits below are raised so that they don't stop the
  // poster first.
  options.core.limits.queueLimitBytes = 32 * 1024;
  options.core.limits.remarksPerSecond = 10000;
  options.core.limits.channelBudget.bytesPerSecond = 1 << 30;
  options.sendBufferBytes = 4096;
  options.streamSendBufferBytes = 4096;
  options.writeTimeout = std::chrono::seconds(1);
  StartServer(options);
  const std::string ts = Login("slow", "1"), tf = Login("fast", "2"), tp = Login("poster", "3");
  Reader fast = Open("fast", tf, kTea);
  {
    // The poster's own stream would be one more slow reader; having just
    // left, it may still post.
    Reader poster = Open("poster", tp, kTea);
    ASSERT_EQ(0, Leave("poster", tp, kTea));
    // Without this wait the count of 2 expected below could be met by the poster's stream in place
    // of the silent one.
    ASSERT_TRUE(WaitUntil([&] { return server->Core().StreamCount(kTea) == 1; }));
  }
  auto silent = std::make_unique<RawReader>(
      server->Port(), "/pframe?username=slow&ticket=" + ts + "&channel=" + KoiEscaped(kTea) + "&chpwd=");
  ASSERT_TRUE(WaitUntil([&] { return server->Core().StreamCount(kTea) == 2; }));

  // Each remark reaches the fast reader while the silent one's queue fills.
  const int kRemarks = 120;
  // 120 remarks of over 900 characters come to more than 108000 bytes, well past the 32768-byte
  // queue and the small buffers.
  for (int i = 0; i < kRemarks; ++i) {
    ASSERT_EQ(0, Say("poster", tp, kTea, i, std::to_string(i) + " " + std::string(900, 'x')));
    // Waiting after each remark shows at once if the silent reader holds up the others, and keeps
    // the fast reader's own queue short.
    ASSERT_EQ(static_cast<std::size_t>(i + 1), fast.sink->WaitFor(i + 1).size());
  }
  // The 24 characters cover the time, the name and the number 119 with its space, leaving out the
  // filler.
  EXPECT_EQ("(12:34:56) [poster] 119 ", fast.sink->Lines().back().substr(0, 24));
  // The silent connection is still open here, so it is the server that ended the stream.
  EXPECT_TRUE(WaitUntil([&] { return server->Core().StreamCount(kTea) == 1; }));
  silent.reset();
}

TEST_F(ChatdTest, ReaderThatWentAwayIsNoticedAndLeaves) {
  ChatServerOptions options;
  // No remark is posted in this test, so a short heartbeat gives the server something to write to
  // the closed connection soon.
  options.heartbeat = std::chrono::milliseconds(20);
  StartServer(options);
  const std::string ta = Login("a", "1"), tb = Login("b", "2");
  Reader rb = Open("b", tb, kTea);
  {
    RawReader gone(server->Port(), "/pframe?username=a&ticket=" + ta + "&channel=" + KoiEscaped(kTea) + "&chpwd=");
    // The stream has to be counted before it is closed, or the wait for 1 below could succeed
    // before it ever joined.
    ASSERT_TRUE(WaitUntil([&] { return server->Core().StreamCount(kTea) == 2; }));
  }
  EXPECT_TRUE(WaitUntil([&] { return server->Core().StreamCount(kTea) == 1; }));
}

// A browser accepts gzip; a compressed stream would sit in the compressor.
TEST_F(ChatdTest, StreamIsNeverCompressed) {
  const std::string ta = Login("a", "1");
  RawReader reader(server->Port(),
                   "/pframe?username=a&ticket=" + ta + "&channel=" + KoiEscaped(kTea) + "&chpwd=",
                   "Accept-Encoding: gzip, deflate, br\r\n");
  std::string welcome = Win("Вы на канале");
  WinToKoi(welcome);
  const std::string got = reader.ReadUntil(welcome);
  EXPECT_NE(std::string::npos, got.find(welcome)) << got.substr(0, 300);
  EXPECT_EQ(std::string::npos, got.find("Content-Encoding"));
}

// The client ends its stream on a piece of 20024 bytes or more: remarks of
// 900 characters posted as fast as the channel takes them must still reach
// it whole, the first burst after a quiet moment included.
TEST_F(ChatdTest, BurstReachesTheClientWithoutEndingItsStream) {
  ChatServerOptions options;
  // Lifts the poster's own limit, so that a 429 here comes from the channel's budget.
  options.core.limits.remarksPerSecond = 10000;
  StartServer(options);
  const std::string tr = Login("reader", "1"), tp = Login("poster", "2");
  Reader r = Open("reader", tr, kTea), poster = Open("poster", tp, kTea);
  const int kRemarks = 120;
  int refused = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The counter moves on only after a 200, so a refused remark is sent again with the same number
  // and text until it is taken.
  for (int i = 0; i < kRemarks && std::chrono::steady_clock::now() < end;) {
    const int status = Get("/newmsg_t?action0=200&username=poster&ticket=" + tp + "&channel=" + KoiEscaped(kTea) +
                           "&chpwd=&reqnum=" + std::to_string(i) + "&msgtext=" +
                           KoiEscaped(std::to_string(i) + " " + std::string(900, 'x')) + "&action=200&msgtext0=");
    ASSERT_TRUE(status == 200 || status == 429) << status;
    if (status == 200) {
      ++i;
    } else {
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const Lines got = r.sink->WaitFor(kRemarks);
  ASSERT_EQ(static_cast<std::size_t>(kRemarks), got.size());
  // All 120 entries must be remarks; an ended stream would have left its mark as the last one.
  EXPECT_NE("Disconnect!", got.back());
  EXPECT_GT(refused, 0);  // the channel's budget set the pace
}

TEST_F(ChatdTest, StopEndsEveryStreamCleanly) {
  const std::string ta = Login("a", "1");
  Reader r1 = Open("a", ta, kTea);
  std::string body;
  bool complete = false;
  // This request returns only when the stream ends, so it needs its own thread. The thread writes
  // complete and body, which may be read only after the join.
  std::thread plain([&] {
    httplib::Client client("127.0.0.1", server->Port());
    auto res = client.Get(("/pframe?username=a&ticket=" + ta + "&channel=" + KoiEscaped(Win("Общий")) +
                           "&chpwd=").c_str());
    complete = res && res->status == 200;
    if (res) body = res->body;
  });
  // Both streams must be open before the stop, or there would be nothing for it to end.
  ASSERT_TRUE(WaitUntil([&] { return server->Core().StreamCount() == 2; }));
  server->Stop();
  plain.join();
  EXPECT_EQ(Lines{"Disconnect!"}, r1.sink->WaitFor(1));
  EXPECT_TRUE(complete);
  KoiToWin(body);
  EXPECT_NE(std::string::npos, body.find(Win("Сервер остановлен")));
  // "</body></html>" and the line break make 15 characters, so nothing follows the closing tags.
  EXPECT_EQ("</body></html>\n", body.substr(body.size() - 15));
}

TEST_F(ChatdTest, LogHasALinePerRequestAndNoSecrets) {
  const std::string ta = Login(Win("Вася"), "TopSecret");
  Reader r = Open(Win("Вася"), ta, kTea);
  ASSERT_EQ(0, Say(Win("Вася"), ta, kTea, 1, "hi"));
  ASSERT_EQ(0, Leave(Win("Вася"), ta, kTea));
  // Waits for the remark and the end mark, so the stream is over before the log is read.
  r.sink->WaitFor(2);
  Get("/nowhere");
  const Lines log = LogLines();
  // The five are login, stream, say, leave and the unknown page. The remark stands at index 2, so
  // the stream's line is written when it opens and not when it ends.
  ASSERT_EQ(5u, log.size());
  for (const auto& line : log) {
    EXPECT_EQ(std::string::npos, line.find("TopSecret")) << line;
    EXPECT_EQ(std::string::npos, line.find(ta)) << line;
  }
  // The expected text is not passed through Win(): the log is in the source file's own encoding,
  // whichever character set the request used.
  EXPECT_NE(std::string::npos, log[0].find("user=Вася")) << log[0];
  EXPECT_NE(std::string::npos, log[2].find("/newmsg_t user=Вася channel=Чай и плюшки")) << log[2];
  EXPECT_NE(std::string::npos, log[4].find("404")) << log[4];
}

TEST_F(ChatdTest, BrowserPagesSpeakTheClientsQueries) {
  std::string body;
  ASSERT_EQ(200, Get("/", &body));
  EXPECT_NE(std::string::npos, body.find("accept-charset=\"windows-1251\""));
  const std::string nick = Win("Вася Пупкин");
  const std::string ticket = Login(nick, "1");
  std::string koiTea = kTea;
  WinToKoi(koiTea);
  ASSERT_EQ(200, Get("/chat?ticket=" + ticket + "&channel=" + PercentEscape(koiTea), &body));
  // The page's script makes the stream and leave requests exactly as the
  // client composes them.
  const std::string stream = ComposeStreamUrl(host, nick, ticket, kTea);
  // Only the part after "?" is compared, in its double quotes, so the script must hold the whole
  // query with nothing added at either end.
  EXPECT_NE(std::string::npos, body.find("\"" + stream.substr(stream.find('?') + 1) + "\""));
  const std::string leave = ComposeLeaveUrl(host, nick, ticket, kTea);
  EXPECT_NE(std::string::npos, body.find("\"" + leave.substr(leave.find('?') + 1) + "\""));
  EXPECT_NE(std::string::npos, body.find(HtmlEscape(nick)));
  EXPECT_EQ(403, Get("/chat?ticket=forged&channel=" + PercentEscape(koiTea)));
  // The ticket is good here, so the answer is about the unknown channel: 404, against 403 for a
  // forged ticket.
  EXPECT_EQ(404, Get("/chat?ticket=" + ticket + "&channel=nowhere"));
}

}  // namespace
