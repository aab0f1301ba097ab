// The indexed Answer against the plain scan of every record: on generated
// knowledge bases and long generated conversations both must give the same
// answer and leave the engine in the same state after every remark.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/kb_generator.h"
#include "engine/knowledge_base.h"
#include "tests/support/sanitizers.h"

namespace {

// Sanitizer builds run several times slower: they talk less.
constexpr std::uint32_t kSlowBuildDivisor = kSanitized ? 4 : 1;

// "" when both engines hold the same state, else what differs first.
std::string FirstDifference(const CKnowledgeBase& a, const CKnowledgeBase& b) {
  if (a.History() != b.History()) return "history";
  if (a.Author() != b.Author()) return "author";
  if (a.PreviousAuthor() != b.PreviousAuthor()) return "previous author";
  if (a.RecordCount() != b.RecordCount()) return "record count";
  if (a.Header() != b.Header()) return "header";
  const auto& ra = a.Records();
  const auto& rb = b.Records();
  if (ra.size() != rb.size()) return "table size";
  for (std::size_t i = 0; i < ra.size(); ++i) {
    const KbRecordRef x = ra[i];
    const KbRecordRef y = rb[i];
    if (x.keys != y.keys || x.stopWords != y.stopWords || x.context != y.context ||
        x.author != y.author || x.answers != y.answers) {
      return "record " + std::to_string(i);
    }
  }
  return "";
}

struct DiffCase {
  const char* name;
  std::uint32_t vocabulary;
  std::uint32_t functionWords;
  std::uint32_t records;
  std::uint32_t remarks;
  int filter;  // 0 off, 1 on, 2 toggled now and then during the talk
  std::uint32_t maxWords = 12;
  double barWordPercent = 8;
  double stopPercent = 15;
  // Records whose every variant is obscene: with the filter on they must
  // be absent, though their keys may set the length mark without it.
  double allAbusePercent = 3;
};

// A fast engine and a reference engine fed the same remarks.
class AnswerDiffTest : public ::testing::Test {
 protected:
  void LoadBoth(const std::string& plain) {
    m_fast.LoadPlain(plain);
    m_reference.LoadPlain(plain);
  }

  void SetFilter(bool on) {
    m_fast.SetFilterAbuse(on);
    m_reference.SetFilterAbuse(on);
  }

  // Feeds every remark to both engines; false after the first divergence,
  // which is reported. Counts the remarks that got an answer.
  bool Talk(const std::vector<std::string>& remarks, int filterMode, CBenchRandom& rnd) {
    for (std::size_t n = 0; n < remarks.size(); ++n) {
      if (filterMode == 2 && rnd.Chance(3)) SetFilter(!m_fast.FilterAbuse());
      const std::string fast = m_fast.Answer(remarks[n]);
      const std::string reference = m_reference.AnswerReference(remarks[n]);
      if (fast != reference) {
        ADD_FAILURE() << "remark " << n << " answered differently";
        return false;
      }
      const std::string diff = FirstDifference(m_fast, m_reference);
      if (!diff.empty()) {
        ADD_FAILURE() << "remark " << n << ": " << diff << " differs";
        return false;
      }
      m_answered += m_fast.History() != m_lastHistory ? 1 : 0;
      m_lastHistory = m_fast.History();
    }
    return true;
  }

  CKnowledgeBase m_fast;
  CKnowledgeBase m_reference;
  std::size_t m_answered = 0;
  std::array<std::string, 10> m_lastHistory;
};

// Small vocabularies make records share keys, so the length mark, ties,
// stop words, context and bar words decide often; the large one gives
// sparse hits like a real base. Few function words put the commonest words
// of the remarks into many records' keys.
const DiffCase kCases[] = {
    {"Dense", 40, 6, 60, 1500, 0},     {"DenseFiltered", 40, 6, 60, 1500, 1},
    {"Medium", 300, 20, 300, 800, 2},  {"MediumFiltered", 300, 20, 250, 800, 1},
    {"Sparse", 3000, 40, 400, 500, 0},
    // More distinct words in one remark than fit one bit each in a word.
    {"LongRemarks", 400, 20, 150, 150, 2, 160},
    // Hundreds of words per remark, most of them common keys, and a
    // history of such remarks learned into the contexts.
    {"VeryLongCommonWords", 300, 1, 60, 40, 2, 400, 4, 40},
    // A few records chosen over and over: their contexts stay full.
    {"HeavilyLearned", 30, 2, 25, 3000, 0, 14, 4, 30},
    {"ManyBarWords", 60, 3, 120, 800, 2, 12, 40, 30},
    // Common words each in hundreds to thousands of records, as greetings
    // are in a real base: long lists of hits where the length mark moves
    // rarely and far from where the lists start.
    {"CommonWords", 2000, 2, 3000, 400, 2},
    {"CommonWordsFewWords", 150, 1, 2000, 300, 0, 6, 2, 10},
    // One or two words a remark from a tiny vocabulary: single-word remarks
    // of the commonest word, and the same word said again and again.
    {"ShortRemarksCommonWords", 60, 1, 3000, 600, 2, 2, 4, 15},
    // Many remarks over a larger base: hundreds of records learn contexts
    // that then decide between records that share common words.
    {"LearnedCommonWords", 100, 1, 1500, 1500, 0, 8, 4, 15},
    // The filter on, with a quarter of the records failing it, so that
    // failing records often come first in a word's list or tie the best:
    // short and long remarks, learned contexts, common words, and the
    // setting toggled between remarks.
    {"FailingRecordsShortRemarks", 200, 6, 400, 800, 1, 12, 8, 15, 25},
    {"FailingRecordsLongRemarks", 300, 20, 200, 150, 2, 160, 4, 15, 25},
    {"FailingRecordsHeavilyLearned", 30, 2, 40, 3000, 1, 14, 4, 30, 25},
    {"FailingRecordsCommonWords", 150, 1, 2000, 400, 2, 6, 2, 10, 25},
    {"FailingRecordsLearnedCommonWords", 100, 1, 1500, 1500, 1, 8, 4, 15, 25},
    // Remarks of many distinct words, a third or more of them with bars,
    // over keys where empty items are common: words with bars whose parts
    // a record holds without the word, on both ways of choosing.
    {"BarWordsLongRemarks", 60, 3, 200, 300, 2, 60, 40, 30},
    {"BarWordsLongRemarksCommonWords", 400, 1, 2000, 200, 2, 80, 35, 15},
    {"BarWordsFewWordsCommonWords", 150, 1, 2000, 600, 2, 14, 50, 15},
    // A long chat over a vocabulary far larger than the keys: the contexts
    // learn thousands of words no key holds, and records learn again and
    // again.
    {"LongChat", 20000, 40, 300, 4000, 2, 12, 4, 15},
    // Most records learn, so a context's commoner words are held by
    // hundreds of learned contexts and its rarer ones by a few, and both
    // change as records learn again; long remarks make contexts whose rare
    // words are more than one remark reads the records of.
    {"ManyLearnedContexts", 1500, 10, 2500, 2000, 2, 12, 8, 15},
    {"ManyLearnedContextsLongRemarks", 3000, 20, 2000, 300, 2, 120, 8, 15},
};

class GeneratedDiffTest : public AnswerDiffTest, public ::testing::WithParamInterface<DiffCase> {};

TEST_P(GeneratedDiffTest, SameAnswersAndState) {
  const DiffCase& c = GetParam();
  const std::uint32_t remarks = c.remarks / kSlowBuildDivisor;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CVocabulary vocab(c.vocabulary, 1.0, c.functionWords);
    KbGenOptions kb;
    kb.records = c.records;
    kb.seed = seed;
    kb.oddKeysPercent = 15;
    kb.repeatKeysPercent = 15;
    kb.stopPercent = c.stopPercent;
    kb.allAbusePercent = c.allAbusePercent;
    ConversationOptions talk;
    talk.remarks = remarks;
    talk.seed = seed + 100;
    talk.barWordPercent = c.barWordPercent;
    talk.maxWords = c.maxWords;
    LoadBoth(GenerateKbPlain(vocab, kb));
    SetFilter(c.filter == 1);
    m_answered = 0;
    CBenchRandom rnd(seed);
    ASSERT_TRUE(Talk(GenerateConversation(vocab, talk), c.filter, rnd));
    // A conversation that is hardly ever answered would prove nothing.
    if (c.vocabulary < 1000) EXPECT_GT(m_answered, remarks / 3);
    else EXPECT_GT(m_answered, remarks / 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, GeneratedDiffTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiffCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(AnswerDiffTest, ReloadMidConversationKeepsIndexInStep) {
  CVocabulary vocab(60, 1.0, 6);
  KbGenOptions kb;
  kb.records = 80;
  ConversationOptions talk;
  talk.remarks = 400;
  CBenchRandom rnd(5);
  LoadBoth(GenerateKbPlain(vocab, kb));
  ASSERT_TRUE(Talk(GenerateConversation(vocab, talk), 0, rnd));

  // The fast engine reads the second base from a file, the reference from
  // the plain bytes; a different table must not be answered from the old
  // index, and the history carries over.
  kb.seed = 9;
  kb.records = 120;
  const std::string plain = GenerateKbPlain(vocab, kb);
  const auto path = std::filesystem::temp_directory_path() /
                    ("answer_diff_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".zn");
  {
    std::ofstream out(path, std::ios::binary);
    const std::string stored = Scramble(plain);
    out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
  }
  ASSERT_TRUE(m_fast.Load(path.string()));
  std::filesystem::remove(path);
  m_reference.LoadPlain(plain);
  ASSERT_EQ("", FirstDifference(m_fast, m_reference));
  talk.seed = 77;
  ASSERT_TRUE(Talk(GenerateConversation(vocab, talk), 2, rnd));

  // A failed load leaves both engines, and the index, as they were.
  EXPECT_FALSE(m_fast.Load((path.parent_path() / "no-such-dir" / "x.zn").string()));
  talk.seed = 78;
  ASSERT_TRUE(Talk(GenerateConversation(vocab, talk), 0, rnd));
}

TEST_F(AnswerDiffTest, NothingLoadedAnswersNothing) {
  EXPECT_EQ("", m_fast.Answer("a"));
  EXPECT_EQ("", m_fast.Answer("|"));
  EXPECT_EQ("", FirstDifference(m_fast, m_reference));
}

// Keys texts too long for the index's length field are measured from the
// record: of two such texts the longer still scores 9 after the shorter.
TEST_F(AnswerDiffTest, VeryLongKeysTexts) {
  auto longRecord = [](std::size_t size, const char* answer) {
    std::string record = "\x01x";
    for (int i = 0; record.size() < size; ++i) record += "|k" + std::to_string(i);
    return record + "\x0A" + answer;
  };
  const std::string shorter = longRecord(70000, "shorter");
  const std::string longer = longRecord(80000, "longer");
  const std::string small = "\x01x|y\x0Asmall";
  for (const std::string& plain : {shorter + longer, longer + shorter, small + longer + shorter}) {
    LoadBoth(plain);
    for (const char* remark : {"x", "x y", "k7 x", "y"}) {
      SCOPED_TRACE(remark);
      const std::string fast = m_fast.Answer(remark);
      EXPECT_EQ(m_reference.AnswerReference(remark), fast);
      EXPECT_EQ("", FirstDifference(m_fast, m_reference));
    }
  }
  LoadBoth(shorter + longer);
  EXPECT_EQ("shorter", m_fast.Answer("x"));
}

// Words that contain bars hit runs of consecutive items, and a word of bars
// alone hits empty items only; a one-record base answers "hit" when the
// record is chosen.
TEST_F(AnswerDiffTest, BarWordsAndEmptyItems) {
  static const struct {
    const char* keys;
    const char* remark;
    bool hit;
  } kCases[] = {
      {"|a|b|c", "a|b", true},   {"|a|b|c", "b|c", true},   {"|a|b|c", "a|c", false},
      {"|a|b|c", "c|", false},   {"|a|b", "b|", false},      {"|a|b", "|a", false},
      {"||a", "|a", true},       {"||a", "|", false},       {"|||a", "|", true},
      {"|a||", "|", true},       {"|a|", "a|", true},       {"|a", "|", false},
      {"|x|ab", "b", false},     {"|x|ab", "ab", true},     {"|A", "a", false},
      {"|a-b", "a", false},      {"|", "|", false},         {"||", "|", true},
      {"|b|a|b|c", "a|b|c", true},
  };
  // Each remark also with twenty distinct words no record holds, and with
  // twenty words with bars whose parts the record holds but not in a run.
  std::string padding, barPadding;
  for (int i = 0; i < 20; ++i) padding += " n" + std::to_string(i);
  for (int i = 0; i < 20; ++i) barPadding += std::string(" ") + (i % 2 == 0 ? "c|a" : "|c|b") + std::to_string(i);
  for (const auto& c : kCases) {
    for (const std::string& remark : {std::string(c.remark), c.remark + padding, c.remark + barPadding}) {
      SCOPED_TRACE(std::string(c.keys) + " / " + remark);
      // The keys go in with bars as text, after a keys marker that adds one.
      const std::string plain = std::string("\x01") + (c.keys + 1) + "\x0Ahit";
      LoadBoth(plain);
      ASSERT_EQ(c.keys, m_fast.Records()[0].keys);
      EXPECT_EQ(c.hit ? "hit" : "", m_fast.Answer(remark));
      EXPECT_EQ(c.hit ? "hit" : "", m_reference.AnswerReference(remark));
    }
  }
}

// Stop words that are also keys, or that a word with bars spans: a stop
// word is never a hit, though an earlier key hit of the same record still
// sets the length mark.
TEST_F(AnswerDiffTest, StopWordsAgainstKeysAndBarWords) {
  static const struct {
    const char* plain;
    const char* remark;
    const char* want;
  } kCases[] = {
      // The first record's only key is also its stop word: no hit, no mark,
      // so the short second record scores 10 against the long third's 9.
      {"\x01" "a\x02" "a\x0Aone\x01" "a|x\x0Athree\x01" "a|xxxxx\x0Atwo", "a", "three"},
      // A key hit before the stop word sets the mark: 9 and 9, the later wins.
      {"\x01" "a\x02" "b\x0Aone\x01" "a|x\x0Athree\x01" "a|xxxxx\x0Atwo", "a b", "two"},
      {"\x01k\x02n|b\x0Aok", "k n|b", ""},
      {"\x01k\x02n|b\x0Aok", "n|b k", "ok"},
      {"\x01k|n\x02n\x0Aok", "k|n", "ok"},
      {"\x01k|n\x02k|n\x0Aok", "k|n", ""},
      // A word with bars that is the first record's stop word sets no mark
      // there: the next record scores 10, the longer last one 9.
      {"\x01k|n\x02k|n\x0A" "a\x01k|n|zzzz\x0Aone\x01k|n|zzzzz\x0Atwo", "k|n", "one"},
      {"\x01k\x02n\x0Aok", "k n k k n k", "ok"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.remark));
    LoadBoth(c.plain);
    EXPECT_EQ(c.want, m_reference.AnswerReference(c.remark));
    EXPECT_EQ(c.want, m_fast.Answer(c.remark));
    EXPECT_EQ("", FirstDifference(m_fast, m_reference));
  }
}

// Records that are never looked at still decide: the length mark set far
// back by a record only the commonest word hits, a stop word equal to a key
// that keeps a record from setting it, and a tie with a record far away.
TEST_F(AnswerDiffTest, RecordsPassedOverStillSetTheMarkAndTies) {
  // 300 records that only the common word "c" hits, each scoring 9.
  std::string fillers;
  for (int i = 0; i < 300; ++i) fillers += "\x01" "c|filler" + std::to_string(i) + "\x0A" "filler";
  static const struct {
    const char* first;  // the record before all others
    const char* remark;
    const char* want;
  } kCases[] = {
      // "|c" sets the mark to 2: "x" then scores 9 + 9 and ties "a", which
      // is later.
      {"\x01" "c\x0A" "c", "c r", "a"},
      {"\x01" "c\x0A" "c", "r c r", "a"},
      // "c" is also its stop word: it sets no mark, so "x" scores 10 + 10
      // and "a", longer, 9 + 9.
      {"\x01" "c\x02" "c\x0A" "c", "c r", "x"},
      // No short record first: "x" is the first hit and scores 20.
      {"\x01" "zz\x0A" "z", "c r", "x"},
      {"\x01" "zz\x0A" "z", "r", "x"},
      // Only the common word: the first record hit scores 10, every later
      // one 9, except records as short as the first.
      {"\x01" "c\x0A" "c", "c", "c"},
      {"\x01" "c\x0A" "c", "c c c", "c"},
      {"\x01" "q|c\x0A" "qc", "c", "last"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.first + 1) + " / " + c.remark);
    LoadBoth(std::string(c.first) + "\x01" "c|r|z\x0A" "x" + fillers + "\x01" "r|c|qq\x0A" "a" +
             "\x01" "c|q\x0A" "last");
    EXPECT_EQ(c.want, m_reference.AnswerReference(c.remark));
    EXPECT_EQ(c.want, m_fast.Answer(c.remark));
    EXPECT_EQ("", FirstDifference(m_fast, m_reference));
  }
}

// A word with bars sets the length mark like any other word, in a short
// remark and in one of many distinct words: "zero" scores 10 on it, "one"
// and "two" only 9 each after it.
TEST_F(AnswerDiffTest, WordWithBarsSetsTheMark) {
  LoadBoth("\x01" "a|b\x0A" "zero\x01x|yy\x0A" "one\x01x|zzz\x0A" "two");
  std::string many = "a|b x";
  for (int i = 0; i < 20; ++i) many += " q" + std::to_string(i);
  for (const std::string& remark : {std::string("a|b x"), many}) {
    SCOPED_TRACE(remark);
    EXPECT_EQ("zero", m_reference.AnswerReference(remark));
    EXPECT_EQ("zero", m_fast.Answer(remark));
    EXPECT_EQ("", FirstDifference(m_fast, m_reference));
  }
}

// A record that only the commonest word hits wins by a context of a few
// items over a later record that a rare word hits: the bound on what such
// contexts can add must hold for every one of them.
TEST_F(AnswerDiffTest, FewContextItemsDecideAmongCommonWordRecords) {
  std::string plain = "\x01zz\x0A" "z" "\x01" "c\x03pa|pb|pc|pd|pe\x0A" "b";
  for (int i = 0; i < 300; ++i) plain += "\x01" "c|filler" + std::to_string(i) + "\x0A" "filler";
  plain += "\x01r\x03pa|pb|pc|pd\x0A" "d";
  LoadBoth(plain);
  CBenchRandom rnd(3);
  ASSERT_TRUE(Talk({"pa pb pc pd pe zz"}, 0, rnd));
  // b: 10 + 5 from its context; d: 10 + 4.
  EXPECT_EQ("b", m_reference.AnswerReference("c r"));
  EXPECT_EQ("b", m_fast.Answer("c r"));
  EXPECT_EQ("", FirstDifference(m_fast, m_reference));
}

// A word in hundreds of records, each of which a short record outscores on
// keys: one of them still wins on its context, learned beforehand or given
// in the file, and must be found.
TEST_F(AnswerDiffTest, ContextLiftsOneOfManyCommonWordRecords) {
  std::string words;
  for (char i = 0; i < 12; ++i) words += std::string(" p") + char('a' + i);
  std::string context = "\x03pa";
  for (char i = 1; i < 12; ++i) context += std::string("|p") + char('a' + i);
  auto plain = [&](bool withContext) {
    std::string out = "\x01r\x0Ashort";
    for (int i = 1; i <= 300; ++i) {
      if (i == 150) {
        out += "\x01" "c|yyyyyyyyyy" + std::string(withContext ? context : "") + "\x0A" "context";
      } else {
        out += std::string("\x01" "c|xxxxxxxx") + char('a' + i / 26) + char('a' + i % 26) + "\x0Along";
      }
    }
    return out + "\x01zz\x0Aother";
  };
  auto lastAnswer = [&](const std::string& remark) {
    const std::string fast = m_fast.Answer(remark);
    EXPECT_EQ(m_reference.AnswerReference(remark), fast);
    EXPECT_EQ("", FirstDifference(m_fast, m_reference));
    return fast;
  };
  CBenchRandom rnd(5);
  LoadBoth(plain(true));
  ASSERT_TRUE(Talk({"zz" + words}, 0, rnd));
  EXPECT_EQ("context", lastAnswer("r r c"));
  LoadBoth(plain(false));
  ASSERT_TRUE(Talk({"yyyyyyyyyy" + words, "zz" + words}, 0, rnd));
  EXPECT_EQ("context", lastAnswer("r r c"));
}

// A context of many words, each held by a few hundred records' contexts:
// more records than one remark reads for them, so some words only bound
// the context as a whole. The record whose context holds them all must
// still win on it, once loaded with it and once after learning it.
TEST_F(AnswerDiffTest, ContextOfManyWordsHeldByManyRecords) {
  std::string words, context;
  for (int i = 0; i < 30; ++i) {
    const std::string word = std::string("w") + char('a' + i / 26) + char('a' + i % 26);
    words += " " + word;
    context += "|" + word;
  }
  // c comes first, so that r is weighed before it and c must beat r's
  // score on its bound.
  auto plain = [&](bool withContext) {
    std::string out = "\x01" "c|yyyyyyyyyy" + std::string(withContext ? "\x03" + context : "") + "\x0A" "context";
    out += "\x01r\x0Ashort";
    for (int i = 0; i < 200; ++i) out += "\x01" "f" + std::to_string(i) + "\x03" + context + "\x0A" "filler";
    return out + "\x01zz\x0Aother";
  };
  CBenchRandom rnd(7);
  for (const bool withContext : {true, false}) {
    SCOPED_TRACE(withContext ? "loaded" : "learned");
    LoadBoth(plain(withContext));
    if (!withContext) {
      ASSERT_TRUE(Talk({"yyyyyyyyyy" + words, "c" + words}, 0, rnd));
    }
    ASSERT_TRUE(Talk({"zz" + words}, 0, rnd));
    // r: 30; c: 10 and 30 from its context (60 once learned twice).
    EXPECT_EQ("context", m_fast.Answer("r r r c"));
    EXPECT_EQ("context", m_reference.AnswerReference("r r r c"));
    EXPECT_EQ("", FirstDifference(m_fast, m_reference));
  }
}

// A context record on the read-back of a remark of many words: a late
// record sets a best that the context record's key hit alone cannot beat,
// so its block
// must be weighed with the most its records' contexts can add, given in the
// file or learned since the load.
TEST_F(AnswerDiffTest, ContextLiftsARecordOfABlockTheReadBackWouldPassOver) {
  // The context's 12 points from 12 items (a wide context) or from 3 items
  // said 4 times each (a few items, bounded by what they bring).
  struct Shape {
    int items, times;
  };
  for (const Shape shape : {Shape{12, 1}, Shape{3, 4}}) {
    std::string words;
    for (int t = 0; t < shape.times; ++t) {
      for (char i = 0; i < shape.items; ++i) words += std::string(" p") + char('a' + i);
    }
    std::string context = "\x03pa";
    for (char i = 1; i < shape.items; ++i) context += std::string("|p") + char('a' + i);
    std::string many;
    for (int i = 0; i < 30; ++i) many += " fw" + std::to_string(i);
    auto plain = [&](bool withContext) {
      std::string out = "\x01r\x0Ashort";
      for (int i = 1; i <= 600; ++i) {
        if (i == 150) {
          out += "\x01" "c|yyyyyyyyyy" + std::string(withContext ? context : "") + "\x0A" "context";
        } else {
          out += std::string("\x01" "c|xxxxxxxx") + char('a' + i / 26) + char('a' + i % 26) + "\x0Along";
        }
      }
      for (int i = 0; i < 30; ++i) out += "\x01" "fw" + std::to_string(i) + "\x0A" "filler";
      return out + "\x01zz\x0Aother\x01q\x0Alate";
    };
    CBenchRandom rnd(6);
    for (const bool inFile : {true, false}) {
      SCOPED_TRACE(std::string(inFile ? "context in the file, " : "context learned, ") +
                   std::to_string(shape.items) + " items");
      LoadBoth(plain(inFile));
      if (inFile) {
        ASSERT_TRUE(Talk({"zz" + words}, 0, rnd));
      } else {
        ASSERT_TRUE(Talk({"yyyyyyyyyy" + words, "zz" + words}, 0, rnd));
      }
      // q: 20; the context record: 9 for c and 12 from its context.
      const std::string remark = "r r q q c" + many;
      EXPECT_EQ("context", m_reference.AnswerReference(remark));
      EXPECT_EQ("context", m_fast.Answer(remark));
      EXPECT_EQ("", FirstDifference(m_fast, m_reference));
    }
  }
}

// A remark that says one word more often than a record's weight in the
// hit set can count: its records are weighed from their own items.
TEST_F(AnswerDiffTest, MoreOccurrencesThanAWeightHolds) {
  std::string plain = "\x01" "c|cccccccc\x0A" "c";
  std::string many;
  for (int i = 0; i < 30; ++i) {
    plain += "\x01" "fw" + std::to_string(i) + "\x0A" "filler";
    many += " fw" + std::to_string(i);
  }
  plain += "\x01r\x0Ar";
  LoadBoth(plain);
  std::string remark;
  for (int i = 0; i < 65537; ++i) remark += "c ";
  remark += "r r r" + many;
  EXPECT_EQ("c", m_reference.AnswerReference(remark));
  EXPECT_EQ("c", m_fast.Answer(remark));
  EXPECT_EQ("", FirstDifference(m_fast, m_reference));
}

// With the filter on, a record whose every variant is obscene is absent:
// its short keys set no length mark, it wins no tie and no score, and the
// next answer with the filter off sees it again. Each remark is also said
// with twenty words no record holds, which the long-remark path chooses.
TEST_F(AnswerDiffTest, FailingRecordsNeitherSetTheMarkNorWin) {
  std::string fillers;
  for (int i = 0; i < 300; ++i) fillers += "\x01" "c|filler" + std::to_string(i) + "\x0A" "filler";
  static const struct {
    const char* first;  // the record before all others
    const char* extra;  // the record after all others
    const char* remark;
    const char* wantOn;
    const char* wantOff;
  } kCases[] = {
      // "|c" fails: without it "x" is the first hit and scores 20, "a",
      // longer, 18; with it the mark is 2, both score 18 and "a", later, wins.
      {"\x01" "c\x0A" "_ABUSE_ c", "", "c r", "x", "a"},
      // Alone it wins with the filter off: 10 against the others' 9.
      {"\x01" "c\x0A" "_ABUSE_ c", "", "c", "x", "_ABUSE_ c"},
      // A record that fails, the same keys as "x", later: it would tie.
      {"\x01" "zz\x0A" "z", "\x01" "c|r|z\x0A" "_ABUSE_ tie", "c r", "x", "_ABUSE_ tie"},
      // A shorter one that would win outright, and one with a clean
      // variant that passes and answers it.
      {"\x01" "zz\x0A" "z", "\x01" "c|r\x0A" "_ABUSE_ win|_ABUSE_ again", "c r", "x", "_ABUSE_ win"},
      {"\x01" "zz\x0A" "z", "\x01" "c|r\x0A" "_ABUSE_ win|clean", "c r", "clean", "_ABUSE_ win"},
      // Failing first record and a failing winner: the mark of neither.
      {"\x01" "c\x0A" "_ABUSE_ c", "\x01" "c|r\x0A" "_ABUSE_ win", "c r", "x", "_ABUSE_ win"},
  };
  std::string padding;
  for (int i = 0; i < 20; ++i) padding += " n" + std::to_string(i);
  for (const auto& c : kCases) {
    for (const std::string& remark : {std::string(c.remark), c.remark + padding}) {
      for (const bool startOn : {true, false}) {
        SCOPED_TRACE(std::string(c.first + 1) + " / " + c.extra + " / " + remark + (startOn ? " / on" : " / off"));
        LoadBoth(std::string(c.first) + "\x01" "c|r|z\x0A" "x" + fillers + "\x01" "r|c|qq\x0A" "a" + c.extra);
        // The setting toggled between remarks: each answer must use the
        // breakers of its own setting.
        bool on = startOn;
        for (int n = 0; n < 4; ++n, on = !on) {
          SetFilter(on);
          const std::string fast = m_fast.Answer(remark);
          ASSERT_EQ(m_reference.AnswerReference(remark), fast);
          if (n == 0) {
            EXPECT_EQ(on ? c.wantOn : c.wantOff, fast);
          }
          ASSERT_EQ("", FirstDifference(m_fast, m_reference));
        }
      }
    }
  }
}

// Whether a record passes the filter is kept by the index across its
// rotations: answers of every shape the file can hold (none, empty
// variants, doubled bars, the marker cut by a bar or spread over repeated
// sections) must pass or fail as the reference finds them each time.
TEST_F(AnswerDiffTest, FilterResultsHoldAsAnswersRotate) {
  static const char* const kAnswers[] = {
      "",  // no answers section
      "\x0A",
      "\x0A\x0A",
      "\x0A" "_ABUSE_\x0A",
      "\x0A_ABU|SE_",
      "\x0ASE_|_ABU",
      "\x0A" "_ABUSE_ a|_ABUSE_ b",
      "\x0A" "a|_ABUSE_|b",
      "\x0A" "_ABUSE_\x03" "w\x0A" "ok",
      "\x0A||_ABUSE_||",
  };
  std::string plain;
  for (std::size_t i = 0; i < std::size(kAnswers); ++i) {
    // Keys of growing length: the earlier record sets the mark for the later.
    plain += "\x01w|k" + std::string(i, 'k') + "|k" + std::to_string(i) + kAnswers[i];
  }
  plain += "\x01w|tail\x0Atail";
  LoadBoth(plain);
  std::vector<std::string> remarks;
  for (int turn = 0; turn < 60; ++turn) {
    remarks.push_back(turn % 3 == 0 ? "w" : "w k" + std::to_string(turn % std::size(kAnswers)));
  }
  CBenchRandom rnd(4);
  SetFilter(true);
  m_answered = 0;
  ASSERT_TRUE(Talk(remarks, 2, rnd));
  SetFilter(true);
  ASSERT_TRUE(Talk(remarks, 1, rnd));
  EXPECT_EQ(remarks.size() * 2, m_answered);
}

}  // namespace
