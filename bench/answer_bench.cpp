// Answer per remark on generated knowledge bases of 1,000 to 1,000,000
// records: the indexed Answer and the plain scan (AnswerReference) in the same
// run, each on a fresh engine answering the same conversation from its start,
// so the two go through the same states remark by remark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/kb_generator.h"
#include "engine/kb_index.h"
#include "engine/knowledge_base.h"
#include "engine/text.h"

namespace {

constexpr std::uint32_t kVocabulary = 50000;
constexpr std::uint32_t kFunctionWords = 100;
constexpr std::uint32_t kRemarks = 4000;
constexpr std::int64_t kFastRemarks = 2000;
const std::int64_t kSizes[] = {1000, 10000, 100000, 1000000};
constexpr int kRepetitions = 3;

const CVocabulary& Vocabulary() {
  static const CVocabulary vocab(kVocabulary, 1.0, kFunctionWords);
  return vocab;
}

const std::string& KbPlain(std::int64_t records) {
  static std::map<std::int64_t, std::string> cache;
  auto it = cache.find(records);
  if (it == cache.end()) {
    KbGenOptions options;
    options.records = static_cast<std::uint32_t>(records);
    options.seed = 11;
    it = cache.emplace(records, GenerateKbPlain(Vocabulary(), options)).first;
  }
  return it->second;
}

const std::vector<std::string>& Conversation() {
  static const std::vector<std::string> remarks = [] {
    ConversationOptions options;
    options.remarks = kRemarks;
    options.seed = 42;
    return GenerateConversation(Vocabulary(), options);
  }();
  return remarks;
}

struct SizeResult {
  std::vector<double> fastUs;
  std::vector<double> referenceUs;
  double kbMegabytes = 0;
  double candidatesMean = 0;
  double candidatesP99 = 0;
  double indexMegabytes = 0;
  double answeredPercent = 0;
};

std::map<std::int64_t, SizeResult>& Results() {
  static std::map<std::int64_t, SizeResult> results;
  return results;
}

// What the index makes of the conversation: how many records each remark
// has to look at, and the index's size.
void DescribeIndex(const CKnowledgeBase& kb, SizeResult& result) {
  CKbIndex index;
  index.Build(kb.Records(), kb.RecordCount());
  std::vector<double> counts;
  std::vector<std::uint32_t> candidates;
  double sum = 0;
  for (const std::string& remark : Conversation()) {
    candidates.clear();
    index.Candidates(SplitWords(remark), candidates);
    counts.push_back(static_cast<double>(candidates.size()));
    sum += static_cast<double>(candidates.size());
  }
  result.candidatesMean = sum / static_cast<double>(counts.size());
  result.candidatesP99 = Quantile(counts, 0.99);
  result.indexMegabytes = static_cast<double>(index.MemoryBytes()) / 1e6;
}

void AnswerRemarks(benchmark::State& state, bool reference) {
  const std::int64_t records = state.range(0);
  const std::string& plain = KbPlain(records);
  CKnowledgeBase kb;
  kb.LoadPlain(plain);
  SizeResult& result = Results()[records];
  std::vector<double> samples;
  const std::vector<std::string>& remarks = Conversation();
  std::size_t next = 0;
  std::size_t answered = 0;
  for (auto _ : state) {
    const std::string& remark = remarks[next++ % remarks.size()];
    const auto start = std::chrono::steady_clock::now();
    std::string answer = reference ? kb.AnswerReference(remark) : kb.Answer(remark);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(answer);
    answered += answer.empty() ? 0 : 1;
    const double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
  }
  state.counters["median_us"] = Quantile(samples, 0.5);
  state.counters["p99_us"] = Quantile(samples, 0.99);
  state.counters["answered_pct"] = 100.0 * static_cast<double>(answered) / static_cast<double>(next);
  // Each repetition answers the same remarks from a fresh engine; the table
  // keeps the one least disturbed by the rest of the machine.
  std::vector<double>& kept = reference ? result.referenceUs : result.fastUs;
  if (kept.empty() || Quantile(samples, 0.5) < Quantile(kept, 0.5)) kept = std::move(samples);
  if (!reference && result.candidatesMean == 0) {
    result.kbMegabytes = static_cast<double>(plain.size()) / 1e6;
    result.answeredPercent = 100.0 * static_cast<double>(answered) / static_cast<double>(next);
    DescribeIndex(kb, result);
  }
}

void BM_AnswerFast(benchmark::State& state) { AnswerRemarks(state, false); }
void BM_AnswerReference(benchmark::State& state) { AnswerRemarks(state, true); }

// The plain scan takes a good part of a second per remark at 100,000
// records, so it answers fewer remarks there; none at 1,000,000.
std::int64_t ReferenceRemarks(std::int64_t records) {
  if (records <= 1000) return 2000;
  if (records <= 10000) return 400;
  return 100;
}

void Register() {
  for (std::int64_t records : kSizes) {
    benchmark::RegisterBenchmark("BM_AnswerFast", BM_AnswerFast)
        ->Arg(records)
        ->Iterations(kFastRemarks)
        ->Repetitions(kRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    if (records > 100000) continue;
    benchmark::RegisterBenchmark("BM_AnswerReference", BM_AnswerReference)
        ->Arg(records)
        ->Iterations(ReferenceRemarks(records))
        ->Repetitions(kRepetitions)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

std::string Render() {
  CMarkdownTable table("Answer per remark",
                       {"Records", "KB MB", "Fast median µs", "Fast p99 µs", "Reference median µs",
                        "Reference p99 µs", "Median ratio", "Candidates/remark mean (p99)",
                        "Index MB", "Answered %"});
  for (const auto& [records, r] : Results()) {
    std::string refMedian = "-", refP99 = "-", ratio = "-";
    if (!r.referenceUs.empty()) {
      // The ratio compares the same remarks: the fast engine's first ones,
      // as many as the reference answered.
      const std::vector<double> sameRemarks(
          r.fastUs.begin(),
          r.fastUs.begin() + static_cast<std::ptrdiff_t>(std::min(r.fastUs.size(), r.referenceUs.size())));
      const double refMed = Quantile(r.referenceUs, 0.5);
      refMedian = Fixed(refMed, 1);
      refP99 = Fixed(Quantile(r.referenceUs, 0.99), 1);
      ratio = Fixed(refMed / Quantile(sameRemarks, 0.5), 0) + "x";
    }
    table.AddRow({std::to_string(records), Fixed(r.kbMegabytes, 1), Fixed(Quantile(r.fastUs, 0.5), 2),
                  Fixed(Quantile(r.fastUs, 0.99), 2), refMedian, refP99, ratio,
                  Fixed(r.candidatesMean, 1) + " (" + Fixed(r.candidatesP99, 0) + ")",
                  Fixed(r.indexMegabytes, 2), Fixed(r.answeredPercent, 0)});
  }
  table.AddNote("Fast: " + std::to_string(kFastRemarks) +
                " remarks per size; reference: 2000, 400 and 100 remarks at 1,000, 10,000 and "
                "100,000 records, and the ratio compares the medians over those same remarks. Each "
                "is run " + std::to_string(kRepetitions) + " times from a fresh engine; the table "
                "shows the run with the lowest median.");
  table.AddNote("Vocabulary: " + std::to_string(kVocabulary) + " Cyrillic pseudo-words, Zipf exponent 1, "
                "the " + std::to_string(kFunctionWords) + " most frequent words used in remarks and stop "
                "lists but never as keys; 1 to 4 keys per record drawn Zipf-like from the rest.");
  return table.Render();
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return RunBenchmarksAndReport(argc, argv, Render);
}
