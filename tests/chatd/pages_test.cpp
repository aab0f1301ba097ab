// The pages and fragments of the server, read back by the chat client's own
// code: the message extractor and the login request on a scripted transfer.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "engine/cp1251.h"
#include "server/chat_login.h"
#include "server/koi8.h"
#include "server/message_extractor.h"
#include "tests/support/scripted_http_get.h"
#include "tools/chatd/koi_spelling.h"
#include "tools/chatd/pages.h"

namespace {

// What the client sees of a page: sent as KOI8-R, converted back.
std::string OverTheWire(const std::string& win) {
  // Both conversions work in place on a copy. A character that KOI8-R lacks does not come back as
  // itself, and the spelling test uses this to tell which characters need a spelling.
  std::string text = win;
  WinToKoi(text);
  KoiToWin(text);
  return text;
}

// Covers code points below 0x10000, in one to three bytes. For example, 0x2116 becomes E2 84 96:
// the top 4 bits, then two groups of 6.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::vector<std::string> Lines(const std::string& win) {
  return CMessageExtractor::Scan(OverTheWire(win));
}

// The time is fixed, so every line the client extracts from these fragments begins with
// (12:34:56), after a ">" if the message is private.
std::string Fragment(MessageKind kind, const std::string& nick, const std::string& text,
                     const std::string& to = "") {
  MessageFragmentArgs m;
  m.kind = kind;
  m.time = TimeField(12, 34, 56);
  m.nick = nick;
  m.text = text;
  m.to = to;
  return MessageFragment(m);
}

TEST(FragmentTest, ClientReadsEveryKindAsOneLine) {
  static const struct {
    MessageKind kind;
    const char* nick;
    const char* text;
    const char* to;
    const char* want;
  } kCases[] = {
      {MessageKind::kPublic, "Вася", "привет всем", "", "(12:34:56) [Вася] привет всем"},
      {MessageKind::kPublic, "Вася", "", "", "(12:34:56) [Вася] "},
      {MessageKind::kPublic, "", "x", "", "(12:34:56) [] x"},
      {MessageKind::kAction, "Вася", "улыбается", "", "(12:34:56) [Вася] <i>улыбается</i>"},
      {MessageKind::kPrivate, "Вася", "тсс", "", ">(12:34:56) [Вася] тсс"},
      {MessageKind::kPrivate, "Вася", "тсс", "Петя Иванов", ">(12:34:56) [Вася] тсс"},
      // Markup and the client's own markers in user text are only text.
      {MessageKind::kPublic, "a<b>\"'&", "x</FONT>\">')></a>: <script>", "",
       "(12:34:56) [a&lt;b&gt;&quot;&#39;&amp;] x&lt;/FONT&gt;&quot;&gt;&#39;)&gt;&lt;/a&gt;: "
       "&lt;script&gt;"},
  };
  for (const auto& c : kCases) {
    // The whole vector is compared, so a fragment that yields two lines, or none, fails as well.
    // The recipient of a private message does not show in the line, and user markup arrives
    // escaped: "a<b>" is read back as "a&lt;b&gt;".
    SCOPED_TRACE(c.want);
    EXPECT_EQ(std::vector<std::string>{Win(c.want)},
              Lines(Fragment(c.kind, Win(c.nick), Win(c.text), Win(c.to))));
  }
}

TEST(FragmentTest, NoticesAreNotMessagesAndDoNotMarkTheirNeighbours) {
  // Notices stand on both sides of the private message, and the second one carries a coloured &gt;
  // of its own. Only b's line may get the ">" prefix; if the extractor took the notice's sign for
  // a private mark, c's line would get one too.
  const std::string piece = Fragment(MessageKind::kPublic, "a", "1") +
                            NoticeFragment(TimeField(1, 2, 3), Win("b входит на канал.")) +
                            Fragment(MessageKind::kPrivate, "b", "2") +
                            NoticeFragment(TimeField(1, 2, 3), "<font color=yellow size=-1>&gt;</font>") +
                            Fragment(MessageKind::kAction, "c", "3");
  EXPECT_EQ((std::vector<std::string>{"(12:34:56) [a] 1", ">(12:34:56) [b] 2",
                                      "(12:34:56) [c] <i>3</i>"}),
            Lines(piece));
  EXPECT_TRUE(Lines(NoticeFragment(TimeField(1, 2, 3), "x")).empty());
  // The same notice wrapped by StreamTail must not turn into a message either.
  EXPECT_TRUE(Lines(StreamTail(NoticeFragment(TimeField(1, 2, 3), "x"))).empty());
}

TEST(FragmentTest, TimeFieldIsTenCharacters) {
  // Each part is padded to two digits, which with two colons and the brackets makes ten characters
  // even at midnight.
  EXPECT_EQ("(00:00:00)", TimeField(0, 0, 0));
  EXPECT_EQ("(23:59:59)", TimeField(23, 59, 59));
}

// Runs the client's login request on a transfer that delivers page.
LoginResult ClientLogin(const std::string& page) {
  std::string koi = page;
  WinToKoi(koi);
  // The page is captured by value, so the factory can build a transfer at any time during the
  // login. The whole page arrives as one piece, and the host, name and password do not matter to
  // the script.
  ChatLogin login("h", [koi] { return std::make_unique<CScriptedHttpGet>(HttpScript{{koi}}); });
  return login.RequestChannelList("u", "p");
}

TEST(LoginPageTest, ClientReadsTicketAndEveryChannel) {
  const std::string ticket = "0123456789abcdef0123456789abcdef";
  // Covers Cyrillic names with spaces, a name of 60 characters between shorter ones, and an empty
  // list, which must still count as a successful login.
  const std::vector<std::vector<std::string>> kLists = {
      {Win("Общий"), Win("Флудилка")},
      {"a", Win("Чай и плюшки"), std::string(60, 'x'), "b"},
      {},
  };
  for (const auto& channels : kLists) {
    SCOPED_TRACE(channels.size());
    const LoginResult got = ClientLogin(ChannelListPage(ticket, channels));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(ticket, got.ticket);
    EXPECT_EQ(channels, got.channels);
  }
  // A longer list must come back complete and in the same order, since vectors are compared
  // element by element.
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("c" + std::to_string(i));
  const LoginResult got = ClientLogin(ChannelListPage(ticket, many));
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(many, got.channels);
}

TEST(LoginPageTest, ErrorPageFailsTheLogin) {
  EXPECT_FALSE(ClientLogin(LoginErrorPage(Win("Неправильный логин или пароль."))).ok);
  // This phrase may stand only in the error page; a channel page containing it would blur the line
  // between success and failure.
  EXPECT_NE(std::string::npos, LoginErrorPage("x").find("Error auth page"));
  EXPECT_EQ(std::string::npos, ChannelListPage("t", {"a"}).find("Error auth page"));
}

// Each spelled character is one KOI8-R lacks, is spelled once, and its
// spelling crosses the wire whole (characters both code pages share).
TEST(KoiSpellingTest, SpellsOnlyWhatKoi8LacksWithWhatItHas) {
  std::set<char32_t> seen;
  for (const KoiSpelling& s : KoiSpellings()) {
    SCOPED_TRACE(static_cast<unsigned>(s.codePoint));
    // insert reports false for a code point already in the set, which is how a second spelling of
    // one character is caught.
    EXPECT_TRUE(seen.insert(s.codePoint).second);
    EXPECT_GE(s.codePoint, 128u);
    std::string utf8;
    AppendUtf8(utf8, s.codePoint);
    std::string win;
    // A code point that Windows-1251 lacks as well cannot be sent through the round trip, so it is
    // passed over. Any other must come back changed, or it would need no spelling.
    if (Utf8ToWin(utf8, &win)) {
      EXPECT_NE(win, OverTheWire(win));
    }
    std::string spelled;
    // The replacement must exist in Windows-1251, must not be empty, and must survive the same
    // round trip unchanged.
    ASSERT_TRUE(Utf8ToWin(s.utf8, &spelled));
    EXPECT_FALSE(spelled.empty());
    EXPECT_EQ(spelled, OverTheWire(spelled));
  }
  // Gives "?" for a character without a spelling, so a missing entry shows up in the compared
  // text.
  const auto spelling = [](char32_t c) {
    for (const KoiSpelling& s : KoiSpellings())
      if (s.codePoint == c) return std::string(s.utf8);
    return std::string("?");
  };
  // Joined in order: a straight quote for each guillemet, a hyphen for the long dash, N for the
  // numero sign, three dots for the ellipsis and EUR for the euro sign.
  EXPECT_EQ("\"\"-N...EUR", spelling(0xAB) + spelling(0xBB) + spelling(0x2014) + spelling(0x2116) +
                               spelling(0x2026) + spelling(0x20AC));
}

}  // namespace
