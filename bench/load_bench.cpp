// Load of a generated 1,000,000-record .zn file: throughput, and the heap it
// takes per record (at its peak while loading, and kept afterwards).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "bench/bench_report.h"
#include "bench/kb_generator.h"
#include "engine/kb_index.h"
#include "engine/knowledge_base.h"

// While gCounting is on, every allocation is counted, so the heap a Load
// takes can be read off exactly; the timed runs leave it off. Blocks are
// counted by malloc_usable_size on both sides, so one allocated while
// counting was off and freed while it is on would skew the count: counting
// is on only around a Load on a fresh engine, which frees nothing older.
namespace {
bool gCounting = false;
std::size_t gHeapNow = 0;
std::size_t gHeapPeak = 0;

void* CountedAlloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (!gCounting) return p;
  const std::size_t now = gHeapNow += malloc_usable_size(p);
  if (now > gHeapPeak) gHeapPeak = now;
  return p;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  if (gCounting) gHeapNow -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return CountedAlloc(size); }
void* operator new[](std::size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }

namespace {

constexpr std::uint32_t kRecords = 1000000;

struct LoadFigures {
  std::size_t fileBytes = 0;
  double loadMBps = 0;
  double loadPlainMBps = 0;
  double indexMBps = 0;
  double peakPerRecord = 0;
  double keptPerRecord = 0;
  double indexPerRecord = 0;
  double plainPerRecord = 0;
};

LoadFigures& Figures() {
  static LoadFigures figures;
  return figures;
}

// The generated knowledge base, written once as a scrambled file.
class CKbFile {
 public:
  CKbFile() {
    const CVocabulary vocab(50000, 1.0, 100);
    KbGenOptions options;
    options.records = kRecords;
    options.seed = 11;
    m_plain = GenerateKbPlain(vocab, options);
    m_path = (std::filesystem::temp_directory_path() /
              ("besedka_load_bench_" + std::to_string(::getpid()) + ".zn"))
                 .string();
    std::ofstream out(m_path, std::ios::binary);
    const std::string stored = Scramble(m_plain);
    out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
  }
  ~CKbFile() { std::filesystem::remove(m_path); }
  const std::string& Path() const { return m_path; }
  const std::string& Plain() const { return m_plain; }

 private:
  std::string m_plain;
  std::string m_path;
};

const CKbFile& File() {
  static const CKbFile file;
  return file;
}

void BM_Load(benchmark::State& state) {
  const CKbFile& file = File();
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto kb = std::make_unique<CKnowledgeBase>();
    state.ResumeTiming();
    ok = kb->Load(file.Path()) && ok;
    state.PauseTiming();
    kb.reset();
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("Load failed");
  const auto bytes = static_cast<std::int64_t>(file.Plain().size());
  state.SetBytesProcessed(bytes * state.iterations());
  Figures().fileBytes = file.Plain().size();
}

void BM_LoadPlain(benchmark::State& state) {
  const CKbFile& file = File();
  for (auto _ : state) {
    state.PauseTiming();
    auto kb = std::make_unique<CKnowledgeBase>();
    state.ResumeTiming();
    kb->LoadPlain(file.Plain());
    state.PauseTiming();
    kb.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file.Plain().size()) * state.iterations());
}

// The word index alone, over the records of the loaded file.
void BM_IndexBuild(benchmark::State& state) {
  const CKbFile& file = File();
  CKnowledgeBase kb;
  kb.LoadPlain(file.Plain());
  for (auto _ : state) {
    CKbIndex index;
    index.Build(kb.Records(), kb.RecordCount());
    benchmark::DoNotOptimize(index.MemoryBytes());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file.Plain().size()) * state.iterations());
}

// One Load on a fresh engine with the heap counted around it.
void BM_LoadMemory(benchmark::State& state) {
  const CKbFile& file = File();
  for (auto _ : state) {
    auto kb = std::make_unique<CKnowledgeBase>();
    gHeapNow = 0;
    gHeapPeak = 0;
    gCounting = true;
    kb->Load(file.Path());
    const std::size_t peak = gHeapPeak;
    const std::size_t kept = gHeapNow;
    {
      CKbIndex index;
      index.Build(kb->Records(), kb->RecordCount());
      Figures().indexPerRecord = static_cast<double>(gHeapNow - kept) / kRecords;
    }
    gCounting = false;
    Figures().peakPerRecord = static_cast<double>(peak) / kRecords;
    Figures().keptPerRecord = static_cast<double>(kept) / kRecords;
    Figures().plainPerRecord = static_cast<double>(file.Plain().size()) / kRecords;
    state.counters["peak_B_per_record"] = Figures().peakPerRecord;
    state.counters["kept_B_per_record"] = Figures().keptPerRecord;
    state.counters["index_B_per_record"] = Figures().indexPerRecord;
  }
}

// Wall-clock time: the load and the index build run on several threads, so
// the calling thread's CPU time would understate them.
BENCHMARK(BM_Load)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPlain)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndexBuild)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Google Benchmark reports the rates itself; the table takes them from a
// reporter that sees each run.
class CRateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      const double mbps = it->second.value / 1e6;
      if (run.benchmark_name().rfind("BM_LoadPlain", 0) == 0) Figures().loadPlainMBps = mbps;
      else if (run.benchmark_name().rfind("BM_IndexBuild", 0) == 0) Figures().indexMBps = mbps;
      else if (run.benchmark_name().rfind("BM_Load", 0) == 0) Figures().loadMBps = mbps;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string Render() {
  const LoadFigures& f = Figures();
  CMarkdownTable table("Load", {"Records", "File MB", "Load MB/s", "LoadPlain MB/s", "Index build MB/s",
                                "Peak heap B/record", "Kept heap B/record",
                                "of which index B/record", "File B/record"});
  table.AddRow({std::to_string(kRecords), Fixed(static_cast<double>(f.fileBytes) / 1e6, 1),
                Fixed(f.loadMBps, 0), Fixed(f.loadPlainMBps, 0), Fixed(f.indexMBps, 0),
                Fixed(f.peakPerRecord, 0),
                Fixed(f.keptPerRecord, 0), Fixed(f.indexPerRecord, 0), Fixed(f.plainPerRecord, 0)});
  table.AddNote("Load reads the file, unscrambles it and parses it into records, then builds the word "
                "index; LoadPlain is the parse and the index without the file; the index build alone is given as the file's bytes over its time. Heap counted by replacing "
                "operator new; the peak is over one Load on a fresh engine. Rates are wall clock: files of a "
                "megabyte or more are parsed, and bases of 65,536 records or more indexed, on several "
                "threads (up to the core count), so a machine with fewer cores loads more slowly.");
  return table.Render();
}

}  // namespace

int main(int argc, char** argv) {
  CRateReporter reporter;
  return RunBenchmarksAndReport(argc, argv, Render, &reporter);
}
