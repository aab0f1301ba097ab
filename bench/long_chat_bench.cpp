// Answer per remark after a long chat: two engines load the same generated
// base, one answers 10,000 ordinary remarks (as answer_bench's engines do
// before timing) and the other the same 10,000 and 90,000 more, so that
// many more records have learned contexts and the learned words are many.
// Then both answer the same timed remarks, taking turns remark by remark so
// that both meet the same moments of a busy machine; every timed remark is
// kept, median / p99 / mean / max, and the table gives the long chat's
// median and p99 over the short one's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "bench/answer_timing.h"
#include "bench/bench_report.h"
#include "bench/kb_generator.h"
#include "bench/remark_generator.h"
#include "engine/knowledge_base.h"

namespace {

const std::uint32_t kTurns[] = {10000, 100000};
const std::int64_t kSizes[] = {100000, 1000000};
// Remark lengths: 0 for ordinary remarks, else distinct remarks joined to
// that many bytes.
const std::int64_t kLengths[] = {0, 1000};
constexpr double kCellSeconds = 10.0;


struct Samples {
  std::vector<double> us;
  std::vector<double> lookedAt;
};

// Per vocabulary, size, length and number of learned turns.
using Key = std::tuple<int, std::int64_t, std::int64_t, std::uint32_t>;

std::map<Key, Samples>& Results() {
  static std::map<Key, Samples> results;
  return results;
}

struct Engines {
  std::pair<int, std::int64_t> made{-1, 0};
  std::unique_ptr<CKnowledgeBase> kb[2];  // after kTurns[0] and kTurns[1] turns
};

std::map<std::pair<int, std::int64_t>, double>& LearnSeconds() {
  static std::map<std::pair<int, std::int64_t>, double> seconds;
  return seconds;
}

// The two engines of one vocabulary and size, kept while that size runs.
Engines& Taught(int vocab, std::int64_t records) {
  static Engines engines;
  if (engines.made == std::pair<int, std::int64_t>{vocab, records}) return engines;
  engines.kb[0].reset();
  engines.kb[1].reset();
  KbGenOptions options;
  options.records = static_cast<std::uint32_t>(records);
  options.seed = 11;
  const std::string plain = GenerateKbPlain(Vocabulary(vocab), options);
  ConversationOptions talk;
  talk.remarks = kTurns[1];
  talk.seed = 42;
  const std::vector<std::string> remarks = GenerateConversation(Vocabulary(vocab), talk);
  for (int e = 0; e < 2; ++e) {
    engines.kb[e] = std::make_unique<CKnowledgeBase>();
    engines.kb[e]->LoadPlain(plain);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < kTurns[e]; ++i) engines.kb[e]->Answer(remarks[i]);
    if (e == 1) {
      LearnSeconds()[{vocab, records}] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  engines.made = {vocab, records};
  return engines;
}

void TimeOne(CKnowledgeBase& kb, const std::string& remark, Samples& kept) {
  const TimedAnswer timed = TimeAnswer(kb, remark);
  kept.us.push_back(timed.seconds * 1e6);
  kept.lookedAt.push_back(timed.lookedAt);
}

void LongChat(benchmark::State& state, int vocab) {
  const std::int64_t records = state.range(0);
  const std::int64_t length = state.range(1);
  Engines& engines = Taught(vocab, records);
  std::vector<std::string> remarks;
  if (length == 0) {
    ConversationOptions options;
    options.remarks = 2000;
    options.seed = 7;
    remarks = GenerateConversation(Vocabulary(vocab), options);
  } else {
    remarks = VariedLongRemarks(Vocabulary(vocab), static_cast<std::size_t>(length), 100, 7);
  }
  Samples* kept[2] = {&Results()[{vocab, records, length, kTurns[0]}], &Results()[{vocab, records, length, kTurns[1]}]};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& remark : remarks) {
      for (int e = 0; e < 2; ++e) TimeOne(*engines.kb[e], remark, *kept[e]);
      if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kCellSeconds) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["remarks"] = static_cast<double>(kept[0]->us.size());
}

void Register() {
  for (int vocab : {kZipf, kSteep}) {
    for (std::int64_t records : kSizes) {
      for (std::int64_t length : kLengths) {
        const std::string name = std::string("BM_LongChat/") + kVocabNames[vocab];
        benchmark::RegisterBenchmark(name.c_str(), [vocab](benchmark::State& s) { LongChat(s, vocab); })
            ->Args({records, length})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

double Mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

std::string Ratio(double a, double b) { return b > 0 ? Fixed(a / b, 2) + "×" : "-"; }

std::string Render() {
  CMarkdownTable table("Answer per remark after a long chat",
                       {"Vocabulary", "Records", "Remarks", "Timed", "After 10,000 turns µs: median / p99 / mean / max",
                        "After 100,000 turns µs", "Median 100k/10k", "p99 100k/10k", "Looked at 10k / 100k",
                        "100,000 turns s"});
  for (int vocab : {kZipf, kSteep}) {
    for (std::int64_t records : kSizes) {
      for (std::int64_t length : kLengths) {
        const Samples& a = Results()[{vocab, records, length, kTurns[0]}];
        const Samples& b = Results()[{vocab, records, length, kTurns[1]}];
        if (a.us.empty()) continue;
        table.AddRow({kVocabNames[vocab], std::to_string(records),
                      length == 0 ? "ordinary" : std::to_string(length) + " chars", std::to_string(a.us.size()),
                      SampleSpread(a.us, 1), SampleSpread(b.us, 1),
                      Ratio(Quantile(b.us, 0.5), Quantile(a.us, 0.5)),
                      Ratio(Quantile(b.us, 0.99), Quantile(a.us, 0.99)),
                      Fixed(Mean(a.lookedAt), 0) + " / " + Fixed(Mean(b.lookedAt), 0),
                      Fixed(LearnSeconds()[{vocab, records}], 1)});
      }
    }
  }
  table.AddNote("Both engines load the same base (answer_bench's generator, seed 11) and answer the same "
                "conversation of ordinary remarks, one 10,000 remarks and the other 100,000; the timed remarks are "
                "the same for both (2,000 ordinary remarks, or 100 of 1,000 characters joined from distinct "
                "remarks, fewer when a cell has spent " + Fixed(kCellSeconds, 0) + " s), answered by the two in "
                "turn, and they go on learning. \"Looked at\": the mean of the records scored in full. The last "
                "column is the wall-clock time of the long chat's 100,000 learning turns, all of them.");
  table.AddNote("The machine is shared with other builds while this runs: p99s and maxima carry their noise.");
  return table.Render();
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return RunBenchmarksAndReport(argc, argv, Render);
}
