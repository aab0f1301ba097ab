// Answer per remark on generated knowledge bases of 1,000 to 1,000,000
// records, for two vocabularies and four remark lengths. Every engine first
// answers a long conversation, so that the contexts of many records have
// grown by learning as they do in a real chat, and only then is timed. All
// samples of all repetitions are kept: the table gives their median, p99,
// mean and maximum, and how many records each remark made the engine look at.
// The plain scan (AnswerReference) is timed on ordinary remarks where it is
// fast enough, from the same learned state. A third table times ordinary
// and 1,000-character remarks with the obscene-language filter on (the
// generator makes some records all obscene and some variants obscene).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "bench/answer_timing.h"
#include "bench/bench_report.h"
#include "bench/kb_generator.h"
#include "engine/knowledge_base.h"
#include "engine/text.h"

namespace {

constexpr std::uint32_t kLearningTurns = 10000;
const std::int64_t kSizes[] = {1000, 100000, 1000000};
constexpr int kRepetitions = 3;
// The filter-on rows: the large sizes, two lengths, fewer repetitions.
const std::int64_t kFilterSizes[] = {100000, 1000000};
const std::int64_t kFilterLengths[] = {0, 1000};
constexpr int kFilterRepetitions = 2;

// Remark lengths: 0 stands for the generator's ordinary remarks (1 to 12
// words), the others for remarks of exactly that many bytes.
const std::int64_t kLengths[] = {10, 0, 1000, 2000};

std::string LengthName(std::int64_t length) {
  return length == 0 ? std::string("ordinary") : std::to_string(length) + " chars";
}

// Remarks timed per repetition: fewer where one remark takes long.
std::int64_t TimedRemarks(std::int64_t records, std::int64_t length) {
  if (length < 1000) return 2000;
  if (records >= 1000000) return 40;
  return 100;
}

// The conversation learned before timing, and the timed remarks of each
// length: cut from a talk of long remarks at the last word that fits,
// filled up to the length with spaces so that they end after a word.
std::vector<std::string> Remarks(int vocab, std::int64_t length, std::uint32_t count, std::uint64_t seed) {
  ConversationOptions options;
  options.remarks = count;
  options.seed = seed;
  if (length == 0) return GenerateConversation(Vocabulary(vocab), options);
  options.maxWords = static_cast<std::uint32_t>(length / 3 + 4);
  options.emptyPercent = 0;
  std::vector<std::string> remarks;
  const auto size = static_cast<std::size_t>(length);
  for (std::string remark : GenerateConversation(Vocabulary(vocab), options)) {
    while (remark.size() < size) remark += ' ' + remark;
    std::size_t cut = size;
    while (cut > 0 && !IsWordDelimiter(static_cast<unsigned char>(remark[cut]))) --cut;
    remark.resize(cut == 0 ? size : cut);
    remark.resize(size, ' ');
    remarks.push_back(std::move(remark));
  }
  return remarks;
}

struct Samples {
  std::vector<double> us;
  std::vector<double> lookedAt;
  std::size_t answered = 0;
};

struct Key {
  int vocab;
  std::int64_t records;
  std::int64_t length;
  bool reference;
  bool filter;
  auto operator<=>(const Key&) const = default;
};

std::map<Key, Samples>& Results() {
  static std::map<Key, Samples> results;
  return results;
}

std::map<std::pair<int, std::int64_t>, double>& KbMegabytes() {
  static std::map<std::pair<int, std::int64_t>, double> sizes;
  return sizes;
}

// The engine of one vocabulary and size, loaded and then taught
// kLearningTurns ordinary remarks, so that the chosen records' contexts have
// grown. The benchmarks run size by size: one engine is kept at a time, and
// every timed run of that size goes on from where the one before stopped.
CKnowledgeBase& LearnedEngine(int vocab, std::int64_t records) {
  static std::unique_ptr<CKnowledgeBase> kb;
  static std::pair<int, std::int64_t> made{-1, 0};
  if (made == std::pair<int, std::int64_t>{vocab, records}) return *kb;
  kb.reset();
  KbGenOptions options;
  options.records = static_cast<std::uint32_t>(records);
  options.seed = 11;
  const std::string plain = GenerateKbPlain(Vocabulary(vocab), options);
  KbMegabytes()[{vocab, records}] = static_cast<double>(plain.size()) / 1e6;
  kb = std::make_unique<CKnowledgeBase>();
  kb->LoadPlain(plain);
  for (const std::string& remark : Remarks(vocab, 0, kLearningTurns, 42)) kb->Answer(remark);
  made = {vocab, records};
  return *kb;
}

void AnswerRemarks(benchmark::State& state, int vocab, bool reference, bool filter) {
  const std::int64_t records = state.range(0);
  const std::int64_t length = state.range(1);
  CKnowledgeBase& kb = LearnedEngine(vocab, records);
  kb.SetFilterAbuse(filter);
  // Each run draws remarks of its own.
  static std::uint64_t runs = 0;
  const std::vector<std::string> remarks =
      Remarks(vocab, length, static_cast<std::uint32_t>(state.max_iterations), 7 + runs++);
  Samples& kept = Results()[{vocab, records, length, reference, filter}];
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& remark = remarks[next++ % remarks.size()];
    const TimedAnswer timed = TimeAnswer(kb, remark, reference);
    state.SetIterationTime(timed.seconds);
    kept.us.push_back(timed.seconds * 1e6);
    kept.lookedAt.push_back(timed.lookedAt);
    kept.answered += timed.answer.empty() ? 0 : 1;
  }
}

// The plain scan takes tens of milliseconds per remark at 100,000 records:
// it answers fewer remarks there, none at 1,000,000, ordinary remarks only.
std::int64_t ReferenceRemarks(std::int64_t records) { return records <= 1000 ? 1000 : 50; }

// One answer benchmark: the engine of vocab at that many records, timed
// over remarks of that length (0: ordinary) on the plain scan or the
// index, with the filter on or off.
void RegisterAnswer(const char* kind, int vocab, bool reference, bool filter, std::int64_t records,
                    std::int64_t length, std::int64_t iterations, int repetitions) {
  const std::string name = std::string(kind) + kVocabNames[vocab];
  benchmark::internal::Benchmark* bench =
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { AnswerRemarks(s, vocab, reference, filter); })
          ->Args({records, length})
          ->Iterations(iterations)
          ->Repetitions(repetitions)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
  if (repetitions > 1) bench->ReportAggregatesOnly(true);
}

void Register() {
  for (int vocab : {kZipf, kSteep}) {
    for (std::int64_t records : kSizes) {
      for (std::int64_t length : kLengths) {
        RegisterAnswer("BM_Answer/", vocab, false, false, records, length, TimedRemarks(records, length), kRepetitions);
      }
      if (std::find(std::begin(kFilterSizes), std::end(kFilterSizes), records) != std::end(kFilterSizes)) {
        for (std::int64_t length : kFilterLengths) {
          RegisterAnswer("BM_AnswerFiltered/", vocab, false, true, records, length, TimedRemarks(records, length),
                         kFilterRepetitions);
        }
      }
      if (records > 100000) continue;
      RegisterAnswer("BM_AnswerReference/", vocab, true, false, records, 0, ReferenceRemarks(records), 1);
    }
  }
}

double Mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// "median / p99 / mean / max" of samples.
std::string Spread(const std::vector<double>& v, int digits) {
  return Fixed(Quantile(v, 0.5), digits) + " / " + Fixed(Quantile(v, 0.99), digits) + " / " +
         Fixed(Mean(v), digits) + " / " + Fixed(Max(v), digits);
}

std::string Render() {
  std::string out;
  for (int vocab : {kZipf, kSteep}) {
    std::vector<std::string> columns{"Records", "KB MB"};
    for (std::int64_t length : kLengths) columns.push_back(LengthName(length) + " µs");
    columns.push_back("Records looked at, ordinary: mean (p99)");
    columns.push_back("Records looked at, 1000 chars: mean");
    columns.push_back("Reference, ordinary µs");
    CMarkdownTable table(std::string("Answer per remark, ") + kVocabNames[vocab] + " vocabulary", columns);
    for (std::int64_t records : kSizes) {
      std::vector<std::string> row{std::to_string(records), Fixed(KbMegabytes()[{vocab, records}], 1)};
      for (std::int64_t length : kLengths) {
        const Samples& s = Results()[{vocab, records, length, false, false}];
        row.push_back(s.us.empty() ? "-" : Spread(s.us, 1));
      }
      const Samples& ordinary = Results()[{vocab, records, 0, false, false}];
      row.push_back(Fixed(Mean(ordinary.lookedAt), 1) + " (" + Fixed(Quantile(ordinary.lookedAt, 0.99), 0) + ")");
      row.push_back(Fixed(Mean(Results()[{vocab, records, 1000, false, false}].lookedAt), 1));
      const auto ref = Results().find({vocab, records, 0, true, false});
      row.push_back(ref == Results().end() ? "-" : Spread(ref->second.us, 0));
      table.AddRow(row);
    }
    if (vocab == kZipf) {
      table.AddNote("Each cell is median / p99 / mean / max over every timed remark of all " +
                    std::to_string(kRepetitions) + " repetitions (2000 remarks per repetition for 10 "
                    "characters and ordinary remarks, 100 for the long ones, 40 at 1,000,000 records). Each "
                    "base is loaded once per size and answers " + std::to_string(kLearningTurns) +
                    " ordinary remarks before any timing, so that the chosen records have learned their "
                    "contexts; the timed runs go on learning. Ordinary remarks hold 1 to 12 words; the others are cut to exactly that "
                    "many bytes. Records looked at: those the engine scored in full.");
      table.AddNote("Reference: the plain scan from the same learned state, ordinary remarks, one "
                    "repetition of 1000 (1,000 records) or 50 remarks.");
      table.AddNote("The machine is shared with other builds while this runs: the maxima and p99s "
                    "carry their noise.");
    }
    table.AddNote(vocab == kZipf
                      ? "Vocabulary: 50000 Cyrillic pseudo-words, Zipf exponent 1; the 100 commonest are used "
                        "in remarks and stop lists but never as keys, so no key word sits in more than 0.5% "
                        "of records."
                      : "Vocabulary: the same words with only the 2 commonest kept out of keys: the next ten "
                        "or so, frequent in remarks, each sit in 2-8% of all records.");
    out += table.Render();
  }
  {
    std::vector<std::string> columns{"Vocabulary", "Records"};
    for (std::int64_t length : kFilterLengths) columns.push_back(LengthName(length) + " µs");
    columns.push_back("Records looked at, ordinary: mean (p99)");
    columns.push_back("Records looked at, 1000 chars: mean");
    CMarkdownTable table("Answer per remark, obscene-language filter on", columns);
    for (int vocab : {kZipf, kSteep}) {
      for (std::int64_t records : kFilterSizes) {
        std::vector<std::string> row{kVocabNames[vocab], std::to_string(records)};
        for (std::int64_t length : kFilterLengths) {
          const Samples& s = Results()[{vocab, records, length, false, true}];
          row.push_back(s.us.empty() ? "-" : Spread(s.us, 1));
        }
        const Samples& ordinary = Results()[{vocab, records, 0, false, true}];
        row.push_back(Fixed(Mean(ordinary.lookedAt), 1) + " (" + Fixed(Quantile(ordinary.lookedAt, 0.99), 0) + ")");
        row.push_back(Fixed(Mean(Results()[{vocab, records, 1000, false, true}].lookedAt), 1));
        table.AddRow(row);
      }
    }
    table.AddNote("The same learned bases with the filter on: 3% of records have only obscene variants and "
                  "10% of all variants are obscene. Median / p99 / mean / max over every timed remark of " +
                  std::to_string(kFilterRepetitions) + " repetitions; the runs go on from the state the "
                  "filter-off runs of the same size left.");
    out += table.Render();
  }
  out += "### What bounds Answer\n\n"
         "The goals: ordinary remarks median <= 10 us and p99 <= 100 us at 100,000 records, <= 30 / 300 us at "
         "1,000,000; 1,000 characters <= 1 ms and <= 5 ms, 2,000 characters at most twice that; both "
         "vocabularies. Compare the tables above.\n\n"
         "How Answer chooses: the length mark before each record is the shortest keys "
         "text among the earlier records a word of the remark hits, so it is known from each word's "
         "\"breakers\" (the postings whose keys text is shorter than all before them in the list, worked "
         "out at load for every key item and both filter settings) without visiting those records. The "
         "remark's posting lists are walked together from the last record back: the first record found with "
         "score S beats every earlier one of S or less, so once the best is high enough the lists of the "
         "commonest words, whose hits together with the most a context can add cannot beat it, are no longer "
         "walked; a record found through the other words learns its hits of them by a galloping search, and "
         "is scored in full only when its bound (10 per hit plus what its context items allow) beats the "
         "best. The walk takes as many steps as reading the rest back would cost, fewer as the remark has "
         "more distinct words and none from 24 on; the records it leaves are gathered in a hit set and read "
         "back from the last record with the same marks, bounds and best. A word with bars is a term like "
         "any other: its records are those that hold all its parts (an empty part: among the records with an "
         "empty item), its breakers are found among the few records shorter than every hit before them, and "
         "a record is tested for it only when scored, and only when its keys hold the word's part. The most "
         "a context adds is bounded per context item (its word's count and those of the words with bars whose "
         "part it is). With the filter on, a record that fails it is absent: it neither moves the mark nor "
         "is chosen, so the same choice runs with the second set of breakers.\n\n"
         "What bounds it: the lists of the common words that are still walked, and the records whose bound "
         "a learned context lifts above the best. See bench/notes/answer_bench.md for the profiles.\n\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return RunBenchmarksAndReport(argc, argv, Render);
}
