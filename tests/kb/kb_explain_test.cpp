#include "tools/kb/kb_explain.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"

namespace {

// The explanation's choice and answer are the engine's, over random
// knowledge bases and conversations: context learning, stop words, the
// length mark, ties and the filter all come into play.
TEST(KbExplainTest, AgreesWithTheEngine) {
  const std::vector<std::string> words = {"a", "b", "c", "d", "e"};
  std::mt19937 rng(2024);
  auto list = [&](int most) {
    std::string out;
    const int n = static_cast<int>(rng() % (most + 1));
    for (int i = 0; i < n; ++i) out += "|" + words[rng() % words.size()];
    return out;
  };
  int chosenSeen = 0;
  for (int round = 0; round < 200; ++round) {
    std::string plain = "\x0Bkb";
    const int records = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < records; ++r) {
      plain += "\x01" + list(3);
      if (rng() % 3 == 0) plain += "\x02" + list(1);
      if (rng() % 3 == 0) plain += "\x03" + list(2);
      const int variants = 1 + static_cast<int>(rng() % 3);
      for (int v = 0; v < variants; ++v) {
        plain += std::string("\x0A") + (rng() % 4 == 0 ? "_ABUSE_" : "") + std::to_string(r) + "." +
                 std::to_string(v);
      }
    }
    CKnowledgeBase kb;
    kb.LoadPlain(plain);
    for (int turn = 0; turn < 40; ++turn) {
      if (rng() % 10 == 0) kb.SetFilterAbuse(!kb.FilterAbuse());
      std::string remark;
      const int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) remark += (rng() % 2 ? "A" : "") + words[rng() % words.size()] + " ";
      const Explanation e = ExplainAnswer(kb, remark);
      const std::string answer = kb.Answer(remark);
      ASSERT_EQ(answer, e.answer) << "round " << round << " turn " << turn << " remark " << remark;
      if (e.chosen >= 0) {
        ++chosenSeen;
        ASSERT_EQ(std::to_string(e.chosen), answer.substr(answer.find('.') - 1, 1)) << remark;
      }
    }
  }
  EXPECT_GT(chosenSeen, 1000);
}

TEST(KbExplainTest, ShowsScoresTiesAndTheLengthMark) {
  CKnowledgeBase kb;
  kb.LoadPlain(Win("\x0BТест\x01привет|здравствуй|хай\x0A" "A\x01привет\x02нет\x0A" "B"
                    "\x01кофе\x03утро\x0A" "C"));
  const Explanation e = ExplainAnswer(kb, Win("привет"));
  EXPECT_EQ(1, e.chosen);
  EXPECT_EQ(0, e.lostTie);
  EXPECT_EQ(std::vector<std::string>({
                "record 1 (line 3): keys 10 (1 x 10), score 10",
                "record 2: keys 10 (1 x 10), score 10",
                "length mark 7",
                "chosen: record 2 with 10, tied with record 1; the later record wins a tie",
            }),
            FormatExplanation(e, {3}));

  kb.Answer(Win("утро"));  // nothing answers: the history stays empty
  kb.Answer(Win("привет")); // now "привет" is in the history
  kb.Answer(Win("утро кофе"));  // record 3 learns "привет"
  const Explanation later = ExplainAnswer(kb, Win("привет нет кофе, кофе"));
  EXPECT_EQ(std::vector<std::string>({
                "record 1: keys 10 (1 x 10), score 10",
                "record 2: keys 0, a stop word cancelled the points before it, score 0",
                "record 3: keys 20 (2 x 10), context 2, score 22",
                "length mark 5",
                "chosen: record 3 with the highest score 22",
            }),
            FormatExplanation(later));
}

// A remark word may hold bars; the records shown for it are those holding
// its first item (an empty one for a word that starts with a bar), also when
// only a stop word of theirs counted, and no others.
TEST(KbExplainTest, WordsWithBarsShowTheHoldersOfTheirFirstItem) {
  CKnowledgeBase kb;
  kb.LoadPlain(Win("\x0BТест"
                   "\x01а|б\x0A" "1"
                   "\x01б\x02нет\x0A" "2"     // holds only the second item
                   "\x01а\x02нет\x0A" "3"     // the first item, not the two together
                   "\x01в|\x02нет\x0A" "4"    // an empty item
                   "\x01а|г\x0A" "5"));
  EXPECT_EQ(std::vector<std::string>({
                "record 1: keys 10 (1 x 10), score 10",
                "record 3: keys 0, a stop word cancelled the points before it, score 0",
                "record 4: keys 0, a stop word cancelled the points before it, score 0",
                "length mark 4",
                "chosen: record 1 with the highest score 10",
            }),
            FormatExplanation(ExplainAnswer(kb, Win("а|б нет |в"))));
}

}  // namespace
