// Load of generated .zn files of about 100 and 500 MB, each timed load in a
// process of its own, as a user starts the program: this binary runs itself
// again with --load-child=FILE, the child loads the file once and reports
// its wall-clock time and its resident memory (peak and after the load), and
// the parent keeps every run. The machine's memory bandwidth is measured in
// the same run, so that the load rate reads as a fraction of it.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/kb_generator.h"
#include "bench/load_child.h"
#include "engine/knowledge_base.h"

namespace {

// Records per file: about 75 bytes each in the generated bases.
const std::int64_t kFileRecords[] = {1350000, 6700000};
// Sets both the iterations registered for each file size and the count quoted in the table's note,
// so the two stay in step.
constexpr int kRuns = 3;

// A generated knowledge base of a given number of records, written as a
// scrambled file that is removed at exit.
class CKbFile {
 public:
  // Generates the base in memory, scrambles it in place so that no second buffer of up to 500 MB
  // is needed, and writes it out. The stream is local, so the file is flushed and closed before a
  // child can open it.
  explicit CKbFile(std::int64_t records) {
    const CVocabulary vocab(50000, 1.0, 100);
    KbGenOptions options;
    options.records = static_cast<std::uint32_t>(records);
    options.seed = 11;
    std::string bytes = GenerateKbPlain(vocab, options);
    // The subtraction runs on the byte as 0 to 255 and the cast keeps the low eight bits, so a
    // result below zero wraps round. One byte stays one byte, which is why the size taken
    // afterwards is the file's size.
    for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) - kScrambleK);
    m_size = bytes.size();
    // The process id and the record count in the name keep two runs at once, and the two sizes of
    // one run, from overwriting each other's files.
    m_path = (std::filesystem::temp_directory_path() /
              ("besedka_load_bench_" + std::to_string(::getpid()) + "_" + std::to_string(records) + ".zn"))
                 .string();
    std::ofstream out(m_path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~CKbFile() { std::filesystem::remove(m_path); }
  const std::string& Path() const { return m_path; }
  std::size_t Size() const { return m_size; }

 private:
  std::string m_path;
  std::size_t m_size = 0;
};

// Builds the file for a size on first use and keeps it until exit, so a benchmark entered again,
// or another one reading the same size, does not generate it twice. The map owns the files through
// pointers, so a returned reference stays valid when another size is added.
const CKbFile& File(std::int64_t records) {
  static std::map<std::int64_t, std::unique_ptr<CKbFile>> files;
  auto& file = files[records];
  if (!file) file = std::make_unique<CKbFile>(records);
  return *file;
}

struct LoadFigures {
  std::size_t fileBytes = 0;
  std::vector<ChildRun> runs;
};

// Filled by BM_FreshProcessLoad and read by Render, keyed by record count, so the table's rows
// come out from the smaller file to the larger.
std::map<std::int64_t, LoadFigures>& Figures() {
  static std::map<std::int64_t, LoadFigures> figures;
  return figures;
}

// The file is made before the loop. The time given to the library is the one the child measured,
// so starting the process is not counted in the rate.
void BM_FreshProcessLoad(benchmark::State& state) {
  const CKbFile& file = File(state.range(0));
  LoadFigures& figures = Figures()[state.range(0)];
  figures.fileBytes = file.Size();
  for (auto _ : state) {
    ChildRun run;
    // A failed child ends the case, but the runs already gathered stay in the figures and still
    // reach the table.
    if (!RunChild(file.Path(), &run)) {
      state.SkipWithError("the child's Load failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    figures.runs.push_back(run);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file.Size()) * state.iterations());
}

// Memory bandwidth, measured in this run next to the loads.
struct Bandwidth {
  double warmCopy = 0;       // memcpy between two buffers already in memory, one thread
  double warmReadAll = 0;    // reading a buffer already in memory, every core
  double freshWrite = 0;     // writing memory the process never touched, one thread
  double cachedFile = 0;     // read() of the 500 MB file from the page cache, as dd does
};

// In GB/s, set by CRateReporter and read by Render. A figure stays 0 if its benchmark was filtered
// out or reported no rate.
Bandwidth& Measured() {
  static Bandwidth bandwidth;
  return bandwidth;
}

// 536,870,912 bytes.
constexpr std::size_t kBandwidthBytes = std::size_t{512} << 20;

void BM_WarmCopy(benchmark::State& state) {
  // Filling both vectors touches their pages before timing starts, so the loop measures copying
  // and no page faults.
  std::vector<char> from(kBandwidthBytes, 1), to(kBandwidthBytes, 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBandwidthBytes);
    // Makes the compiler assume the copied bytes are read; otherwise it could drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kBandwidthBytes) * state.iterations());
}

void BM_WarmReadAllCores(benchmark::State& state) {
  // hardware_concurrency may return 0 when the count is unknown; at least one thread keeps the
  // division below valid.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::uint64_t> data(kBandwidthBytes / sizeof(std::uint64_t), 3);
  std::vector<std::uint64_t> sums(threads);
  for (auto _ : state) {
    std::vector<std::thread> pool;
    // Rounded down: with 12 threads, 67,108,864 words give 5,592,405 each and the last 4 words are
    // not read, too few to show in the rate.
    const std::size_t step = data.size() / threads;
    for (unsigned t = 0; t < threads; ++t) {
      // t is captured by value because the loop goes on changing it while the thread runs. Each
      // thread writes only its own element of sums, so no lock is needed.
      pool.emplace_back([&, t] {
        sums[t] = std::accumulate(data.begin() + static_cast<std::ptrdiff_t>(step * t),
                                  data.begin() + static_cast<std::ptrdiff_t>(step * (t + 1)), std::uint64_t{0});
      });
    }
    // Every thread must be joined before pool is destroyed, as destroying a joinable std::thread
    // terminates the program.
    for (std::thread& t : pool) t.join();
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kBandwidthBytes) * state.iterations());
}

void BM_FreshWrite(benchmark::State& state) {
  for (auto _ : state) {
    // A new mapping for each iteration: its pages have no memory behind them until memset first
    // writes them. A mapping kept between iterations would be warm from the second one on.
    void* p = ::mmap(nullptr, kBandwidthBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      return;
    }
    std::memset(p, 4, kBandwidthBytes);
    benchmark::ClobberMemory();
    ::munmap(p, kBandwidthBytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kBandwidthBytes) * state.iterations());
}

void BM_CachedFileRead(benchmark::State& state) {
  const CKbFile& file = File(kFileRecords[1]);
  // One 1 MiB buffer reused for every read, so the destination stays in memory and the file need
  // not fit in it.
  std::vector<char> buffer(std::size_t{1} << 20);
  for (auto _ : state) {
    std::FILE* in = std::fopen(file.Path().c_str(), "rb");
    if (in == nullptr) {
      state.SkipWithError("cannot open the file");
      return;
    }
    // Calls read() on the descriptor directly, past stdio's own buffer; the FILE only opens and
    // closes it. Opening it anew in each iteration starts again at offset 0.
    while (::read(fileno(in), buffer.data(), buffer.size()) > 0) {
    }
    std::fclose(in);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file.Size()) * state.iterations());
}

void Register() {
  for (std::int64_t records : kFileRecords) {
    benchmark::RegisterBenchmark("BM_FreshProcessLoad", BM_FreshProcessLoad)
        ->Arg(records)
        ->Iterations(kRuns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_WarmCopy", BM_WarmCopy)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
  // Wall time matters most here: the reading is done by other threads, and the main thread's CPU
  // time would leave it out.
  benchmark::RegisterBenchmark("BM_WarmReadAllCores", BM_WarmReadAllCores)
      ->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_FreshWrite", BM_FreshWrite)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_CachedFileRead", BM_CachedFileRead)
      ->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Takes the bandwidth figures from the runs as Google Benchmark reports them.
class CRateReporter : public benchmark::ConsoleReporter {
 public:
  // Picks up the rate that SetBytesProcessed produced, then hands the runs on so that the console
  // output still appears.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      // A run without a rate leaves its figure as it was.
      if (it == run.counters.end()) continue;
      const double gbps = it->second.value / 1e9;
      const std::string name = run.benchmark_name();
      // Matched by prefix, because the library appends the settings to the name, as in
      // BM_WarmCopy/iterations:4/real_time. The prefixes must follow the names given in Register.
      // The load runs match none of them; their figures come from the children.
      if (name.rfind("BM_WarmCopy", 0) == 0) Measured().warmCopy = gbps;
      else if (name.rfind("BM_WarmReadAllCores", 0) == 0) Measured().warmReadAll = gbps;
      else if (name.rfind("BM_FreshWrite", 0) == 0) Measured().freshWrite = gbps;
      else if (name.rfind("BM_CachedFileRead", 0) == 0) Measured().cachedFile = gbps;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string Render() {
  CMarkdownTable table("Load in a fresh process",
                       {"Records", "File MB", "Load MB/s: median (min-max)", "Peak RSS / file",
                        "Kept RSS / file", "Peak RSS MB", "Kept RSS MB"});
  for (const auto& [records, f] : Figures()) {
    std::vector<double> rates, peak, kept;
    for (const ChildRun& run : f.runs) {
      // Decimal megabytes: 100,000,000 bytes in 0.05 s give 2,000 MB/s.
      rates.push_back(static_cast<double>(f.fileBytes) / run.seconds / 1e6);
      peak.push_back(run.peakBytes);
      // What the child held before the load is taken off, leaving the growth due to the load; the
      // peak above is kept whole.
      kept.push_back(run.keptBytes - run.beforeBytes);
    }
    // A size with no successful run gets no row; min_element below must not be dereferenced on an
    // empty vector.
    if (rates.empty()) continue;
    const double file = static_cast<double>(f.fileBytes);
    table.AddRow({std::to_string(records), Fixed(file / 1e6, 1),
                  Fixed(Quantile(rates, 0.5), 0) + " (" + Fixed(*std::min_element(rates.begin(), rates.end()), 0) +
                      "-" + Fixed(*std::max_element(rates.begin(), rates.end()), 0) + ")",
                  Fixed(Quantile(peak, 1.0) / file, 2), Fixed(Quantile(kept, 1.0) / file, 2),
                  Fixed(Quantile(peak, 1.0) / 1e6, 0), Fixed(Quantile(kept, 1.0) / 1e6, 0)});
  }
  const Bandwidth& b = Measured();
  table.AddNote("Each load runs in a process of its own (" + std::to_string(kRuns) +
                " per file): Load reads the file from the page cache, unscrambles it, parses it into "
                "records and builds the word index; wall clock, on up to every core. Peak RSS is the "
                "child's ru_maxrss, kept RSS its VmRSS after the load less what it held before; the "
                "largest of the runs.");
  table.AddNote("Memory bandwidth in this run, GB/s: warm copy (memcpy, one thread) " + Fixed(b.warmCopy, 1) +
                "; warm read on every core " + Fixed(b.warmReadAll, 1) + "; first write of fresh memory "
                "(page faults, one thread) " + Fixed(b.freshWrite, 2) + "; read() of the largest file from the "
                "page cache, as dd does, " + Fixed(b.cachedFile, 1) + ".");
  table.AddNote("The machine is shared with other builds while this runs: rates vary from run to run.");
  return table.Render();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Checked before anything is registered, so a child only loads its file and runs no
    // benchmarks. 13 is the length of the prefix: --load-child=/tmp/a.zn passes on /tmp/a.zn.
    if (std::strncmp(argv[i], "--load-child=", 13) == 0) return LoadChild(argv[i] + 13);
  }
  Register();
  CRateReporter reporter;
  return RunBenchmarksAndReport(argc, argv, Render, &reporter);
}
