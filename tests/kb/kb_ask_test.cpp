/*
 * Checks how a chat line is split into nick and remark, and how UTF-8 is turned into Windows-1251.
 * RemarkForLine takes each line apart, then ReplyFor answers the same line, and the two are
 * compared through the history and the reply it leaves.
 */
#include "tools/kb/kb_ask.h"

#include <gtest/gtest.h>

#include "engine/cp1251.h"
#include "tools/kb/kb_explain.h"

namespace {

// RemarkForLine must hand the engine exactly what the reply policy hands it,
// or replay and --explain would explain another remark than the one answered.
TEST(KbAskTest, RemarkForLineAgreesWithTheReplyPolicy) {
  // The one answer holds _NAME_, so the reply shows the nick that ReplyFor found as well as the
  // remark.
  const std::string plain = Win("\x0BТест\x01привет|всем|here\x0A_NAME_ ок");
  static const struct {
    const char* line;
    bool addressed;
    const char* nick;
    const char* remark;
  } kCases[] = {
      {"(12:34:56) [Vasilisa] bot: привет", true, "Vasilisa", "привет"},
      {">(12:34:56) [Vasilisa] bot: привет", true, "Vasilisa", "привет"},
      {"(12:34:56) [Vasya] bot: привет", false, "", ""},
      {"(12:34:56) [Vasya] привет всем", true, "Vasya", "привет всем"},
      {"(12:34:56) [bot] привет", false, "", ""},
      {"(12:34:56) [Vasya] a <b>привет</b> here", true, "Vasya", "a привет here"},
      {"(12:34:56) [Vasya] x > y <b>привет</b>", true, "Vasya", "x > y <b>привет</b>"},
      // Positions found before stripping shift over the stripped text.
      {"(12:34:56) [Va<i>s</i>ya] привет всем", true, "Vasya] приве", "всем"},
      {"(12:34:56) [Vasya привет", true, "", "12:34:56) [Vasya привет"},
      {"привет всем] here", true, "привет всем", "here"},
      {"(12:34:56) Vasya привет", false, "", ""},
      {"[Вход на канал Общий]", true, "[Вход на канал Общий", ""},
      {"Disconnect!", false, "", ""},
  };
  const ReplySettings settings{1, 1, "bot"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const std::string line = Win(c.line);
    std::string nick, remark;
    ASSERT_EQ(c.addressed, RemarkForLine(line, settings, &nick, &remark));
    if (!c.addressed) continue;
    EXPECT_EQ(Win(c.nick), nick);
    EXPECT_EQ(Win(c.remark), remark);

    // A new base for each case keeps the history and answer rotation of one line from reaching the
    // next.
    CKnowledgeBase kb;
    kb.LoadPlain(plain);
    // Explained before ReplyFor runs, since answering adds the remark to the history.
    const bool answers = !ExplainAnswer(kb, remark).answer.empty();
    const std::optional<std::string> reply = ReplyFor(line, settings, kb);
    ASSERT_EQ(answers, reply.has_value());
    if (!reply) continue;
    EXPECT_EQ(remark, kb.History()[9]);
    // The nick comes twice, as the prefix and as _NAME_: "Vasilisa: Vasilisa ок".
    EXPECT_EQ(nick + ": " + nick + Win(" ок"), *reply);
  }
}

TEST(KbAskTest, Utf8ToWinLossy) {
  // One "?" stands for a whole character, so the four-byte emoji gives one, as does a stray or
  // cut-off byte.
  static const struct {
    const char* utf8;
    const char* want;
  } kCases[] = {
      {"Ёж", "Ёж"}, {"a€b", "a€b"}, {"aüb", "a?b"}, {"😀!", "?!"}, {"x\xFFy", "x?y"},
      {"\xD0", "?"}, {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Win(c.want), Utf8ToWinLossy(c.utf8));
  }
}

}  // namespace
