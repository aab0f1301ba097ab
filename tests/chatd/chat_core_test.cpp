#include <gtest/gtest.h>

#include <algorithm>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "server/message_extractor.h"
#include "tools/chatd/chat_core.h"
#include "tools/chatd/pages.h"

namespace {

using namespace std::chrono_literals;

const std::string kChannel = Win("Общий");
const std::string kOther = Win("Чай и плюшки");

// One login and its stream. The stream stays null for a login that opened none; such a Member may
// be passed to Say, which uses only nick and ticket, but not to Received or Lines.
struct Member {
  std::string nick, ticket;
  std::shared_ptr<CChatStream> stream;
};

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() { Make({}); }

  // Replaces the core, so tickets and streams taken from the former one are of no use afterwards.
  // Without users the first login of a nick sets its password; with a map only the listed accounts
  // get in.
  void Make(ChatLimits limits, std::optional<std::map<std::string, std::string>> users = {}) {
    ChatCoreConfig config;
    config.channels = {kChannel, kOther};
    config.users = std::move(users);
    config.limits = limits;
    config.now = [this] { return m_now; };
    config.timeField = [] { return TimeField(12, 34, 56); };
    core = std::make_unique<CChatCore>(config);
  }

  // Uses one password for every nick, so a repeated call for a nick logs it in again and yields a
  // further ticket.
  std::string Ticket(const std::string& nick) {
    const auto result = core->Login(nick, "pw");
    EXPECT_EQ(ChatStatus::kOk, result.status) << nick;
    return result.ticket;
  }

  Member Join(const std::string& nick, const std::string& channel = kChannel) {
    Member m{nick, Ticket(nick), nullptr};
    auto opened = core->OpenStream(nick, m.ticket, channel);
    EXPECT_EQ(ChatStatus::kOk, opened.status);
    m.stream = opened.stream;
    return m;
  }

  // Posts to kChannel whatever channel the member joined, which lets a test post from outside. The
  // status is returned unchecked because refusals are tested too; an empty reqnum switches the
  // duplicate check off.
  ChatStatus Say(const Member& m, const std::string& text, const std::string& reqnum = "") {
    return core->Post(m.nick, m.ticket, kChannel, reqnum, text);
  }

  // What has reached the member's stream since the last look, as the chat
  // client reads it (Windows-1251).
  std::string Received(const Member& m) {
    // The zero wait returns at once, with empty data when nothing is queued, so "" proves that
    // nothing was sent.
    std::string text = m.stream->Wait(0ms).data;
    KoiToWin(text);
    return text;
  }
  // Drains the stream as Received does, but keeps only chat lines: join and leave notices are lost
  // here, so a test that checks a notice must call Received.
  std::vector<std::string> Lines(const Member& m) { return CMessageExtractor::Scan(Received(m)); }

  void Advance(std::chrono::milliseconds d) { m_now += d; }

  std::unique_ptr<CChatCore> core;

 private:
  std::chrono::steady_clock::time_point m_now{};
};

using LineList = std::vector<std::string>;

TEST_F(CoreTest, FirstLoginSetsThePassword) {
  EXPECT_EQ(ChatStatus::kOk, core->Login(Win("Вася"), "one").status);
  EXPECT_EQ(ChatStatus::kOk, core->Login(Win("Вася"), "one").status);
  EXPECT_EQ(ChatStatus::kAuthFailed, core->Login(Win("Вася"), "two").status);
  EXPECT_EQ(ChatStatus::kOk, core->Login(Win("Петя"), "").status);
  // Refused as nicks: an empty one, one with quotation marks that KOI8-R cannot carry, one with a
  // line break, and one of 31 characters.
  for (const std::string& bad : {std::string(), Win("«Вася»"), std::string("a\nb"), std::string(31, 'x')}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ChatStatus::kAuthFailed, core->Login(bad, "x").status);
  }
  const std::string a = core->Login("t", "x").ticket, b = core->Login("t", "x").ticket;
  EXPECT_NE(a, b);
  for (const auto& t : {a, b}) {
    EXPECT_EQ(32u, t.size());
    EXPECT_EQ(std::string::npos, t.find_first_not_of("0123456789abcdef"));
  }
}

TEST_F(CoreTest, UsersListDecidesWhoMayLogIn) {
  Make({}, std::map<std::string, std::string>{{"bot", "secret"}, {Win("Вася"), Win("пароль")}});
  EXPECT_EQ(ChatStatus::kOk, core->Login("bot", "secret").status);
  EXPECT_EQ(ChatStatus::kOk, core->Login(Win("Вася"), Win("пароль")).status);
  EXPECT_EQ(ChatStatus::kAuthFailed, core->Login("bot", "Secret").status);
  EXPECT_EQ(ChatStatus::kAuthFailed, core->Login("stranger", "secret").status);
}

TEST_F(CoreTest, PublicReachesEveryoneAndPrivateOnlyTheTwo) {
  Member a = Join("a"), b = Join(Win("Петя Иванов")), c = Join("c");
  // Without this the notices would still be queued when the test expects an exact "".
  Received(a), Received(b), Received(c);  // the join notices
  ASSERT_EQ(ChatStatus::kOk, Say(a, "hi <all>"));
  for (const Member* m : {&a, &b, &c}) EXPECT_EQ(LineList{"(12:34:56) [a] hi &lt;all&gt;"}, Lines(*m));

  // The nick itself holds a space, so cutting the recipient at the first blank would look for
  // "Петя" and take "Иванов" into the text.
  ASSERT_EQ(ChatStatus::kOk, Say(a, Win("/msg Петя Иванов тсс, секрет")));
  EXPECT_EQ(LineList{Win(">(12:34:56) [a] тсс, секрет")}, Lines(b));
  EXPECT_EQ(LineList{Win(">(12:34:56) [a] тсс, секрет")}, Lines(a));
  EXPECT_EQ("", Received(c));

  for (const char* empty : {"/msg c", "/msg c "}) {
    EXPECT_EQ(ChatStatus::kEmpty, Say(a, empty)) << empty;
  }
  EXPECT_EQ("", Received(c));
  EXPECT_EQ("", Received(a));

  // The sender alone is told, by a notice that names the missing nick but does not scan as a chat
  // line.
  EXPECT_EQ(ChatStatus::kNoSuchNick, Say(a, "/msg nobody hello"));
  const std::string notice = Received(a);
  EXPECT_NE(std::string::npos, notice.find("nobody")) << notice;
  EXPECT_TRUE(CMessageExtractor::Scan(notice).empty());
  EXPECT_EQ("", Received(b));

  ASSERT_EQ(ChatStatus::kOk, Say(c, "/me waves"));
  EXPECT_EQ(LineList{"(12:34:56) [c] <i>waves</i>"}, Lines(a));
  // CR and LF each become one space, hence two spaces in the expected line; a remark cannot break
  // into two lines.
  ASSERT_EQ(ChatStatus::kOk, Say(c, "two\r\nlines"));
  EXPECT_EQ(LineList{"(12:34:56) [c] two  lines"}, Lines(a));
  EXPECT_EQ(ChatStatus::kEmpty, Say(c, ""));
}

TEST_F(CoreTest, EveryRequestNeedsTheLoginsOwnTicket) {
  Member a = Join("a"), b = Join("b");
  Received(a);
  // A valid ticket, but issued to b: the ticket must belong to the nick given with it.
  const std::string otherTicket = b.ticket;
  for (const std::string& ticket : {std::string(), std::string("forged"), otherTicket}) {
    SCOPED_TRACE(ticket);
    EXPECT_EQ(ChatStatus::kBadTicket, core->Post("a", ticket, kChannel, "", "x"));
    EXPECT_EQ(ChatStatus::kBadTicket, core->OpenStream("a", ticket, kChannel).status);
    EXPECT_EQ(ChatStatus::kBadTicket, core->Leave("a", ticket, kChannel));
  }
  EXPECT_EQ("", Received(a));
  // The refused Leave calls closed nothing.
  EXPECT_EQ(2u, core->StreamCount());
  EXPECT_EQ(ChatStatus::kNoChannel, core->Post("a", a.ticket, "nowhere", "", "x"));
  EXPECT_EQ(ChatStatus::kNoChannel, core->OpenStream("a", a.ticket, "nowhere").status);
}

TEST_F(CoreTest, NoAddressLocksOthersOutOfTheAccountTable) {
  ChatLimits limits;
  limits.maxAccounts = 5;
  limits.accountsPerAddressPerMinute = 3;
  limits.accountIdle = 10min;
  Make(limits);
  auto login = [&](const std::string& nick, const std::string& from) { return core->Login(nick, "pw", from).status; };
  const std::string a2 = core->Login("a2", "pw", "10.0.0.1").ticket;
  for (const char* nick : {"a1", "a3"}) EXPECT_EQ(ChatStatus::kOk, login(nick, "10.0.0.1"));
  EXPECT_EQ(ChatStatus::kTooManyAccounts, login("a4", "10.0.0.1"));
  Advance(30s);
  EXPECT_EQ(ChatStatus::kOk, login("a1", "10.0.0.1"));  // an account it has is no new one
  Advance(30s);
  EXPECT_EQ(ChatStatus::kOk, login("a4", "10.0.0.1"));
  // The table is full now; each newcomer takes the place of the account
  // unused longest that has no stream.
  const Member keeper = Join("keeper");
  EXPECT_EQ(ChatStatus::kOk, login("b1", "10.0.0.2"));
  EXPECT_EQ(ChatStatus::kOk, login("b2", "10.0.0.2"));
  EXPECT_FALSE(core->NickOfTicket(a2));
  EXPECT_EQ(ChatStatus::kOk, core->Login("a2", "another", "10.0.0.3").status);  // its name is free
  EXPECT_EQ(ChatStatus::kOk, Say(keeper, "still here"));
  // Idle accounts end with their tickets; one with a stream stays.
  const std::string ticket = core->Login("b1", "pw").ticket;
  Advance(10min);
  EXPECT_EQ(ChatStatus::kOk, core->Login("b2", "another", "10.0.0.4").status);  // b2 ended: its name is free
  EXPECT_EQ(ChatStatus::kOk, login("c1", "10.0.0.4"));
  EXPECT_FALSE(core->NickOfTicket(ticket));
  EXPECT_EQ(ChatStatus::kOk, Say(keeper, "still here"));
}

TEST_F(CoreTest, AnIpv6NetworkIsOneAddressForTheCaps) {
  ChatLimits limits;
  limits.accountsPerAddressPerMinute = 2;
  limits.maxStreamsPerAddress = 2;
  Make(limits);
  auto login = [&](const std::string& nick, const std::string& from) { return core->Login(nick, "pw", from); };
  // Two addresses of one /64 make its share of accounts; a third one of it
  // is refused, another /64 is not.
  const std::string t1 = login("v1", "2001:db8:1:2::1").ticket;
  const std::string t2 = login("v2", "2001:db8:1:2:8000::2").ticket;
  EXPECT_EQ(ChatStatus::kTooManyAccounts, login("v3", "2001:db8:1:2:ffff::3").status);
  EXPECT_EQ(ChatStatus::kOk, login("w1", "2001:db8:1:3::1").status);
  // An IPv4 client is the same client seen through a mapped address.
  EXPECT_EQ(ChatStatus::kOk, login("m1", "::ffff:10.0.0.9").status);
  EXPECT_EQ(ChatStatus::kOk, login("m2", "10.0.0.9").status);
  EXPECT_EQ(ChatStatus::kTooManyAccounts, login("m3", "::ffff:10.0.0.9").status);
  EXPECT_EQ(ChatStatus::kOk, login("m4", "10.0.0.10").status);
  // Streams likewise.
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("v1", t1, kChannel, "2001:db8:1:2::1").status);
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("v2", t2, kOther, "2001:db8:1:2::2").status);
  EXPECT_EQ(ChatStatus::kTooManyAddressStreams, core->OpenStream("v1", t1, kOther, "2001:db8:1:2::abcd").status);
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("v1", t1, kOther, "2001:db8:1:3::1").status);
}

TEST_F(CoreTest, UsersListAccountsNeitherCapNorExpire) {
  std::map<std::string, std::string> users;
  for (int i = 0; i < 5; ++i) users["u" + std::to_string(i)] = "pw";
  ChatLimits limits;
  limits.maxAccounts = 2;
  limits.accountsPerAddressPerMinute = 1;
  limits.accountIdle = 1min;
  Make(limits, users);
  std::vector<std::string> tickets;
  for (const auto& [nick, password] : users) {
    tickets.push_back(core->Login(nick, password, "10.0.0.1").ticket);
    EXPECT_TRUE(core->NickOfTicket(tickets.back())) << nick;
  }
  Advance(1h);
  core->Login("u0", "pw", "10.0.0.1");
  for (const std::string& t : tickets) EXPECT_TRUE(core->NickOfTicket(t));
}

TEST_F(CoreTest, OldTicketsLapse) {
  ChatLimits limits;
  limits.ticketsPerUser = 2;
  Make(limits);
  const std::string first = Ticket("a");
  Ticket("a");
  EXPECT_TRUE(core->NickOfTicket(first));
  // With room for two tickets the third login pushes out the oldest, although it was looked up
  // just before.
  Ticket("a");
  EXPECT_FALSE(core->NickOfTicket(first));
}

TEST_F(CoreTest, RepeatedReqnumOfOneLoginIsIgnored) {
  Member a = Join("a");
  Received(a);
  EXPECT_EQ(ChatStatus::kOk, Say(a, "one", "7222222"));
  EXPECT_EQ(ChatStatus::kDuplicate, Say(a, "one again", "7222222"));
  EXPECT_EQ(ChatStatus::kOk, Say(a, "two", "7222223"));
  EXPECT_EQ(ChatStatus::kOk, Say(a, "no number"));
  EXPECT_EQ(ChatStatus::kOk, Say(a, "no number"));
  EXPECT_EQ((LineList{"(12:34:56) [a] one", "(12:34:56) [a] two", "(12:34:56) [a] no number",
                   "(12:34:56) [a] no number"}),
            Lines(a));
  // A new login of the same user starts its numbers afresh, as the client does.
  Member again{"a", Ticket("a"), nullptr};
  EXPECT_EQ(ChatStatus::kOk, Say(again, "after restart", "7222222"));
  // The client writes its numbers as %u; nothing else is taken, or kept.
  for (const std::string& bad : std::vector<std::string>{"-1", "+1", " 1", "1 ", "0x1", "4294967296", "00000000001",
                                                       "1e3", std::string(8000, '1')}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ChatStatus::kBadReqnum, Say(again, "x", bad));
  }
  EXPECT_EQ(ChatStatus::kOk, Say(again, "largest", "4294967295"));
  EXPECT_EQ(ChatStatus::kOk, Say(again, "zero", "0000000000"));
  EXPECT_EQ(ChatStatus::kDuplicate, Say(again, "zero again", "0"));
}

TEST_F(CoreTest, RemarkLengthAndRateAreLimited) {
  ChatLimits limits;
  limits.maxRemarkBytes = 10;
  limits.remarksPerSecond = 2;
  Make(limits);
  Member a = Join("a"), b = Join("b");
  // Refused remarks do not use up the rate: were this one counted, the remark "2" below would be
  // the third within a second.
  EXPECT_EQ(ChatStatus::kTooLong, Say(a, std::string(11, 'x')));
  EXPECT_EQ(ChatStatus::kOk, Say(a, std::string(10, 'x')));
  Advance(400ms);
  EXPECT_EQ(ChatStatus::kOk, Say(a, "2"));
  EXPECT_EQ(ChatStatus::kTooFast, Say(a, "3"));
  EXPECT_EQ(ChatStatus::kOk, Say(b, "other user"));
  Advance(600ms);  // the first remark is a second old now
  // The window now holds only "2", sent at 400 ms, so "4" is the second remark and "5" the third.
  // A remark exactly one second old no longer counts, nor does the refused "3".
  EXPECT_EQ(ChatStatus::kOk, Say(a, "4"));
  EXPECT_EQ(ChatStatus::kTooFast, Say(a, "5"));
}

// Twenty posters flood at their own limit while one talks at a human pace:
// the channel sends its readers no more than its rate, and every remark of
// the one who talks goes through.
TEST_F(CoreTest, ChannelRateHoldsAndFloodersDoNotStarveOthers) {
  Make({});
  const ChannelBudgetLimits budget = ChatLimits{}.channelBudget;
  Member talker = Join("talker"), reader = Join("reader");
  std::vector<Member> flooders;
  for (int i = 0; i < 20; ++i) flooders.push_back(Join("f" + std::to_string(i)));
  Received(reader);
  std::size_t sent = 0;
  int talked = 0;
  constexpr int kSteps = 200;  // 10 s in steps of 50 ms
  for (int step = 0; step < kSteps; ++step) {
    for (std::size_t i = 0; i < flooders.size(); ++i) {
      const Member& f = flooders[i];
      const ChatStatus status = Say(f, std::string(10 + (step + i) % 50, '"'));
      EXPECT_TRUE(status == ChatStatus::kOk || status == ChatStatus::kTooFast);
      Received(f);
    }
    if (step % 10 == 0) {
      EXPECT_EQ(ChatStatus::kOk, Say(talker, Win("как дела? ") + std::to_string(step))) << step;
      ++talked;
    }
    sent += Received(reader).size();
    Received(talker);
    Advance(50ms);
  }
  EXPECT_LE(sent, budget.bytesPerSecond * kSteps / 20 + budget.burstBytes);
  EXPECT_GT(sent, budget.bytesPerSecond * kSteps / 20 * 9 / 10);  // and the rate is used
  EXPECT_EQ(20, talked);
}

TEST_F(CoreTest, StreamsPerUserAndInAllAreLimited) {
  ChatLimits limits;
  limits.maxStreamsPerUser = 2;
  limits.maxStreams = 3;
  Make(limits);
  const std::string t = Ticket("a");
  // The returned stream is dropped at once yet goes on counting, since the core keeps its own hold
  // on it until the stream is left or ended.
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("a", t, kChannel).status);
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("a", t, kOther).status);
  EXPECT_EQ(ChatStatus::kTooManyUserStreams, core->OpenStream("a", t, kChannel).status);
  Join("b");
  // User c has no stream yet, so it is the total of 3 that refuses this one: two of a and one of
  // b.
  EXPECT_EQ(ChatStatus::kTooManyStreams, core->OpenStream("c", Ticket("c"), kChannel).status);
  EXPECT_EQ(ChatStatus::kOk, core->Leave("a", t, kOther));
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("c", Ticket("c"), kChannel).status);
}

TEST_F(CoreTest, StreamsFromOneAddressAreLimited) {
  ChatLimits limits;
  limits.maxStreamsPerAddress = 3;
  Make(limits);
  std::vector<std::shared_ptr<CChatStream>> held;
  for (int i = 0; i < 4; ++i) {
    const std::string nick = "n" + std::to_string(i);
    const auto opened = core->OpenStream(nick, Ticket(nick), i % 2 ? kChannel : kOther, "10.0.0.1");
    EXPECT_EQ(i < 3 ? ChatStatus::kOk : ChatStatus::kTooManyAddressStreams, opened.status) << i;
    if (opened.stream) held.push_back(opened.stream);
  }
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("other", Ticket("other"), kChannel, "10.0.0.2").status);
  core->StreamEnded(held.front());
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("n3", Ticket("n3"), kChannel, "10.0.0.1").status);
}

TEST_F(CoreTest, JoinsAndTheirNoticesAreLimitedPerUser) {
  ChatLimits limits;
  limits.joinsPerMinute = 3;
  Make(limits);
  Member watcher = Join("watcher");
  const std::string t = Ticket("a");
  for (int i = 0; i < 5; ++i) {
    const auto opened = core->OpenStream("a", t, kChannel);
    EXPECT_EQ(i < 3 ? ChatStatus::kOk : ChatStatus::kTooManyJoins, opened.status) << i;
    EXPECT_EQ(ChatStatus::kOk, core->Leave("a", t, kChannel));
    Advance(1s);
  }
  const std::string seen = Received(watcher);
  std::size_t notices = 0;
  for (std::size_t at = seen.find("a "); at != std::string::npos; at = seen.find("a ", at + 1)) ++notices;
  EXPECT_EQ(6u, notices);  // three joins, three leaves
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("b", Ticket("b"), kChannel).status);  // others are not held up
  Advance(57s);
  EXPECT_EQ(ChatStatus::kOk, core->OpenStream("a", t, kChannel).status);
}

TEST_F(CoreTest, LeaveEndsThatLoginsStreamAndTellsTheChannel) {
  Member a = Join("a"), b = Join("b");
  auto second = core->OpenStream("a", a.ticket, kOther);
  Member a2{"a", Ticket("a"), nullptr};  // the same user logged in elsewhere
  a2.stream = core->OpenStream("a", a2.ticket, kChannel).stream;
  Received(b);
  // Ends only the stream opened with this ticket in this channel; the same ticket's stream in
  // kOther and the other login's stream here stay open.
  ASSERT_EQ(ChatStatus::kOk, core->Leave("a", a.ticket, kChannel));
  const auto gone = a.stream->Wait(0ms);
  EXPECT_TRUE(gone.closed);
  EXPECT_NE(std::string::npos, gone.tail.find("</html>"));
  EXPECT_FALSE(a2.stream->Wait(0ms).closed);
  EXPECT_FALSE(second.stream->Wait(0ms).closed);
  EXPECT_EQ("", Received(b));  // a is still in the channel through a2
  ASSERT_EQ(ChatStatus::kOk, core->Leave("a", a2.ticket, kChannel));
  std::string notice = Received(b);
  EXPECT_NE(std::string::npos, notice.find(Win("a покидает канал"))) << notice;
  EXPECT_TRUE(CMessageExtractor::Scan(notice).empty());
  // What remains is a's stream in kOther and b's own.
  EXPECT_EQ(2u, core->StreamCount());

  // A reader that went away without leaving is gone from the channel too.
  core->StreamEnded(b.stream);
  EXPECT_EQ(0u, core->StreamCount(kChannel));
}

// Only a member posts: a stream open in the channel, or one that ended less
// than the grace window ago (a bot's delayed reply after it left).
TEST_F(CoreTest, OnlyMembersAndThoseJustGonePost) {
  ChatLimits limits;
  limits.memberGrace = 30s;
  Make(limits);
  Member watcher = Join("w");
  Member outsider{"o", Ticket("o"), nullptr};
  EXPECT_EQ(ChatStatus::kNotMember, Say(outsider, "hi"));
  // A private remark needs membership just as a public one does.
  EXPECT_EQ(ChatStatus::kNotMember, Say(outsider, "/msg w hi"));
  Member elsewhere = Join("e", kOther);
  EXPECT_EQ(ChatStatus::kNotMember, Say(elsewhere, "hi"));

  Member a = Join("a");
  Received(watcher);
  ASSERT_EQ(ChatStatus::kOk, Say(a, "joined"));
  ASSERT_EQ(ChatStatus::kOk, core->Leave("a", a.ticket, kChannel));
  Advance(29s);
  ASSERT_EQ(ChatStatus::kOk, Say(a, "late reply"));
  // Exactly 30 s after leaving, the window is over. The remark accepted at 29 s did not extend it.
  Advance(1s);
  EXPECT_EQ(ChatStatus::kNotMember, Say(a, "too late"));
  EXPECT_EQ((LineList{"(12:34:56) [a] joined", "(12:34:56) [a] late reply"}), Lines(watcher));

  // A connection that drops counts as leaving; coming back renews membership.
  Member b = Join("b");
  core->StreamEnded(b.stream);
  Advance(31s);
  EXPECT_EQ(ChatStatus::kNotMember, Say(b, "gone"));
  b.stream = core->OpenStream("b", b.ticket, kChannel).stream;
  // Longer than the grace window, which does not matter while a stream is open.
  Advance(31s);
  EXPECT_EQ(ChatStatus::kOk, Say(b, "back"));
}

TEST_F(CoreTest, SlowReaderLosesItsStreamAndNobodyElseWaits) {
  ChatLimits limits;
  limits.queueLimitBytes = 2000;
  limits.remarksPerSecond = 1000;
  limits.channelBudget.burstBytes = 1 << 20;
  Make(limits);
  Member slow = Join("slow"), fast = Join("fast");
  Received(fast);
  int delivered = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(ChatStatus::kOk, Say(fast, "remark " + std::to_string(i)));
    delivered += static_cast<int>(Lines(fast).size());
  }
  EXPECT_EQ(50, delivered);
  const auto batch = slow.stream->Wait(0ms);
  EXPECT_TRUE(batch.closed);
  EXPECT_EQ("", batch.data);
  EXPECT_NE(std::string::npos, batch.tail.find("</html>"));
  EXPECT_EQ(1u, core->StreamCount(kChannel));
}

TEST_F(CoreTest, NewStreamShowsRecentPublicMessages) {
  ChatLimits limits;
  limits.historyMessages = 3;
  limits.remarksPerSecond = 100;
  Make(limits);
  Member a = Join("a"), b = Join("b");
  for (int i = 1; i <= 5; ++i) Say(a, std::to_string(i));
  // Sent last on purpose: if private remarks took a place among the three kept, this one would
  // push out "3".
  Say(a, "/msg b secret");
  auto opened = core->OpenStream("c", Ticket("c"), kChannel);
  std::string head = opened.head;
  KoiToWin(head);
  // Shown for a browser, in order, but never read by the client as new
  // messages, even when the head reaches it cut into several pieces.
  const std::size_t three = head.find(Win("')>a</a>: <font color=\"#ffffff\">3</FONT>"));
  const std::size_t four = head.find(Win("')>a</a>: <font color=\"#ffffff\">4</FONT>"));
  const std::size_t five = head.find(Win("')>a</a>: <font color=\"#ffffff\">5</FONT>"));
  ASSERT_NE(std::string::npos, three);
  EXPECT_LT(three, four);
  EXPECT_LT(four, five);
  EXPECT_EQ(std::string::npos, head.find(Win(">2</FONT>")));
  EXPECT_EQ(std::string::npos, head.find("secret"));
  for (std::size_t cut = 0; cut < head.size(); cut += 7) {
    EXPECT_TRUE(CMessageExtractor::Scan(head.substr(cut)).empty()) << cut;
  }
  EXPECT_NE(std::string::npos, head.find(Win("Вы на канале Общий")));
}

TEST_F(CoreTest, CloseAllEndsEveryStream) {
  Member a = Join("a"), b = Join("b", kOther);
  core->CloseAll();
  EXPECT_TRUE(a.stream->Wait(0ms).closed);
  EXPECT_TRUE(b.stream->Wait(0ms).closed);
  EXPECT_EQ(0u, core->StreamCount());
  // The ticket is still good; after CloseAll the core opens no more streams.
  EXPECT_EQ(ChatStatus::kStopped, core->OpenStream("a", a.ticket, kChannel).status);
}

TEST(NamesTest, OnlyNamesThatSurviveKoi8Pass) {
  EXPECT_EQ(Win("Ёж ёж"), SharedForm(Win("Ёж ёж")));
  // A character outside KOI8-R turns into a space in the shared form, so a name that holds one
  // does not come through unchanged and is refused below.
  EXPECT_EQ(Win("a b"), SharedForm(Win("a«b")));
  EXPECT_TRUE(IsValidNick(Win("Вася Пупкин")));
  // Markup characters are allowed in a nick, so pages have to escape it. A channel name with an
  // apostrophe is refused.
  EXPECT_TRUE(IsValidNick("<b>&'\""));
  EXPECT_FALSE(IsValidNick(Win("a«b")));
  EXPECT_TRUE(IsValidChannelName(Win("Чай и плюшки")));
  EXPECT_FALSE(IsValidChannelName("a'b"));
}

}  // namespace
