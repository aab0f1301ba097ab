#include "tools/kb/kb_lint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kHeader = "header: Тест\n";

// The warnings for a source (a header is put in front), as lint prints them.
std::vector<std::string> Lint(const std::string& body) {
  KbSource source;
  std::string error;
  EXPECT_TRUE(ParseKbSource(kHeader + body, &source, &error)) << error;
  std::vector<std::string> out;
  for (const LintWarning& w : LintKb(source)) out.push_back(FormatLintWarning("f", w));
  return out;
}

TEST(KbLintTest, EachWarningFires) {
  static const struct {
    const char* body;
    const char* want;
  } kCases[] = {
      {"keys: Привет\nanswers: a\n", "f:2: record 1: key word «Привет» has capital letters"},
      {"keys: привет\nstop: Не\nanswers: a\n", "f:3: record 1: stop word «Не» has capital letters"},
      {"keys: привет\ncontext: как дела\nanswers: a\n",
       "f:3: record 1: context word «как дела» holds a space, which separates words"},
      {"keys: привет|\nanswers: a\n", "f:2: record 1: empty key word"},
      {"keys: а||б\nanswers: a\n", "f:2: record 1: empty key word"},
      {"keys: привет\n", "f:2: record 1: record has no answers"},
      {"keys: привет\nanswers: _ABUSE_ тьфу|_ABUSE_ фу\n",
       "f:2: record 1: every answer carries _ABUSE_"},
      {"keys: привет\nanswers: Привет, _NAME!\n", "f:3: record 1: «_NAME» looks like a misspelt macro _NAME_"},
      {"keys: привет\nanswers: Сейчас _Time_\n", "«_Time_» looks like a misspelt macro _TIME_"},
      {"keys: привет\nanswers: AUTHOR_ сказал\n", "«AUTHOR_» looks like a misspelt macro _AUTHOR_"},
      {"keys: привет\nanswers: Привет, _USER_\n", "«_USER_» looks like a macro but is none"},
      {"keys: привет\nanswers: a|\n", "f:3: record 1: empty answer"},
      {"keys: привет\nanswers:\n", "every answer is empty"},
      {"keys: ёлка\nanswers: a\n", "key word «ёлка» holds «ё», but people mostly type «е»: add «елка»"},
      {"answers: a\n", "f:2: record 1: record has no keys; it is never chosen"},
      {"keys: Привет|как дела\nanswers: a\n", "no key word of the record can match; it is never chosen"},
      {"keys: нет\nstop: нет\nanswers: a\n", "every key word is also a stop word"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    EXPECT_THAT(Lint(c.body), Contains(HasSubstr(c.want)));
  }
}

TEST(KbLintTest, CleanRecordsGiveNothing) {
  static const char* const kClean[] = {
      "keys: привет|здравствуй\nstop: пока\ncontext: утро\nauthor: Оля\nanswers: Привет, _NAME_!|_TIME_\n",
      "keys: ёлка|елка\nanswers: _AUTHOR_ сказал _ABUSE_|_CLOSE_ ладно\n",
      "keys: а|б\nanswers: a|b\nkeys: в\nanswers: _ABUSE_ c|d\n",
      "keys: x_y\nanswers: snake_case NAME __init__ _\n",
  };
  for (const char* body : kClean) {
    SCOPED_TRACE(body);
    EXPECT_THAT(Lint(body), IsEmpty());
  }
}

TEST(KbLintTest, HeaderName) {
  KbSource none;
  std::string error;
  ASSERT_TRUE(ParseKbSource("keys: а\nanswers: б\n", &none, &error));
  ASSERT_EQ(1u, LintKb(none).size());
  EXPECT_EQ("f: the knowledge base has no header, so it has no name",
            FormatLintWarning("f", LintKb(none)[0]));
  KbSource empty;
  ASSERT_TRUE(ParseKbSource("header: |автор\nkeys: а\nanswers: б\n", &empty, &error));
  ASSERT_EQ(1u, LintKb(empty).size());
  EXPECT_EQ("f:1: the knowledge base has no name (the first header item is empty)",
            FormatLintWarning("f", LintKb(empty)[0]));
}

// Records always beaten on their keys, and near misses where the weaker
// record can still win some remark.
TEST(KbLintTest, NeverChosenRecords) {
  static const struct {
    const char* body;
    std::vector<std::string> want;
  } kCases[] = {
      // A later record with the same keys wins every tie.
      {"keys: кофе\nanswers: a\nkeys: кофе\nanswers: b\n",
       {"f:2: record 1: record is never chosen: record 2 (line 4) always wins on the same keys"}},
      // A stop word only the earlier record has cannot save it.
      {"keys: кофе\nstop: не\nanswers: a\nkeys: кофе\nanswers: b\n",
       {"f:2: record 1: record is never chosen: record 2 (line 5) always wins on the same keys"}},
      // An earlier record with shorter keys gets 10 a word where the later one gets 9.
      {"keys: кофе\nanswers: a\nkeys: кофе|Кофе\nanswers: b\n",
       {"f:4: record 2: key word «Кофе» has capital letters; remark words are lower-cased, so it "
        "never matches (write «кофе»)",
        "f:4: record 2: record is never chosen: record 1 (line 2) always wins on the same keys"}},
      // The later record's stop word lets the earlier one win "кофе не".
      {"keys: кофе\nanswers: a\nkeys: кофе\nstop: не\nanswers: b\n", {}},
      // Context points can tip the balance.
      {"keys: кофе\ncontext: утро\nanswers: a\nkeys: кофе\nanswers: b\n", {}},
      // The earlier record's keys are longer: "привет" goes to the later one
      // either way, and the earlier one wins on "хай".
      {"keys: привет|здравствуй|хай\nanswers: a\nkeys: привет\nanswers: b\n", {}},
      // Longer keys between them change nothing.
      {"keys: кофе\nanswers: a\nkeys: чайник\nanswers: b\nkeys: кофе\nanswers: c\n",
       {"f:2: record 1: record is never chosen: record 3 (line 6) always wins on the same keys"}},
      // Shorter keys between them lower the later one's words to 9: the
      // first record wins "кофе кофе чай" with 20 against 10 and 18.
      {"keys: кофе\nanswers: a\nkeys: чай\nanswers: b\nkeys: кофе\nanswers: c\n", {}},
      // Longer keys later are worth 9 a word after the first record's 10.
      {"keys: кофе\nanswers: a\nkeys: кофе|чай\nanswers: b\n", {}},
      // The filter skips the later record, so the earlier one answers then.
      {"keys: кофе\nanswers: a\nkeys: кофе\nanswers: _ABUSE_ b\n",
       {"f:4: record 2: every answer carries _ABUSE_; the record is never chosen while the filter is on"}},
      // The remark word "привет|здравствуй" (a bar is no delimiter) hits the
      // first record only.
      {"keys: привет|здравствуй\nanswers: a\nkeys: здравствуй|привет\nanswers: b\n", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.want, Lint(c.body));
  }
}

// Whatever lint calls never chosen is never chosen by the engine, over random
// small knowledge bases and conversations, with the filter on and off.
TEST(KbLintTest, NeverChosenAgreesWithTheEngine) {
  const std::vector<std::string> words = {"а", "б", "в", "г"};
  std::mt19937 rng(7);
  auto list = [&](int most) {
    std::string out;
    const int n = static_cast<int>(rng() % (most + 1));
    for (int i = 0; i < n; ++i) out += (i ? "|" : "") + words[rng() % words.size()];
    return out;
  };
  int reported = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string body;
    const int records = 2 + static_cast<int>(rng() % 4);
    for (int r = 0; r < records; ++r) {
      body += "keys: " + list(3).append(rng() % 2 ? "" : "|а") + "\n";
      if (rng() % 3 == 0) body += "stop: " + list(1) + "\n";
      if (rng() % 4 == 0) body += "context: " + list(1) + "\n";
      body += "answers: " + std::string(rng() % 5 == 0 ? "_ABUSE_" : "") + "r" + std::to_string(r) + "\n";
    }
    KbSource source;
    std::string error;
    ASSERT_TRUE(ParseKbSource(kHeader + body, &source, &error));
    std::vector<bool> dead(records, false);
    for (const LintWarning& w : LintKb(source)) {
      if (w.message.find("never chosen:") != std::string::npos) dead[w.record - 1] = true;
    }
    reported += static_cast<int>(std::count(dead.begin(), dead.end(), true));
    for (bool filter : {false, true}) {
      CKnowledgeBase kb;
      kb.LoadPlain(PlainFromSections(source));
      kb.SetFilterAbuse(filter);
      for (int turn = 0; turn < 60; ++turn) {
        std::string remark;
        const int n = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) remark += (i ? (rng() % 6 ? " " : "|") : "") + words[rng() % words.size()];
        std::string answer = kb.Answer(Win(remark));
        if (answer.empty()) continue;
        const int chosen = std::stoi(answer.substr(answer.find('r') + 1));
        ASSERT_FALSE(dead[chosen]) << body << "remark " << remark << " filter " << filter;
      }
    }
  }
  EXPECT_GT(reported, 10);  // the check is exercised, not vacuous
}

// Many records sharing their keys: each is compared with a few rivals, not
// with every record that shares a word with it.
TEST(KbLintTest, LookAlikeRecordsCostWorkInStepWithTheBase) {
  static const struct {
    int records;
    int distinctKeys;
    std::size_t neverChosen;  // each beaten by the next with the same keys
  } kCases[] = {
      {40000, 1, 39999},
      // Keys w0..w99: only the short w0..w9 are beaten, as longer keys
      // between two w17 make the later one worth 9 a word.
      {20000, 100, 1990},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.distinctKeys);
    std::string body;
    for (int i = 0; i < c.records; ++i) body += "keys: w" + std::to_string(i % c.distinctKeys) + "\nanswers: б\n";
    KbSource source;
    std::string error;
    ASSERT_TRUE(ParseKbSource(kHeader + body, &source, &error)) << error;
    LintWork work;
    const std::vector<LintWarning> warnings = LintKb(source, &work);
    EXPECT_EQ(c.neverChosen, static_cast<std::size_t>(std::count_if(warnings.begin(), warnings.end(), [](const LintWarning& w) {
                return w.message.find("never chosen:") != std::string::npos;
              })));
    EXPECT_LE(work.rivalsTried, 2u * c.records);
    EXPECT_LE(work.holdersVisited, 2u * c.records);
  }
}

// A .zn file linted from its bytes gives exactly the findings of its
// decompiled source, lines included, for files of every shape: a prefix,
// header sections anywhere, sections in any order, empty texts.
TEST(KbLintTest, LintingTheBytesMatchesLintingTheDecompiledSource) {
  std::mt19937 random(22);
  const char kMarkers[] = {'\x01', '\x02', '\x03', '\x04', '\x0A', '\x0B'};
  const char* const kTexts[] = {"", "привет", "|привет|как дела", "Привет", "а||б", "_NAME_ и _Name",
                                "ёлка", "|нет", "нет", "x|y|z", "_ABUSE_ фу"};
  for (int file = 0; file < 300; ++file) {
    std::string plain = random() % 4 == 0 ? "prefix " : "";
    const int sections = static_cast<int>(random() % 40);
    for (int i = 0; i < sections; ++i) {
      plain += kMarkers[random() % std::size(kMarkers)];
      plain += Win(kTexts[random() % std::size(kTexts)]);
    }
    SCOPED_TRACE(file);
    std::vector<std::string> fromSource, fromBytes;
    for (const LintWarning& w : LintKb(DecompiledSections(plain))) fromSource.push_back(FormatLintWarning("f", w));
    LintPlainTo(plain, [&](const LintWarning& w) { fromBytes.push_back(FormatLintWarning("f", w)); });
    EXPECT_EQ(fromSource, fromBytes);
  }
}

}  // namespace
