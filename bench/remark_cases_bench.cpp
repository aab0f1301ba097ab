// Answer per remark for the remarks that make the engine work hardest, on
// generated bases of 100,000 and 1,000,000 records and both vocabularies of
// answer_bench: long remarks made of many distinct remarks, remarks of words
// with bars, 16 against 17 distinct words (common key words, the commonest
// words, words with a bar before them), and the commonest key words alone.
//
// Each base is loaded once. The single-word cases run first, on the base as
// loaded, so that whatever the engine works out on a word's first use is
// paid inside the timed remarks, as the first chat after a start pays it.
// Then the base answers the same 10,000 ordinary remarks as answer_bench's
// before the other cases are timed. The two sides of a 16/17 pair take turns
// remark by remark, so both meet the same machine and the same learned
// state. Every timed remark is kept: median / p99 / mean / max. A case stops
// after its remarks or after its time budget, whichever comes first, but
// never before kMinRemarks, so that the slow cases of an engine before its
// bounds still finish in reasonable time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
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

constexpr std::uint32_t kLearningTurns = 10000;
const std::int64_t kSizes[] = {100000, 1000000};
constexpr int kMinRemarks = 5;
constexpr double kCaseSeconds = 6.0;


using MakeRemarks = std::function<std::vector<std::string>(const CVocabulary&, std::uint32_t count)>;

// One timed case: its remarks (one list, or two that take turns), how many
// at most, and whether it runs on the base as loaded.
struct Case {
  std::string name;
  std::string pairName;  // the second side of a pair, empty for a single case
  MakeRemarks make;
  MakeRemarks makePair;
  std::uint32_t remarks;
  bool fresh;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto single = [&](std::string name, std::uint32_t remarks, bool fresh, MakeRemarks make) {
    cases.push_back({std::move(name), "", std::move(make), nullptr, remarks, fresh});
  };
  auto pair = [&](std::string name, std::string second, std::uint32_t remarks, MakeRemarks make,
                  MakeRemarks makeSecond) {
    cases.push_back({std::move(name), std::move(second), std::move(make), std::move(makeSecond), remarks, false});
  };
  single("the commonest key word alone, fresh base", 200, true, [](const CVocabulary& v, std::uint32_t n) {
    return std::vector<std::string>(n, v.Word(v.FunctionWords()));
  });
  single("one of the 20 commonest key words, fresh base", 400, true, [](const CVocabulary& v, std::uint32_t n) {
    CBenchRandom rnd(5);
    std::vector<std::string> remarks;
    for (std::uint32_t i = 0; i < n; ++i) remarks.push_back(v.Word(v.FunctionWords() + rnd.Below(20)));
    return remarks;
  });
  single("1000 chars, distinct remarks", 100, false,
         [](const CVocabulary& v, std::uint32_t n) { return VariedLongRemarks(v, 1000, n, 7); });
  single("1000 chars, one remark doubled (answer_bench's way)", 100, false,
         [](const CVocabulary& v, std::uint32_t n) { return DoubledLongRemarks(v, 1000, n, 7); });
  single("2000 chars, distinct remarks", 100, false,
         [](const CVocabulary& v, std::uint32_t n) { return VariedLongRemarks(v, 2000, n, 8); });
  single("1000 chars of \"|word\"", 40, false,
         [](const CVocabulary& v, std::uint32_t n) { return BarWordRemarks(v, BarShape::kBefore, 1000, n, 9); });
  single("1000 chars of \"word|\"", 40, false,
         [](const CVocabulary& v, std::uint32_t n) { return BarWordRemarks(v, BarShape::kAfter, 1000, n, 10); });
  single("1000 chars of \"a|b\"", 40, false,
         [](const CVocabulary& v, std::uint32_t n) { return BarWordRemarks(v, BarShape::kBetween, 1000, n, 11); });
  pair("16 distinct \"|word\"", "17 distinct \"|word\"", 200,
       [](const CVocabulary& v, std::uint32_t n) { return DistinctBarWordRemarks(v, 16, n, 12); },
       [](const CVocabulary& v, std::uint32_t n) { return DistinctBarWordRemarks(v, 17, n, 13); });
  pair("the 16 commonest key words", "the 17 commonest key words", 400,
       [](const CVocabulary& v, std::uint32_t n) { return RankRangeRemarks(v, v.FunctionWords(), 16, n, 14); },
       [](const CVocabulary& v, std::uint32_t n) { return RankRangeRemarks(v, v.FunctionWords(), 17, n, 15); });
  pair("16 distinct common key words", "17 distinct common key words", 400,
       [](const CVocabulary& v, std::uint32_t n) { return DistinctContentRemarks(v, 16, n, 16); },
       [](const CVocabulary& v, std::uint32_t n) { return DistinctContentRemarks(v, 17, n, 17); });
  pair("the 16 commonest words", "the 17 commonest words", 400,
       [](const CVocabulary& v, std::uint32_t n) { return RankRangeRemarks(v, 0, 16, n, 18); },
       [](const CVocabulary& v, std::uint32_t n) { return RankRangeRemarks(v, 0, 17, n, 19); });
  return cases;
}

struct Samples {
  std::vector<double> us;
  std::vector<double> lookedAt;
  std::vector<double> words;
};

using Key = std::tuple<int, std::int64_t, std::string>;

std::map<Key, Samples>& Results() {
  static std::map<Key, Samples> results;
  return results;
}

// The engine of one vocabulary and size, kept while its cases run: as
// loaded until a case asks for it learned, then taught kLearningTurns
// ordinary remarks (the conversation answer_bench teaches).
CKnowledgeBase& Engine(int vocab, std::int64_t records, bool learned) {
  static std::unique_ptr<CKnowledgeBase> kb;
  static std::pair<int, std::int64_t> made{-1, 0};
  static bool taught = false;
  if (made != std::pair<int, std::int64_t>{vocab, records}) {
    kb.reset();
    KbGenOptions options;
    options.records = static_cast<std::uint32_t>(records);
    options.seed = 11;
    kb = std::make_unique<CKnowledgeBase>();
    kb->LoadPlain(GenerateKbPlain(Vocabulary(vocab), options));
    made = {vocab, records};
    taught = false;
  }
  if (learned && !taught) {
    ConversationOptions options;
    options.remarks = kLearningTurns;
    options.seed = 42;
    for (const std::string& remark : GenerateConversation(Vocabulary(vocab), options)) kb->Answer(remark);
    taught = true;
  }
  return *kb;
}

void TimeOne(CKnowledgeBase& kb, const std::string& remark, Samples& kept) {
  const TimedAnswer timed = TimeAnswer(kb, remark);
  kept.us.push_back(timed.seconds * 1e6);
  kept.lookedAt.push_back(timed.lookedAt);
  kept.words.push_back(static_cast<double>(DistinctWords(remark)));
}

void RunCase(benchmark::State& state, int vocab, const Case& c) {
  const std::int64_t records = state.range(0);
  CKnowledgeBase& kb = Engine(vocab, records, !c.fresh);
  const std::vector<std::string> first = c.make(Vocabulary(vocab), c.remarks);
  const std::vector<std::string> second = c.makePair ? c.makePair(Vocabulary(vocab), c.remarks)
                                                     : std::vector<std::string>();
  Samples& a = Results()[{vocab, records, c.name}];
  Samples* b = c.makePair ? &Results()[{vocab, records, c.pairName}] : nullptr;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < first.size(); ++i) {
      TimeOne(kb, first[i], a);
      if (b != nullptr) TimeOne(kb, second[i], *b);
      const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (i + 1 >= kMinRemarks && spent > kCaseSeconds) break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["remarks"] = static_cast<double>(a.us.size());
}

void Register() {
  static const std::vector<Case> cases = Cases();
  for (int vocab : {kZipf, kSteep}) {
    for (std::int64_t records : kSizes) {
      // The cases on the base as loaded come first in the list.
      for (const Case& c : cases) {
        const std::string name = std::string("BM_RemarkCase/") + kVocabNames[vocab] + "/" + c.name;
        benchmark::RegisterBenchmark(name.c_str(), [vocab, &c](benchmark::State& s) { RunCase(s, vocab, c); })
            ->Arg(records)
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

std::string Render() {
  std::string out;
  static const std::vector<Case> cases = Cases();
  for (int vocab : {kZipf, kSteep}) {
    std::vector<std::string> columns{"Remark", "Distinct words"};
    for (std::int64_t records : kSizes) {
      const std::string size = records == 1000000 ? "1M" : "100k";
      columns.push_back(size + " µs: median / p99 / mean / max");
      columns.push_back(size + " remarks");
      columns.push_back(size + " first µs");
      columns.push_back(size + " looked at");
      columns.push_back(size + " median vs 16");
    }
    CMarkdownTable table(std::string("Hard remarks, ") + kVocabNames[vocab] + " vocabulary", columns);
    for (const Case& c : cases) {
      for (const std::string* name : {&c.name, &c.pairName}) {
        if (name->empty()) continue;
        std::vector<std::string> row{*name};
        bool wordsDone = false;
        for (std::int64_t records : kSizes) {
          const Samples& s = Results()[{vocab, records, *name}];
          if (!wordsDone) {
            row.push_back(s.words.empty() ? "-" : Fixed(Mean(s.words), 1));
            wordsDone = true;
          }
          row.push_back(SampleSpread(s.us, 1));
          row.push_back(std::to_string(s.us.size()));
          row.push_back(s.us.empty() ? "-" : Fixed(s.us.front(), 1));
          row.push_back(s.lookedAt.empty() ? "-" : Fixed(Mean(s.lookedAt), 0));
          if (name == &c.pairName) {
            const Samples& sixteen = Results()[{vocab, records, c.name}];
            const double base = Quantile(sixteen.us, 0.5);
            row.push_back(base > 0 ? Fixed(Quantile(s.us, 0.5) / base, 2) + "×" : "-");
          } else {
            row.push_back("");
          }
        }
        table.AddRow(row);
      }
    }
    if (vocab == kZipf) {
      table.AddNote("Every timed remark counts (no best-of). A case times up to its number of remarks (200 or 400 "
                    "short ones, 100 of 1,000 or 2,000 characters, 40 of bar words) but stops once it has spent " +
                    Fixed(kCaseSeconds, 0) + " s, after at least " + std::to_string(kMinRemarks) +
                    " remarks; \"remarks\" says how many were timed (with 5 remarks p99 is the maximum). "
                    "\"First µs\" is the case's first remark; \"looked at\" the mean of the records the engine "
                    "scored in full; \"median vs 16\" the 17-word side's median over the 16-word side's, the two "
                    "taking turns remark by remark.");
      table.AddNote("The two \"fresh base\" rows run first, on the base as loaded: every first use of a word is "
                    "timed. All other rows run after the base has answered the same " +
                    std::to_string(kLearningTurns) + " ordinary remarks as answer_bench's, and go on learning.");
      table.AddNote("Remarks: \"distinct remarks\" joins the conversation generator's ordinary remarks (1 to 12 "
                    "words, 4% of words with a bar, punctuation) one after another, each new, and cuts after the "
                    "last word that fits; \"doubled\" repeats one remark as answer_bench does. Bar tokens hold "
                    "words of the key ranks drawn with the Zipf shape, one space between tokens. \"Commonest key "
                    "words\": the ranks right after the function words (which keys never hold), each once, in an "
                    "order of each remark's own; \"commonest words\": ranks 0 up, function words included; "
                    "\"distinct common key words\": drawn from the key ranks with the Zipf shape, all different.");
      table.AddNote("The machine is shared with other builds while this runs: p99s and maxima carry their noise.");
    }
    out += table.Render();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return RunBenchmarksAndReport(argc, argv, Render);
}
