#include "window/core/reply_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "server/requests.h"
#include "window/core/chat_session.h"
#include "tests/session/recording_http.h"
#include "tests/session/test_kb.h"
#include "window/core/line_hand_over.h"

namespace {

std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 107;  // 2007
  t.tm_mon = 2;     // March
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 4;
  return t;
}

class ReplyPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override { m_kb.LoadPlain(TestKbPlain()); }

  // The reply for a UTF-8 line, in UTF-8; "-" for none.
  std::string Reply(const std::string& line, int answerAll = 1, int keepTalking = 1) {
    const ReplySettings settings{keepTalking, answerAll, "bot"};
    const std::optional<std::string> reply =
        ReplyFor(Win(line), settings, m_kb, [this] { ++m_clockReads; return FixedTime(); });
    return reply ? WinToUtf8(*reply) : "-";
  }

  // The remark the engine was asked last (it enters the history when a
  // record answers it).
  std::string LastRemark() const { return WinToUtf8(m_kb.History()[9]); }

  CKnowledgeBase m_kb;
  int m_clockReads = 0;
};

TEST_F(ReplyPolicyTest, AddressingRules) {
  static const struct {
    const char* line;
    int answerAll;
    bool answered;
  } kCases[] = {
      // The login at position 22 answers whatever answerAll is.
      {"(12:34:56) [Vasilisa] bot: привет", 0, true},
      {"(12:34:56) [Vasilisa] bot: привет", 1, true},
      // At 19 it is missed; answerAll off ends it, on the colon does.
      {"(12:34:56) [Vasya] bot: привет", 0, false},
      {"(12:34:56) [Vasya] bot: привет", 1, false},
      // Without the colon the login found before 20 does.
      {"(12:34:56) [Vasya] bot привет", 1, false},
      // A six-letter nick puts it at 20.
      {"(12:34:56) [Vasyan] bot привет", 0, true},
      // After a private mark five letters are enough, four too few.
      {">(12:34:56) [Vasya] bot привет", 0, true},
      {">(12:34:56) [Vasy] bot привет", 0, false},
      {">(12:34:56) [Vasy] bot привет", 1, false},
      // Remarks to everybody.
      {"(12:34:56) [Vasya] привет всем", 1, true},
      {"(12:34:56) [Vasya] привет всем", 0, false},
      // The bot's own remark, unless it names the login again from 20 on.
      {"(12:34:56) [bot] привет there", 1, false},
      {"(12:34:56) [bot] привет there bot", 0, true},
      // The login in the time field.
      {"bot34:56) [Vasya] привет", 1, false},
      // A colon from position 13 on, but not one at 12.
      {"(12:34:56) [Vasya] привет :)", 1, false},
      {"(12:34:56) [V:sya] привет", 1, false},
      {"(12:34:56) [:asya] привет", 1, true},
      // A line of at most 20 characters never passes the first rule.
      {"(12:34:56) [V] привет", 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.answered, Reply(c.line, c.answerAll) != "-");
    EXPECT_EQ(c.answered, IsAddressed(Win(c.line), "bot", c.answerAll));
  }
}

// An empty login is found wherever a search starts, as long as the start
// does not lie beyond the line: at 20 in a line of 20 characters or more,
// which is then answered by the first rule, and at 0 otherwise, which
// refuses it.
TEST_F(ReplyPolicyTest, EmptyLoginIsFoundWhereTheSearchStarts) {
  static const struct {
    const char* line;
    int answerAll;
    bool answered;
  } kCases[] = {
      {"(12:34:56) [V] привет", 0, true},  // 21 characters
      {"(1:34:56) [V] привет", 0, true},   // 20: the start is the very end
      {"(1:34:56) [V] приве", 0, false},   // 19
      {"(1:34:56) [V] приве", 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.answered, IsAddressed(Win(c.line), "", c.answerAll));
  }
}

TEST_F(ReplyPolicyTest, NickAndRemark) {
  EXPECT_EQ("Vasilisa: Привет, Vasilisa!", Reply("(12:34:56) [Vasilisa] bot: привет"));
  EXPECT_EQ("привет", LastRemark());
  static const struct {
    const char* line;
    const char* remark;
  } kCases[] = {
      {"(12:34:56) [Vasya] привет всем", "привет всем"},
      // A first word with no colon at its end, or no blank at all: whole.
      {"(12:34:56) [Vasilisa] bot:привет", "bot:привет"},
      {"(12:34:56) [Vasilisa] привет bot: там", "привет bot: там"},
      {"(12:34:56) [Vasilisa] bot: привет, bot: люди", "привет, bot: люди"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_NE("-", Reply(c.line));
    EXPECT_EQ(c.remark, LastRemark());
  }
  // The remark start past the end: an empty remark, which nothing answers.
  const auto empty = RemarkFor(Win("(12:34:56) [Vasilisa] bot: "), ReplySettings{1, 1, "bot"});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ("Vasilisa", empty->nick);
  EXPECT_EQ("", empty->remark);
  EXPECT_EQ("-", Reply("(12:34:56) [Vasilisa] bot: "));
}

TEST_F(ReplyPolicyTest, MarkupIsStrippedFromTheRemarkOnly) {
  static const struct {
    const char* line;
    const char* remark;
  } kCases[] = {
      {"(12:34:56) [Vasya] a <b>word</b> привет", "a word привет"},
      // The first ">" stands before the first "<": nothing is stripped.
      {"(12:34:56) [Vasya] x > y <b>z</b> привет", "x > y <b>z</b> привет"},
      // A "<" with no ">" after it ends the stripping.
      {"(12:34:56) [Vasya] <b>привет</b> <i", "привет <i"},
      // A private mark at position 0 is not the end of a tag.
      {">(12:34:56) [Vasya] <i>привет</i>", "привет"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_NE("-", Reply(c.line));
    EXPECT_EQ(c.remark, LastRemark());
  }
  std::string line = Win("ab<c>d<e");
  StripMarkup(line);
  EXPECT_EQ("abd<e", line);
}

TEST_F(ReplyPolicyTest, PositionsAreNotRecomputedAfterStripping) {
  // Found on "(12:34:56) [<b>Vasya</b>] привет всем люди": "[" at 11, "]"
  // at 24, the remark from 26; used on the stripped line they cut it
  // elsewhere.
  EXPECT_EQ("Vasya] приве: Привет, Vasya] приве!",
            Reply("(12:34:56) [<b>Vasya</b>] привет всем люди"));
  EXPECT_EQ("всем люди", LastRemark());
}

TEST_F(ReplyPolicyTest, Gate) {
  // The "[" search starts at position 10.
  EXPECT_EQ("Vasya: Привет, Vasya!", Reply("(12:34:56)[Vasya] привет"));
  EXPECT_EQ("(12:34:5)[Vasya: Привет, (12:34:5)[Vasya!", Reply("(12:34:5)[Vasya] привет"));
  // "[" without "]": an empty nick; the remark starts at 1.
  EXPECT_EQ(": Привет, !", Reply("(12:34:56) [Vasya привет"));
  EXPECT_EQ("12:34:56) [Vasya привет", LastRemark());
  // "]" without "[" from 10 on: the nick is everything before it.
  EXPECT_EQ("(12:34:56) Vasya: Привет, (12:34:56) Vasya!", Reply("(12:34:56) Vasya] привет"));
  // Neither: no reply, and the engine is not asked.
  const auto history = m_kb.History();
  EXPECT_EQ("-", Reply("(12:34:56) Vasya привет"));
  EXPECT_EQ("-", Reply("[12:34:56) Vasya привет"));
  EXPECT_EQ(history, m_kb.History());
}

TEST_F(ReplyPolicyTest, Macros) {
  static const struct {
    const char* remark;
    const char* reply;
  } kCases[] = {
      {"команда", "/x Vasya _NAME_"},
      {"ругнись", "Vasya: "},
      {"закрой", "Vasya: пока"},
      {"кто", "Vasya: a/b ну не помню я.."},
      {"время", "Vasya: Сейчас 05.03.07 09:04 и _TIME_"},
      {"помаши", "/me машет"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.remark);
    CKnowledgeBase fresh;
    fresh.LoadPlain(TestKbPlain());
    const ReplySettings settings{1, 1, "bot"};
    const auto reply = ReplyFor(Win(std::string("(12:34:56) [Vasya] ") + c.remark), settings,
                                fresh, FixedTime);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(c.reply, WinToUtf8(*reply));
  }
}

TEST_F(ReplyPolicyTest, AuthorNamesTheRecordOfThePreviousAnswer) {
  EXPECT_EQ("Vasya: a/b ну не помню я..", Reply("(12:34:56) [Vasya] кто"));
  EXPECT_EQ("Vasya: Привет, Vasya!", Reply("(12:34:56) [Vasya] привет"));
  EXPECT_EQ("Vasya: a/b Народ", Reply("(12:34:56) [Vasya] кто"));
  // The answer before this one came from a record without an author.
  EXPECT_EQ("Vasya: a/b ну не помню я..", Reply("(12:34:56) [Vasya] кто"));
}

TEST_F(ReplyPolicyTest, ClockIsReadOnlyForTime) {
  Reply("(12:34:56) [Vasya] привет");
  EXPECT_EQ(0, m_clockReads);
  Reply("(12:34:56) [Vasya] время");
  EXPECT_EQ(1, m_clockReads);
}

TEST(ChatTimeTest, Pattern) {
  std::tm t = FixedTime();
  EXPECT_EQ("05.03.07 09:04", FormatChatTime(t));
  t.tm_year = 125, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59;
  EXPECT_EQ("31.12.25 23:59", FormatChatTime(t));
}

TEST_F(ReplyPolicyTest, NothingWithConversationModeOffOrForTheNotice) {
  EXPECT_EQ("-", Reply("(12:34:56) [Vasilisa] bot: привет", 1, 0));
  EXPECT_EQ("-", Reply("Disconnect!"));
}

// The window's handler, the session's OnIncomingLine, with a view: what is
// shown, selected and said. The session is connected as "bot" (its stream
// stays silent); replies go out at once to a recording transport. Rows,
// selection and title are looked at from where the connection left them.
class IncomingLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_session.KnowledgeBase().LoadPlain(TestKbPlain());
    m_session.Connect("bot", "", "", m_sink);
    ASSERT_TRUE(m_http.WaitForUrls(1));  // the stream
    m_setupRows = m_view.RowCount();
    m_setupTitle = m_view.Title();
  }

  void TearDown() override { m_sink->Close(); }

  // Hands a line to the session; a reply it makes is waited for on the wire.
  void Incoming(const std::string& utf8) {
    const std::uint32_t number = m_session.NextRequestNumber();
    m_session.OnIncomingLine(Win(utf8));
    if (m_session.NextRequestNumber() == number) return;
    ASSERT_TRUE(m_http.WaitForUrls(2 + m_said.size()));
    m_said.push_back(m_http.Urls().back());
  }

  // The say request of the nth reply of the test.
  static std::string Said(const std::string& utf8, std::uint32_t n = 0) {
    return ComposeSayUrl(kHost, "bot", "", "", kFirstRequestNumber + n, Win(utf8));
  }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (std::size_t i = m_setupRows; i < m_view.Rows().size(); ++i) rows.push_back(WinToUtf8(m_view.Rows()[i]));
    return rows;
  }
  int Selected() const { return m_view.SelectedRow() < 0 ? -1 : m_view.SelectedRow() - m_setupRows; }
  int SelectedLine() const { return m_session.SelectedLine() < 0 ? -1 : m_session.SelectedLine() - m_setupRows; }

  std::string LastRemark() const { return WinToUtf8(m_session.KnowledgeBase().History()[9]); }

  static constexpr const char* kHost = "chat.test";
  CRecordingHttp m_http;
  CLineListView m_view;
  CChatSession m_session{m_view, ChatSessionEnv{kHost, m_http.Factory(), "", FixedTime, {},
                                                [](std::chrono::milliseconds) {}}};
  std::shared_ptr<CLineHandOver> m_sink = std::make_shared<CLineHandOver>();
  int m_setupRows = 0;
  std::string m_setupTitle;
  std::vector<std::string> m_said;
};

TEST_F(IncomingLineTest, EveryLineIsShownAsReceivedAndSelected) {
  Incoming("(12:34:56) [Vasya] <b>привет</b>");
  Incoming("(12:34:57) [Petya] что-то");
  EXPECT_EQ((std::vector<std::string>{"(12:34:56) [Vasya] <b>привет</b>",
                                      "(12:34:57) [Petya] что-то"}),
            Rows());
  EXPECT_EQ(1, Selected());
  EXPECT_EQ(1, SelectedLine());
  EXPECT_EQ((std::vector<std::string>{Said("Vasya: Привет, Vasya!")}), m_said);
  EXPECT_TRUE(m_session.Connected());
}

TEST_F(IncomingLineTest, ConversationModeOffShowsButDoesNotAnswer) {
  m_session.SetKeepTalking(false);
  Incoming("(12:34:56) [Vasilisa] bot: привет");
  EXPECT_EQ(1u, Rows().size());
  EXPECT_EQ(0, Selected());
  EXPECT_TRUE(m_said.empty());
  EXPECT_EQ("", LastRemark());
}

TEST_F(IncomingLineTest, DisconnectExactlyEndsTheSession) {
  Incoming("(12:34:56) [Vasya] привет");
  m_view.SetTitle("[Общий] - Besedka");
  const int relayouts = m_view.Relayouts();
  Incoming("Disconnect!");
  EXPECT_FALSE(m_session.Connected());
  EXPECT_EQ(relayouts + 1, m_view.Relayouts());
  EXPECT_EQ((std::vector<std::string>{"(12:34:56) [Vasya] привет", "[Соединение разорвано!]"}),
            Rows());
  EXPECT_EQ(1, Selected());
  EXPECT_EQ("Besedka", m_view.Title());
  EXPECT_EQ(1u, m_said.size());
}

TEST_F(IncomingLineTest, DisconnectWithAnythingAroundIsAnOrdinaryLine) {
  static const struct {
    const char* line;
    const char* shown;
  } kCases[] = {{" Disconnect!", " Disconnect!"},
                {"Disconnect! ", "Disconnect! "},
                {"Disconnect!\r", "Disconnect!?"},
                {"disconnect!", "disconnect!"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    Incoming(c.line);
    EXPECT_TRUE(m_session.Connected());
    EXPECT_EQ(c.shown, Rows().back());
  }
  EXPECT_EQ(m_setupTitle, m_view.Title());
  // And the addressing rules apply to it.
  Incoming("(12:34:56) [Vasya] Disconnect!");
  EXPECT_EQ((std::vector<std::string>{Said("Vasya: bye")}), m_said);
}

// A double-click on a row puts its nick, found as the reply policy finds it,
// after what the input line holds.
TEST(AddressedInputTest, NickBetweenTheFirstBracketsFromPositionTen) {
  static const struct {
    const char* row;
    const char* input;
    const char* want;  // nullptr: the input line stays
  } kCases[] = {
      {"(12:34:56) [Vasya] привет", "", "Vasya: "},
      {"(12:34:56) [Vasya] привет", "Petya: и ", "Petya: и Vasya: "},
      {">(12:34:56) [Vasya] привет", "", "Vasya: "},
      // The "[" search starts at 10, the "]" one after the "[".
      {"(12:34:56)[Vasya] привет", "", "Vasya: "},
      {"[12:34:56) Vasya привет", "", nullptr},
      {"(12:34:56) ]x[Vasya] a [b]", "", "Vasya: "},
      {"(12:34:56) [] привет", "x", "x: "},
      // A missing bracket leaves the input line alone.
      {"(12:34:56) [Vasya привет", "x", nullptr},
      {"(12:34:56) Vasya] привет", "x", nullptr},
      {"[Соединение разорвано!]", "", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.row);
    const std::optional<std::string> got = AddressedInput(Win(c.row), Win(c.input));
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(c.want, WinToUtf8(*got));
    }
  }
}

}  // namespace
