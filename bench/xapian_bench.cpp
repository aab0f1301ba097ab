// Answer per remark side by side with a search engine (Xapian) on the same
// generated bases and the same remarks, in each cell of {zipf, steep} x
// {100,000, 1,000,000 records} x {ordinary remarks, 1,000 characters, one
// common key word}.
//
// Xapian gets each record as a document of its key items (one term each,
// as stored) and each remark as an OR query of its distinct words (as the
// engine splits and lower-cases them), asking for the best document only
// (get_mset(0, 1)); the query and the enquire are made per remark, as a
// program answering a chat would. Four configurations are timed: an
// in-memory database and a glass database on tmpfs, each with BM25 (the
// default) and with coordinate match (the number of matching terms, the
// nearest to how the engine scores). The table compares the engine with the
// configuration whose median is lowest in each cell.
//
// Besedka's engine loads the base once per vocabulary and size; the single
// words run first, on the base as loaded, so that what a first use of a word
// computes is timed; then it answers answer_bench's 10,000 ordinary remarks
// before the ordinary and long remarks are timed (and goes on learning).
// The engine and each Xapian configuration take turns by blocks of remarks
// (50, or 10 long ones), so all meet the same moments of a busy machine. Every timed remark is kept: median / p99 / mean / max.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "bench/bench_report.h"
#include "bench/kb_generator.h"
#include "bench/remark_generator.h"
#include "engine/knowledge_base.h"
#include "engine/text.h"

namespace {

constexpr std::uint32_t kLearningTurns = 10000;
const std::int64_t kSizes[] = {100000, 1000000};
constexpr double kCellSeconds = 20.0;
constexpr int kMinRemarks = 10;
// Xapian refuses terms longer than this.
constexpr std::size_t kMaxTermBytes = 240;

enum Cell { kSingle = 0, kOrdinary = 1, kLong = 2 };
const char* const kCellNames[] = {"single common word", "ordinary", "1000 chars"};

enum Config { kMemoryBm25 = 0, kMemoryCoord, kGlassBm25, kGlassCoord, kConfigs };
const char* const kConfigNames[] = {"in-memory BM25", "in-memory coord", "glass on tmpfs BM25",
                                    "glass on tmpfs coord"};

// The engine and both Xapian databases of one vocabulary and size.
struct Side {
  std::pair<int, std::int64_t> made{-1, 0};
  std::unique_ptr<CKnowledgeBase> kb;
  bool taught = false;
  std::unique_ptr<Xapian::Database> memory;
  std::unique_ptr<Xapian::Database> glass;
  std::string glassPath;
};

struct BuildSeconds {
  double memory = 0;
  double glass = 0;
};

std::map<std::pair<int, std::int64_t>, BuildSeconds>& Builds() {
  static std::map<std::pair<int, std::int64_t>, BuildSeconds> builds;
  return builds;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A document per record, its terms the record's key items.
template <typename Records>
void AddRecords(const Records& records, Xapian::WritableDatabase& db) {
  for (const auto& record : records) {
    Xapian::Document doc;
    std::string_view keys = record.keys;
    while (!keys.empty()) {
      const std::size_t bar = keys.find('|', 1);
      const std::size_t start = keys[0] == '|' ? 1 : 0;
      const std::string_view item = keys.substr(start, bar == std::string_view::npos ? bar : bar - start);
      if (!item.empty() && item.size() <= kMaxTermBytes) doc.add_term(std::string(item));
      keys = bar == std::string_view::npos ? std::string_view() : keys.substr(bar);
    }
    db.add_document(doc);
  }
}

void RemoveGlass(Side& side) {
  side.glass.reset();
  if (!side.glassPath.empty()) std::filesystem::remove_all(side.glassPath);
  side.glassPath.clear();
}

Side& Prepared(int vocab, std::int64_t records, bool learned) {
  static Side side;
  static struct Cleanup {
    ~Cleanup() { RemoveGlass(side); }
  } cleanup;
  if (side.made != std::pair<int, std::int64_t>{vocab, records}) {
    side.kb.reset();
    side.memory.reset();
    RemoveGlass(side);
    KbGenOptions options;
    options.records = static_cast<std::uint32_t>(records);
    options.seed = 11;
    side.kb = std::make_unique<CKnowledgeBase>();
    side.kb->LoadPlain(GenerateKbPlain(Vocabulary(vocab), options));
    side.taught = false;
    BuildSeconds& build = Builds()[{vocab, records}];
    auto start = std::chrono::steady_clock::now();
    {
      Xapian::WritableDatabase db(std::string(), Xapian::DB_BACKEND_INMEMORY);
      AddRecords(side.kb->Records(), db);
      db.commit();
      side.memory = std::make_unique<Xapian::Database>(db);
    }
    build.memory = Since(start);
    const std::filesystem::path shm = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path();
    side.glassPath = (shm / ("besedka_xapian_" + std::to_string(::getpid()))).string();
    start = std::chrono::steady_clock::now();
    {
      Xapian::WritableDatabase db(side.glassPath, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_BACKEND_GLASS);
      AddRecords(side.kb->Records(), db);
      db.commit();
    }
    side.glass = std::make_unique<Xapian::Database>(side.glassPath);
    build.glass = Since(start);
    side.made = {vocab, records};
  }
  if (learned && !side.taught) {
    ConversationOptions options;
    options.remarks = kLearningTurns;
    options.seed = 42;
    for (const std::string& remark : GenerateConversation(Vocabulary(vocab), options)) side.kb->Answer(remark);
    side.taught = true;
  }
  return side;
}

struct Samples {
  std::vector<double> us;
};

// Per vocabulary, size, cell and side (kConfigs for the engine).
using Key = std::tuple<int, std::int64_t, int, int>;

std::map<Key, Samples>& Results() {
  static std::map<Key, Samples> results;
  return results;
}

std::vector<std::string> QueryTerms(const std::string& remark) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  for (std::string& word : SplitWords(remark)) {
    if (word.size() <= kMaxTermBytes && seen.insert(word).second) terms.push_back(std::move(word));
  }
  return terms;
}

Xapian::docid BestDocument(const Xapian::Database& db, const std::string& remark, bool coord) {
  const std::vector<std::string> terms = QueryTerms(remark);
  Xapian::Enquire enquire(db);
  enquire.set_query(Xapian::Query(Xapian::Query::OP_OR, terms.begin(), terms.end()));
  if (coord) enquire.set_weighting_scheme(Xapian::CoordWeight());
  const Xapian::MSet mset = enquire.get_mset(0, 1);
  return mset.empty() ? 0 : *mset.begin();
}

std::vector<std::string> CellRemarks(int vocab, int cell, std::int64_t records) {
  const CVocabulary& v = Vocabulary(vocab);
  if (cell == kSingle) {
    CBenchRandom rnd(5);
    std::vector<std::string> remarks;
    for (int i = 0; i < 400; ++i) remarks.push_back(v.Word(v.FunctionWords() + rnd.Below(20)));
    return remarks;
  }
  if (cell == kOrdinary) {
    ConversationOptions options;
    options.remarks = 2000;
    options.seed = 7;
    return GenerateConversation(v, options);
  }
  return VariedLongRemarks(v, 1000, records >= 1000000 ? 40 : 100, 7);
}

void SideBySide(benchmark::State& state, int vocab, int cell) {
  const std::int64_t records = state.range(0);
  Side& side = Prepared(vocab, records, cell != kSingle);
  const std::vector<std::string> remarks = CellRemarks(vocab, cell, records);
  Samples* kept[kConfigs + 1];
  for (int c = 0; c <= kConfigs; ++c) kept[c] = &Results()[{vocab, records, cell, c}];
  // Blocks of remarks rather than single remarks take turns, so that each
  // side answers with its own data in the caches, as a program that only
  // answers would.
  const std::size_t block = cell == kLong ? 10 : 50;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t first = 0; first < remarks.size(); first += block) {
      const std::size_t last = std::min(remarks.size(), first + block);
      for (std::size_t i = first; i < last; ++i) {
        const auto t = std::chrono::steady_clock::now();
        std::string answer = side.kb->Answer(remarks[i]);
        kept[kConfigs]->us.push_back(Since(t) * 1e6);
        benchmark::DoNotOptimize(answer);
      }
      for (int c = 0; c < kConfigs; ++c) {
        const Xapian::Database& db = c == kMemoryBm25 || c == kMemoryCoord ? *side.memory : *side.glass;
        for (std::size_t i = first; i < last; ++i) {
          const auto t = std::chrono::steady_clock::now();
          Xapian::docid best = BestDocument(db, remarks[i], c == kMemoryCoord || c == kGlassCoord);
          kept[c]->us.push_back(Since(t) * 1e6);
          benchmark::DoNotOptimize(best);
        }
      }
      if (last >= kMinRemarks && Since(start) > kCellSeconds) break;
    }
    state.SetIterationTime(Since(start));
  }
  state.counters["remarks"] = static_cast<double>(kept[kConfigs]->us.size());
}

void Register() {
  for (int vocab : {kZipf, kSteep}) {
    for (std::int64_t records : kSizes) {
      for (int cell : {kSingle, kOrdinary, kLong}) {
        const std::string name = std::string("BM_SideBySide/") + kVocabNames[vocab] + "/" + kCellNames[cell];
        benchmark::RegisterBenchmark(name.c_str(), [vocab, cell](benchmark::State& s) { SideBySide(s, vocab, cell); })
            ->Arg(records)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

std::string Ratio(double a, double b) { return b > 0 ? Fixed(a / b, 2) : "-"; }

std::string Render() {
  CMarkdownTable table("Answer per remark side by side with Xapian " XAPIAN_VERSION,
                       {"Vocabulary", "Records", "Remarks", "Timed", "Besedka µs: median / p99 / mean / max",
                        "Xapian fastest", "Xapian µs: median / p99 / mean / max", "Median Besedka/Xapian",
                        "p99 Besedka/Xapian"});
  CMarkdownTable configs("Xapian's configurations, median / p99 µs",
                         {"Vocabulary", "Records", "Remarks", kConfigNames[0], kConfigNames[1], kConfigNames[2],
                          kConfigNames[3]});
  for (int vocab : {kZipf, kSteep}) {
    for (std::int64_t records : kSizes) {
      for (int cell : {kSingle, kOrdinary, kLong}) {
        const Samples& besedka = Results()[{vocab, records, cell, kConfigs}];
        if (besedka.us.empty()) continue;
        int fastest = 0;
        std::vector<std::string> row{kVocabNames[vocab], std::to_string(records), kCellNames[cell]};
        for (int c = 0; c < kConfigs; ++c) {
          const Samples& s = Results()[{vocab, records, cell, c}];
          if (Quantile(s.us, 0.5) < Quantile(Results()[{vocab, records, cell, fastest}].us, 0.5)) fastest = c;
          row.push_back(Fixed(Quantile(s.us, 0.5), 1) + " / " + Fixed(Quantile(s.us, 0.99), 1));
        }
        configs.AddRow(row);
        const Samples& xapian = Results()[{vocab, records, cell, fastest}];
        table.AddRow({kVocabNames[vocab], std::to_string(records), kCellNames[cell], std::to_string(besedka.us.size()),
                      SampleSpread(besedka.us, 1), kConfigNames[fastest], SampleSpread(xapian.us, 1),
                      Ratio(Quantile(besedka.us, 0.5), Quantile(xapian.us, 0.5)),
                      Ratio(Quantile(besedka.us, 0.99), Quantile(xapian.us, 0.99))});
      }
    }
  }
  table.AddNote("Xapian: each record a document of its key items, each remark an OR query of its distinct words, "
                "get_mset(0, 1); the fastest of four configurations by median in each cell (all four below). "
                "Remarks: one of the 20 commonest key words (400, on the engine as loaded, so first uses count), "
                "2,000 ordinary remarks of the conversation generator, 1,000 characters joined from distinct "
                "remarks (100, or 40 at 1,000,000 records); a cell stops after " + Fixed(kCellSeconds, 0) +
                " s once it has " + std::to_string(kMinRemarks) + " remarks. The engine has answered 10,000 "
                "ordinary remarks before the ordinary and long cells, as in answer_bench. A ratio below 1 means "
                "Besedka is faster.");
  table.AddNote("The machine is shared with other builds while this runs: p99s and maxima carry their noise.");
  std::string buildNote = "Time to build the databases, s (in-memory / glass on tmpfs):";
  for (const auto& [key, b] : Builds()) {
    buildNote += std::string(" ") + kVocabNames[key.first] + " " + std::to_string(key.second) + ": " +
                 Fixed(b.memory, 1) + " / " + Fixed(b.glass, 1) + ";";
  }
  configs.AddNote(buildNote);
  return table.Render() + configs.Render();
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return RunBenchmarksAndReport(argc, argv, Render);
}
