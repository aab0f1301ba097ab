// Load of two shapes of .zn file of about 500 MB, each timed load in a
// process of its own as a user starts the program: the shape load_bench
// times (answer_bench's generator: 6,700,000 records of about 75 bytes) and
// a base of many short records (9,100,000 of about 57 bytes: as many keys
// as answer_bench's records, shorter answers, few contexts), where the work per
// record weighs more than the bytes. This binary runs itself again with
// --load-child=FILE; the child loads the file once and prints its wall-clock
// time and its resident memory. The two shapes take turns, and every run is
// kept.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/kb_generator.h"
#include "bench/load_child.h"
#include "engine/knowledge_base.h"

namespace {

constexpr int kRuns = 5;
constexpr std::uint32_t kGeneratorRecords = 6700000;
constexpr std::uint32_t kShortRecords = 9100000;

enum Shape { kGenerator = 0, kShort = 1 };
const char* const kShapeNames[] = {"answer_bench's records", "short records"};

// Short records: one to four key words, as answer_bench's records have; a
// context of two words now and then; an author; one to three answers of two
// to seven words. So a byte of the file holds more keys than in the
// generator's records.
std::string ShortRecordsPlain(const CVocabulary& vocab, std::uint32_t records, std::uint64_t seed) {
  CBenchRandom rnd(seed * 0x2545F4914F6CDD1Dull + 3);
  std::string out = "\x0B\xCA\xEE\xF0\xEE\xF2\xEA\xE8\xE5|short|x|y|z";  // Короткие
  out.reserve(std::size_t{records} * 60);
  for (std::uint32_t i = 0; i < records; ++i) {
    out += '\x01';
    out += vocab.Word(vocab.ContentRank(rnd));
    for (std::uint32_t k = rnd.Below(4); k > 0; --k) out += "|" + vocab.Word(vocab.ContentRank(rnd));
    if (rnd.Chance(20)) out += "\x03" + vocab.Word(vocab.AnyRank(rnd)) + "|" + vocab.Word(vocab.AnyRank(rnd));
    out += '\x04';
    out += rnd.Chance(50) ? "Bot" : "\xCD\xE0\xF0\xEE\xE4";  // Народ
    out += '\x0A';
    const std::uint32_t variants = 1 + rnd.Below(3);
    for (std::uint32_t v = 0; v < variants; ++v) {
      if (v > 0) out += '|';
      const std::uint32_t words = 2 + rnd.Below(6);
      for (std::uint32_t w = 0; w < words; ++w) {
        if (w > 0) out += ' ';
        out += vocab.Word(vocab.AnyRank(rnd));
      }
      out += rnd.Chance(50) ? "!" : ".";
    }
  }
  return out;
}

// A generated knowledge base of one shape, written as a scrambled file that
// is removed at exit.
class CShapeFile {
 public:
  explicit CShapeFile(Shape shape) {
    const CVocabulary vocab(50000, 1.0, 100);
    std::string bytes;
    if (shape == kShort) {
      m_records = kShortRecords;
      bytes = ShortRecordsPlain(vocab, kShortRecords, 11);
    } else {
      m_records = kGeneratorRecords;
      KbGenOptions options;
      options.records = kGeneratorRecords;
      options.seed = 11;
      bytes = GenerateKbPlain(vocab, options);
    }
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) - kScrambleK);
    m_size = bytes.size();
    m_path = (std::filesystem::temp_directory_path() /
              ("besedka_load_shapes_" + std::to_string(::getpid()) + "_" + std::to_string(shape) + ".zn"))
                 .string();
    std::ofstream out(m_path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~CShapeFile() { std::filesystem::remove(m_path); }
  const std::string& Path() const { return m_path; }
  std::size_t Size() const { return m_size; }
  std::uint32_t Records() const { return m_records; }

 private:
  std::string m_path;
  std::size_t m_size = 0;
  std::uint32_t m_records = 0;
};

const CShapeFile& File(Shape shape) {
  static std::unique_ptr<CShapeFile> files[2];
  if (!files[shape]) files[shape] = std::make_unique<CShapeFile>(shape);
  return *files[shape];
}

std::vector<ChildRun>& Runs(Shape shape) {
  static std::vector<ChildRun> runs[2];
  return runs[shape];
}

// One iteration loads each shape once, so the two take turns.
void BM_LoadShapes(benchmark::State& state) {
  const CShapeFile* files[2] = {&File(kGenerator), &File(kShort)};
  double seconds = 0;
  for (auto _ : state) {
    for (Shape shape : {kGenerator, kShort}) {
      ChildRun run;
      if (!RunChild(files[shape]->Path(), &run)) {
        state.SkipWithError("the child's Load failed");
        return;
      }
      seconds += run.seconds;
      Runs(shape).push_back(run);
    }
    state.SetIterationTime(seconds);
    seconds = 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(files[0]->Size() + files[1]->Size()) * state.iterations());
}

std::string Render() {
  CMarkdownTable table("Load in a fresh process, two shapes of file",
                       {"Shape", "Records", "File MB", "Bytes per record", "Load MB/s: median / mean / min / max",
                        "Seconds: median / p99 / mean / max", "Peak RSS / file: median / max",
                        "Kept RSS / file: median / max"});
  for (Shape shape : {kGenerator, kShort}) {
    const std::vector<ChildRun>& runs = Runs(shape);
    if (runs.empty()) continue;
    const CShapeFile& file = File(shape);
    const double bytes = static_cast<double>(file.Size());
    std::vector<double> rates, seconds, peak, kept;
    for (const ChildRun& run : runs) {
      rates.push_back(bytes / run.seconds / 1e6);
      seconds.push_back(run.seconds);
      peak.push_back(run.peakBytes / bytes);
      kept.push_back((run.keptBytes - run.beforeBytes) / bytes);
    }
    const double meanRate = std::accumulate(rates.begin(), rates.end(), 0.0) / static_cast<double>(rates.size());
    table.AddRow({kShapeNames[shape], std::to_string(file.Records()), Fixed(bytes / 1e6, 1),
                  Fixed(bytes / file.Records(), 1),
                  Fixed(Quantile(rates, 0.5), 0) + " / " + Fixed(meanRate, 0) + " / " +
                      Fixed(*std::min_element(rates.begin(), rates.end()), 0) + " / " +
                      Fixed(*std::max_element(rates.begin(), rates.end()), 0),
                  SampleSpread(seconds, 3), Fixed(Quantile(peak, 0.5), 2) + " / " + Fixed(Quantile(peak, 1.0), 2),
                  Fixed(Quantile(kept, 0.5), 2) + " / " + Fixed(Quantile(kept, 1.0), 2)});
  }
  table.AddNote("Each load runs in a process of its own, " + std::to_string(kRuns) +
                " per shape, the shapes taking turns; every run is counted. Load reads the file from the page "
                "cache, unscrambles it, parses it and builds the word index; wall clock, on up to every core. Peak "
                "RSS is the child's ru_maxrss, kept RSS its VmRSS after the load less what it held before.");
  table.AddNote("The machine is shared with other builds while this runs: rates vary from run to run; load_bench "
                "measures the memory bandwidth of the same machine.");
  return table.Render();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--load-child=", 13) == 0) return LoadChild(argv[i] + 13);
  }
  benchmark::RegisterBenchmark("BM_LoadShapes", BM_LoadShapes)
      ->Iterations(kRuns)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return RunBenchmarksAndReport(argc, argv, Render);
}
