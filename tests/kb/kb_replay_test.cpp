#include "tools/kb/kb_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "engine/text.h"
#include "tools/kb/kb_file.h"
#include "tools/kb/kb_overlaps.h"
#include "tools/kb/kb_source.h"

namespace {

// Every item of a WordList a remark word can equal, as a set.
std::set<std::string> Matchable(const std::string& list) {
  std::set<std::string> out;
  std::size_t start = 1;
  while (!list.empty() && start <= list.size()) {
    std::size_t bar = list.find('|', start);
    if (bar == std::string::npos) bar = list.size();
    const std::string w = list.substr(start, bar - start);
    std::string lower = w;
    LowerWin(lower);
    bool clean = !w.empty() && lower == w;
    for (char c : w) clean = clean && !IsWordDelimiter(static_cast<unsigned char>(c));
    if (clean) out.insert(w);
    start = bar + 1;
  }
  return out;
}

// The plain way: every pair of holders of every word, in word order.
Overlaps AllPairs(const std::vector<KbRecord>& records, std::size_t limit) {
  std::map<std::string, std::vector<int>> holders;
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (const std::string& w : Matchable(records[i].keys)) holders[w].push_back(static_cast<int>(i));
  }
  auto same = [&](int a, int b) {
    return Matchable(records[a].stopWords) == Matchable(records[b].stopWords) &&
           Matchable(records[a].context) == Matchable(records[b].context);
  };
  Overlaps out;
  std::set<std::pair<int, int>> seen;
  for (const auto& [word, list] : holders) {
    for (std::size_t x = 0; x < list.size(); ++x) {
      for (std::size_t y = x + 1; y < list.size(); ++y) {
        if (!same(list[x], list[y]) || !seen.insert({list[x], list[y]}).second) continue;
        if (out.listed.size() < limit) out.listed.push_back({word, list[x], list[y]});
        ++out.count;
      }
    }
  }
  return out;
}

// Rounds of few keys from few words, and rounds where some records hold
// many keys from more words (too many key words in one record for counting
// the pairs by the subsets of its words).
TEST(KbReplayTest, OverlapsAgreeWithEveryPair) {
  std::vector<std::string> words = {"а", "б", "в", "гг", "Д", "е ж", ""};
  for (int i = 0; i < 20; ++i) words.push_back("w" + std::to_string(i));
  std::mt19937 rng(11);
  std::size_t vocabulary = 7;
  auto list = [&](int most) {
    std::string out;
    const int n = static_cast<int>(rng() % (most + 1));
    for (int i = 0; i < n; ++i) out += "|" + Win(words[rng() % vocabulary]);
    return out;
  };
  for (int round = 0; round < 400; ++round) {
    const bool many = round % 4 == 3;
    vocabulary = many ? words.size() : 7;
    std::vector<KbRecord> records(1 + rng() % 30);
    for (KbRecord& r : records) {
      r.keys = list(many && rng() % 3 == 0 ? 40 : 4);
      if (rng() % 3 == 0) r.stopWords = list(2);
      if (rng() % 4 == 0) r.context = list(1);
    }
    std::vector<KbRecordRef> views;
    for (const KbRecord& r : records) views.push_back(r.Ref());
    const std::size_t limit = rng() % 12;
    const Overlaps want = AllPairs(records, limit);
    const Overlaps got = FindOverlaps(CRecordLists::FromRecords(views), limit);
    ASSERT_EQ(want.count, got.count) << round;
    ASSERT_EQ(want.listed.size(), got.listed.size()) << round;
    for (std::size_t i = 0; i < want.listed.size(); ++i) {
      EXPECT_EQ(want.listed[i].word, got.listed[i].word) << round << " " << i;
      EXPECT_EQ(want.listed[i].first, got.listed[i].first) << round << " " << i;
      EXPECT_EQ(want.listed[i].second, got.listed[i].second) << round << " " << i;
    }
  }
}

// Stats the plain way: the records cut with their texts, then counted.
std::string StatsOfCutRecords(const std::string& plain) {
  const KbRecords cut = CutRecords(SectionsFromPlain(plain));
  std::set<std::string_view> keys, stops, contexts;
  std::size_t fewest = SIZE_MAX, most = 0, total = 0;
  std::map<std::string, std::size_t> authors;
  for (const KbRecordView& v : cut.records) {
    for (std::string_view w : ListItems(v.record.keys)) keys.insert(w);
    for (std::string_view w : ListItems(v.record.stopWords)) stops.insert(w);
    for (std::string_view w : ListItems(v.record.context)) contexts.insert(w);
    const std::size_t answers = ListItems(v.record.answers).size();
    fewest = std::min(fewest, answers);
    most = std::max(most, answers);
    total += answers;
    ++authors[v.record.author];
  }
  for (auto* set : {&keys, &stops, &contexts}) set->erase("");
  std::ostringstream out;
  out << "records: " << cut.records.size() << '\n';
  const std::vector<std::string> header = SplitHeaderTexts(cut.header);
  const char* const names[] = {"name", "header 2", "header 3", "header 4", "header 5"};
  for (int i = 0; i < 5; ++i) out << names[i] << ": «" << EscapeSectionText(header[i]) << "»\n";
  char average[32];
  std::snprintf(average, sizeof average, "%.1f", static_cast<double>(total) / cut.records.size());
  out << "vocabulary: " << keys.size() << " key words, " << stops.size() << " stop words, "
      << contexts.size() << " context words\n"
      << "answers per record: " << fewest << " to " << most << ", " << average << " on average, "
      << total << " in all\n"
      << "records by author:\n";
  std::vector<std::pair<std::string, std::size_t>> byAuthor(authors.begin(), authors.end());
  std::stable_sort(byAuthor.begin(), byAuthor.end(), [](const auto& a, const auto& b) {
    return a.second > b.second || (a.second == b.second && !a.first.empty() && b.first.empty());
  });
  for (const auto& [author, count] : byAuthor) {
    out << "  " << (author.empty() ? "(none)" : "«" + EscapeSectionText(author) + "»") << ": "
        << count << '\n';
  }
  return out.str();
}

// Random bytes made of markers, bars and a few letters: stray bars, empty
// sections, several sections of one kind in a record, authors with bars,
// headers between records.
std::string RandomPlain(std::mt19937& rng) {
  static const std::string pieces[] = {"\x01", "\x02", "\x03", "\x04", "\x0A", "\x0B",
                                       "|",     "a",    "b",    "ab",   "Ж"};
  std::string plain;
  const int n = static_cast<int>(rng() % 60);
  for (int i = 0; i < n; ++i) plain += Win(pieces[rng() % std::size(pieces)]);
  return plain;
}

TEST(KbReplayTest, StatsAgreeWithTheCutRecords) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    const std::string plain = RandomPlain(rng);
    std::ostringstream got;
    WriteStats(plain, got);
    ASSERT_EQ(StatsOfCutRecords(plain), got.str()) << round;
  }
}

// The lists taken from the bytes' sections are those of the records the
// loader builds, item for item.
TEST(KbReplayTest, RecordListsFromBytesAgreeWithTheLoadedRecords) {
  std::mt19937 rng(8);
  for (int round = 0; round < 300; ++round) {
    const std::string plain = RandomPlain(rng);
    CKnowledgeBase kb;
    ASSERT_TRUE(kb.LoadPlain(plain));
    const std::vector<KbRecordRef> records(kb.Records().begin(), kb.Records().end());
    const CRecordLists got = CRecordLists::FromPlain(plain);
    const CRecordLists want = CRecordLists::FromRecords(records);
    ASSERT_EQ(want.RecordCount(), got.RecordCount()) << round;
    for (std::size_t r = 0; r < want.RecordCount(); ++r) {
      for (auto list : {CRecordLists::kKeys, CRecordLists::kStops, CRecordLists::kContext}) {
        std::vector<std::string> a, b;
        want.ForEachItem(r, list, [&](std::string_view w) { a.emplace_back(w); });
        got.ForEachItem(r, list, [&](std::string_view w) { b.emplace_back(w); });
        ASSERT_EQ(a, b) << round << " record " << r << " list " << int{list};
      }
    }
  }
}

// Thousands of records sharing their key words (half of them with a stop
// word, each with a word of its own): millions of overlapping pairs, counted
// and reported with work that grows with the records, not with the pairs.
TEST(KbReplayTest, RecordsSharingKeysCostWorkInStepWithTheBase) {
  constexpr int kRecords = 6000;
  constexpr int kLines = 20;
  std::string source = "header: Тест\n";
  for (int i = 0; i < kRecords; ++i) {
    source += "keys: привет|как|дела|w" + std::to_string(i) + "\n";
    if (i % 2 == 1) source += "stop: нет\n";
    source += "answers: Ответ " + std::to_string(i) + "\n";
  }
  std::string log;
  for (int i = 0; i < kLines; ++i) log += "(12:34:56) [Vasilisa] bot: привет как дела\r\n";
  KbFile file;
  std::string error;
  ASSERT_TRUE(ParseKbSource(source, &file.source, &error)) << error;
  file.plain = PlainFromSections(file.source);
  std::istringstream in(Win(log));
  std::ostringstream out;
  ReplayWork work;
  ReplayOptions options;
  options.settings.login = "bot";
  options.work = &work;
  RunReplay(file, in, options, out);

  const std::string report = out.str();
  const std::uint64_t half = kRecords / 2;
  const std::string pairs = std::to_string(2 * (half * (half - 1) / 2));
  EXPECT_NE(std::string::npos,
            report.find("to tell them apart: " + pairs + "\n"
                        "  record 1 (line 2) and record 3 (line 7) share «дела»: record 3 wins (10 to 10)\n"))
      << report.substr(0, 2000);
  EXPECT_NE(std::string::npos, report.find("  ... and " + std::to_string(std::stoull(pairs) - 100) + " more\n"));
  EXPECT_NE(std::string::npos, report.find("answered: " + std::to_string(kLines) + "\n"));
  // One scoring of the holders per line, and one for the one word the
  // listed pairs share.
  EXPECT_LE(work.recordsScored, std::uint64_t{kLines + 1} * kRecords);
  EXPECT_LE(work.overlapSteps, std::uint64_t{20} * kRecords);
}

}  // namespace
