/*
 * Runs the draft maker over a small knowledge base and chat log held in this file and compares its
 * whole output, then tests its parts one by one. Suggest carries the common path: the source is
 * compiled, its fallback marks are read from the same text, the log is turned into Windows-1251
 * bytes, and RunSuggest writes the drafts to a string. The grouping is also fed directly and
 * checked against a slow, plain version of the same greedy cover. The last tests go through the
 * command line in a temporary directory of their own, where exit codes, messages and the fate of
 * the output file count. Expected line numbers and counts follow from kSource and kLog, so a
 * change to either fixture moves them.
 */
#include "tools/kb/kb_suggest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "engine/cp1251.h"
#include "engine/text.h"
#include "tools/kb/kb_commands.h"
#include "tools/kb/kb_source.h"

namespace {

namespace fs = std::filesystem;

// A base with one fallback record ("что", "почему"), one whose variant is
// empty, and two that answer.
constexpr const char* kSource =
    "header: Тест\n"
    "keys: привет\n"
    "answers: Привет!\n"
    "\n"
    "# fallback: whatever is asked\n"
    "keys: что|почему\n"
    "answers: Не знаю.\n"
    "keys: пусто\n"
    "answers:\n"
    "keys: кофе\n"
    "answers: Кофе!\n";

// Chat lines (UTF-8 here) for the login "bot".
const std::vector<std::string> kLog = {
    "[Вход на канал Общий]",
    "(12:00:00) [Vasya] привет",
    "(12:00:01) [Vasya] почему ипотека дорогая",
    "(12:00:02) [Petya] ипотека под процент",
    "(12:00:03) [Masha] Ипотека в банке, процент",
    "(12:00:04) [Vasya] линукс или виндоус",
    "(12:00:05) [Petrovich] bot линукс сломался",
    "(12:00:06) [Masha] пусто",
    "(12:00:07) [Masha] a > b <script>alert(1)</script> шахматы",
    "(12:00:08) [Vasya] ...",
    "(12:00:09) [Vasya] кофе",
    "(12:00:10) [Vasya] кофе и линукс",
};

std::string LogBytes(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += Win(l) + "\r\n";
  return out;
}

// Parses the source a second time because the compiled bytes do not say on which line a record
// began. The checks are EXPECT, not ASSERT, because ASSERT returns without a value and so cannot
// stand in a function that returns one; after a failure the helper carries on with what it has.
KbPlainFile Compiled(const std::string& source) {
  KbPlainFile file;
  std::string error;
  EXPECT_TRUE(CompileKb(source, &file.plain, &error)) << error;
  KbSource parsed;
  EXPECT_TRUE(ParseKbSource(source, &parsed, &error));
  file.recordLines = RecordFirstLines(parsed);
  return file;
}

// The marks must come from the same source text as the compiled base, since they stand in comments
// and are matched to records by line number.
std::string Suggest(const std::string& source, const std::vector<std::string>& log, std::size_t min = 2) {
  const KbPlainFile kb = Compiled(source);
  std::istringstream in(LogBytes(log));
  std::ostringstream out;
  SuggestOptions options;
  options.replay.settings.login = "bot";
  options.minRemarks = min;
  RunSuggest(kb, FallbackRecords(source, kb.recordLines), in, options, out);
  return out.str();
}

// The groups' first keys and sizes, "word:count" each.
std::vector<std::string> Summary(const Grouping& g) {
  // Only the first key is taken, because PlainGroups knows a group by the one word that formed it;
  // further keys of a group are left out of the comparison.
  std::vector<std::string> out;
  for (const RemarkGroup& group : g.groups) {
    out.push_back(WinToUtf8(group.keys[0]) + ":" + std::to_string(group.remarkCount));
  }
  return out;
}

TEST(KbSuggestTest, DraftsForTheFixtureLog) {
  const std::string got = Suggest(kSource, kLog);
  EXPECT_EQ(
      "# Draft records made by besedka-kb suggest. Fill in each answers line\n"
      "# (or drop the draft) before adding it to the knowledge base.\n"
      "# remarks not answered: 7; answered only by a fallback record: 1\n"
      "# groups of at least 2 remarks: 2, holding 5 remarks; left in smaller groups: 1; with no word to group by: 2\n"
      "\n"
      "# draft 1: 3 remarks\n"
      "#   line 3 (fallback record 2): почему ипотека дорогая\n"
      "#   line 4: ипотека под процент\n"
      "#   line 5: Ипотека в банке, процент\n"
      "keys: ипотека|процент\n"
      "answers:\n"
      "\n"
      "# draft 2: 2 remarks\n"
      "#   line 6: линукс или виндоус\n"
      "#   line 7: bot линукс сломался\n"
      "#   also in remarks answered now: линукс 1\n"
      "keys: линукс\n"
      "answers:\n",
      got);
  // The drafts are source text: appended to the base they compile, and
  // each draft is a record of its own.
  const KbPlainFile both = Compiled(std::string(kSource) + got);
  // A draft's answers line is empty, so it compiles to byte 01, its keys and byte 0A with nothing
  // after them. The drafts' bytes follow the base's unchanged.
  EXPECT_EQ(Compiled(kSource).plain + Win("\x01ипотека|процент\x0A\x01линукс\x0A"), both.plain);
  // The same input must give the same text again, so the order of groups, keys and remarks may not
  // depend on chance.
  EXPECT_EQ(got, Suggest(kSource, kLog));
}

TEST(KbSuggestTest, MinimumAndFallbackMarkDecideWhatIsDrafted) {
  // With every remark a group of its own allowed, the one about chess is
  // drafted too; without the mark, the fallback's remark is answered and
  // its word "почему" is a word like any other.
  EXPECT_NE(std::string::npos, Suggest(kSource, kLog, 1).find("\n#   line 9: a > b <script>alert(1)</script> шахматы\n"));
  std::string unmarked = kSource;
  unmarked.erase(unmarked.find("# fallback"), std::string("# fallback: whatever is asked\n").size());
  const std::string got = Suggest(unmarked, kLog);
  EXPECT_NE(std::string::npos, got.find("answered only by a fallback record: 0\n"));
  EXPECT_NE(std::string::npos, got.find("# draft 1: 2 remarks\n#   line 4:"));
  // The largest group has 3 remarks, so a minimum of 4 leaves no draft. Searching for "keys:" is
  // enough, as the heading comments do not contain it.
  EXPECT_EQ(std::string::npos, Suggest(kSource, kLog, 4).find("keys:"));
}

TEST(KbSuggestTest, FallbackMarksNameTheRecordOfTheNextSection) {
  const std::string source =
      "header: x\n"          // 1
      "# fallback\n"         // 2: the header stands among record 1's sections
      "keys: a\n"            // 3
      "answers: A\n"         // 4
      "#fallback: later\n"   // 5
      "\n"                   // 6
      "keys: b\n"            // 7: record 2
      "answers: B\n"         // 8
      "# fallbacks\n"        // 9: another word, no mark
      "keys: c\n"            // 10: record 3
      "# fallback\r\n"       // 11: inside record 3
      "answers: C\n"         // 12
      "keys: d\n"            // 13: record 4
      "answers: D\n"         // 14
      "# fallback\n";        // 15: no section follows
  KbSource parsed;
  std::string error;
  ASSERT_TRUE(ParseKbSource(source, &parsed, &error)) << error;
  const std::vector<bool> marks = FallbackRecords(source, RecordFirstLines(parsed));
  EXPECT_EQ((std::vector<bool>{true, true, true}), marks);
  EXPECT_TRUE(FallbackRecords("keys: a\nanswers: b\n", {1}).empty());
}

// The greedy cover the plain way: count the words of the remarks not yet
// grouped afresh before every group.
std::vector<std::string> PlainGroups(const std::vector<std::set<std::string>>& remarks, std::size_t min) {
  // A remark that joins a group is out of every later count, so the groups never overlap and a
  // word's count can shrink from one pass to the next.
  std::vector<bool> grouped(remarks.size(), false);
  std::vector<std::string> out;
  for (;;) {
    std::map<std::string, std::size_t> counts;
    for (std::size_t r = 0; r < remarks.size(); ++r) {
      if (!grouped[r]) {
        for (const std::string& w : remarks[r]) ++counts[w];
      }
    }
    std::string best;
    std::size_t most = 0;
    for (const auto& [w, n] : counts) {
      // The map runs in byte order and the comparison is strict, so a tie goes to the smallest
      // word: with w1 and w10 both at 3, w1 wins. The grouper has to break ties the same way or
      // the lists differ.
      if (n > most) best = w, most = n;
    }
    // The second test matters for a minimum of 0, where the loop would otherwise go on for ever
    // once all remarks are grouped.
    if (most < min || most == 0) return out;
    for (std::size_t r = 0; r < remarks.size(); ++r) {
      if (remarks[r].count(best)) grouped[r] = true;
    }
    out.push_back(WinToUtf8(best) + ":" + std::to_string(most));
  }
}

TEST(KbSuggestTest, GroupsAgreeWithThePlainGreedyCover) {
  // The seed is fixed and the numbers are cut down with %, not a standard distribution, whose
  // results may differ between libraries. A failing round therefore comes back the same
  // everywhere.
  std::mt19937 rng(28);
  for (int round = 0; round < 200; ++round) {
    // From 2 to 13 words for up to 59 remarks of 1 to 4 words each, so that shared words and ties
    // are common.
    const std::size_t vocabulary = 2 + rng() % 12;
    CRemarkGrouper grouper("bot", {});
    std::vector<std::set<std::string>> remarks;
    const int count = static_cast<int>(rng() % 60);
    for (int r = 0; r < count; ++r) {
      std::string remark;
      std::set<std::string> words;
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) {
        const std::string w = "w" + std::to_string(rng() % vocabulary);
        remark += (i ? " " : "") + w;
        // The set counts a word once per remark, while the remark's text may repeat it. The
        // grouper must likewise count "w1 w1" as one remark for w1.
        words.insert(w);
      }
      grouper.Add(r + 1, remark);
      remarks.push_back(words);
    }
    for (std::size_t min : {1, 2, 3}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", min " + std::to_string(min));
      // One grouper is asked three times, so Group may not use up or change the remarks it was
      // given.
      const Grouping g = grouper.Group(min);
      EXPECT_EQ(PlainGroups(remarks, min), Summary(g));
      std::uint64_t grouped = 0;
      // The sum equals the total only while every group is listed. Each group takes a different
      // word, so there are at most 13 here, and kGroupsKept must not fall below that.
      for (const RemarkGroup& group : g.groups) grouped += group.remarkCount;
      EXPECT_EQ(grouped, g.grouped);
      EXPECT_EQ(remarks.size(), g.grouped + g.ungrouped);
    }
  }
}

TEST(KbSuggestTest, StopWordsLoginAndWordsThatCannotBeKeysAreLeftOut) {
  CRemarkGrouper grouper(Win("Собеседник"), {Win("почему")});
  static const char* const kRemarks[] = {
      "Собеседник, что такое ипотека?", "а ипотека это что", "почему ипотека", "и а но",
      "a|b ипотека",                    "a|b c",             "собеседник почему",
  };
  int line = 0;
  for (const char* r : kRemarks) grouper.Add(++line, Win(r));
  // Remarks 1, 2, 3 and 5 share "ипотека"; remarks 4 and 7 have no word left; remark 6 has one,
  // below the minimum. That is 4, 2 and 1 of the 7. Remark 7 writes the login in lower case and it
  // is still left out.
  const Grouping g = grouper.Group(2);
  EXPECT_EQ((std::vector<std::string>{"ипотека:4"}), Summary(g));
  ASSERT_EQ(1u, g.groups.size());
  EXPECT_EQ(std::vector<std::string>{Win("ипотека")}, g.groups[0].keys);
  EXPECT_EQ(2u, grouper.NoWords());  // stop words only; the login and an excluded word only
  EXPECT_EQ(1u, g.ungrouped);        // "a|b c": only "c" counts
}

TEST(KbSuggestTest, ListsAreBoundedAndCountsStayExact) {
  CRemarkGrouper grouper("bot", {});
  const std::size_t groups = kGroupsKept + 7;
  std::uint64_t line = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    // The first group goes past the limit of remarks kept per group, and the number of groups
    // passes its own limit by 7, so both cuts are tested at once.
    const std::size_t size = g == 0 ? kRemarksPerGroupKept + 5 : 2;
    for (std::size_t r = 0; r < size; ++r) {
      ++line;
      // The x word is different in every remark, so it never reaches the minimum of 2 and cannot
      // form a group.
      grouper.Add(line, "word" + std::to_string(g) + " x" + std::to_string(line));
    }
  }
  const std::string long_remark(kRemarkBytesKept + 50, 'z');
  // This remark also has word0, so the first group ends with 5 + 1 = 6 remarks over its limit,
  // while its list stays at the limit.
  grouper.Add(++line, "word0 " + long_remark);
  const Grouping g = grouper.Group(2);
  EXPECT_EQ(groups, g.groupCount);
  EXPECT_EQ(kGroupsKept, g.groups.size());
  EXPECT_EQ(kRemarksPerGroupKept + 6, g.groups[0].remarkCount);
  EXPECT_EQ(kRemarksPerGroupKept, g.groups[0].remarks.size());
  const SuggestRemark& last = grouper.Remarks().back();
  EXPECT_TRUE(last.cut);
  EXPECT_EQ(kRemarkBytesKept, last.text.size());
}

class KbSuggestCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory carries the test's name, so tests run side by side in separate processes do
    // not touch each other's files.
    m_dir = fs::temp_directory_path() /
            ("kb_suggest_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    Write("kb.txt", kSource);
    Write("ChatLog.txt", LogBytes(kLog));
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next step reads it. Binary mode keeps the line ends as given.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  int Run(const std::vector<std::string>& args, std::string* out, std::string* err) const {
    std::istringstream in;
    std::ostringstream o, e;
    KbToolIo io{in, o, e, false, false};
    const int status = RunKbTool(args, io);
    *out = o.str();
    *err = e.str();
    return status;
  }

  fs::path m_dir;
};

TEST_F(KbSuggestCommandTest, OutFileHoldsWhatStandardOutputWould) {
  std::string out, err;
  ASSERT_EQ(0, Run({"suggest", Path("kb.txt"), Path("ChatLog.txt"), "--login", "bot"}, &out, &err)) << err;
  // The command is given no --min, so equality with Suggest also fixes its default minimum at 2.
  EXPECT_EQ(Suggest(kSource, kLog), out);
  // The old content makes sure that the run replaces an existing file and does not add to it.
  Write("drafts.txt", "old");
  std::string quiet;
  ASSERT_EQ(0, Run({"suggest", Path("kb.txt"), Path("ChatLog.txt"), "--login", "bot", "--out", Path("drafts.txt")},
                   &quiet, &err));
  EXPECT_EQ("", quiet);
  EXPECT_EQ(out, Read("drafts.txt"));
  EXPECT_FALSE(fs::exists(Path("drafts.txt") + ".besedka-part"));
  // A .zn file keeps no comments, so nothing is a fallback there.
  ASSERT_EQ(0, Run({"compile", Path("kb.txt"), Path("kb.zn")}, &quiet, &err));
  ASSERT_EQ(0, Run({"suggest", Path("kb.zn"), Path("ChatLog.txt"), "--login", "bot"}, &out, &err));
  EXPECT_NE(std::string::npos, out.find("answered only by a fallback record: 0\n"));
}

TEST_F(KbSuggestCommandTest, BadArgumentsAreRefusedAndTheOutFileKept) {
  Write("drafts.txt", "old");
  static const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } kCases[] = {
      {{"suggest", "kb.txt", "ChatLog.txt"}, 2, "suggest needs --login NAME"},
      {{"suggest", "kb.txt", "ChatLog.txt", "--login", "bot", "--min", "0"}, 2, "--min takes a number from 1"},
      {{"suggest", "kb.txt", "ChatLog.txt", "--login", "bot", "--min", "2x"}, 2, "not 2x"},
      {{"suggest", "kb.txt", "ChatLog.txt", "--login", "bot", "--min"}, 2, "--min needs a value"},
      {{"suggest", "kb.txt", "missing.log", "--login", "bot", "--out", "drafts.txt"}, 1, "missing.log"},
      {{"suggest", "missing.txt", "ChatLog.txt", "--login", "bot", "--out", "drafts.txt"}, 1, "missing.txt"},
      {{"suggest", "kb.txt", "ChatLog.txt", "--login", "bot", "--out", "no/such/dir/d.txt"}, 1, "no/such/dir/d.txt"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      // Arguments with a dot that are not options are file names and are moved into the test's
      // directory. "bot", "0" and "2x" pass unchanged, and the expected message still matches as
      // the end of the longer path.
      const bool file = a.find('.') != std::string::npos && a[0] != '-';
      args.push_back(file ? Path(a) : a);
    }
    SCOPED_TRACE(c.says);
    std::string out, err;
    EXPECT_EQ(c.status, Run(args, &out, &err));
    EXPECT_NE(std::string::npos, err.find(c.says)) << err;
    // Each refusal is exactly one line, whether the arguments are wrong (status 2) or a file
    // cannot be used (status 1).
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  }
  EXPECT_EQ("old", Read("drafts.txt"));
}

}  // namespace
