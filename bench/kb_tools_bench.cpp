// besedka-kb on the knowledge bases that make its reports expensive: many
// records sharing their key words (replay's overlapping pairs, lint's
// never-chosen check), one record with ten million keys, and the start of
// ask and replay on a large generated base next to a plain load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/bench_report.h"
#include "bench/kb_generator.h"
#include "engine/knowledge_base.h"
#include "tools/kb/kb_commands.h"
#include "tools/kb/kb_file.h"
#include "tools/kb/kb_lint.h"
#include "tools/kb/kb_replay.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, double> g_seconds;  // mean wall time per benchmark

// records records of 4 bytes each, all with the key "a".
std::string SharedKeysPlain(int records) {
  std::string plain;
  for (int i = 0; i < records; ++i) plain += "\x01" "a\x0A" "b";
  return plain;
}

KbFile FileFromPlain(std::string plain) {
  KbFile file;
  std::string error;
  ParseKbSource(DecompileKb(plain), &file.source, &error);
  file.plain = std::move(plain);
  return file;
}

template <typename F>
void Timed(benchmark::State& state, const std::string& name, F&& run) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_seconds[name] = total / static_cast<double>(state.iterations());
}

void BM_ReplaySharedKeys(benchmark::State& state) {
  const KbFile file = FileFromPlain(SharedKeysPlain(static_cast<int>(state.range(0))));
  std::string log;
  for (int i = 0; i < 10; ++i) log += "(12:34:56) [Vasilisa] bot: a\r\n";
  ReplayOptions options;
  options.settings.login = "bot";
  Timed(state, "replay, " + std::to_string(state.range(0)) + " records sharing one key", [&] {
    std::istringstream in(log);
    std::ostringstream out;
    RunReplay(file, in, options, out);
    benchmark::DoNotOptimize(out.str().size());
  });
}
BENCHMARK(BM_ReplaySharedKeys)->Arg(1000)->Arg(2000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LintSharedKeys(benchmark::State& state) {
  const KbFile file = FileFromPlain(SharedKeysPlain(static_cast<int>(state.range(0))));
  Timed(state, "lint, " + std::to_string(state.range(0)) + " records sharing one key",
        [&] { benchmark::DoNotOptimize(LintKb(file.source).size()); });
}
BENCHMARK(BM_LintSharedKeys)->Arg(40000)->Arg(400000)->Unit(benchmark::kMillisecond);

void BM_LintTenMillionKeys(benchmark::State& state) {
  std::string plain = "\x01";
  for (int i = 0; i < 10'000'000; ++i) plain += (i ? "|w" : "w") + std::to_string(i);
  plain += "\x0A" "b";
  const KbFile file = FileFromPlain(std::move(plain));
  Timed(state, "lint, one record with 10,000,000 keys",
        [&] { benchmark::DoNotOptimize(LintKb(file.source).size()); });
}
BENCHMARK(BM_LintTenMillionKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

// A generated base of 300,000 records written as a .zn file once.
const std::string& GeneratedKbPath() {
  static const std::string path = [] {
    const CVocabulary vocab(50000, 1.0, 100);
    KbGenOptions options;
    options.records = 300000;
    const std::string p = (fs::temp_directory_path() / "kb_tools_bench.zn").string();
    std::ofstream(p, std::ios::binary) << Scramble(GenerateKbPlain(vocab, options));
    return p;
  }();
  return path;
}

void BM_Start(benchmark::State& state, const char* name, std::vector<std::string> args) {
  const std::string path = GeneratedKbPath();
  for (std::string& a : args) {
    if (a == "KB") a = path;
  }
  const std::string log = (fs::temp_directory_path() / "kb_tools_bench.log").string();
  std::ofstream(log, std::ios::binary).flush();
  for (std::string& a : args) {
    if (a == "LOG") a = log;
  }
  Timed(state, name, [&] {
    if (args.empty()) {
      CKnowledgeBase kb;
      benchmark::DoNotOptimize(kb.Load(path));
      return;
    }
    std::istringstream in;
    std::ostringstream out, err;
    KbToolIo io{in, out, err, false, false};
    benchmark::DoNotOptimize(RunKbTool(args, io));
  });
}
BENCHMARK_CAPTURE(BM_Start, load, "load, 300,000 generated records", {})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, ask, "ask start, same base", {"ask", "KB"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, ask_explain, "ask --explain start, same base", {"ask", "--explain", "KB"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, replay, "replay start (empty log), same base",
                  {"replay", "KB", "LOG", "--login", "bot"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, replay_explain, "replay --explain start (empty log), same base",
                  {"replay", "--explain", "KB", "LOG", "--login", "bot"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, stats, "stats, same base", {"stats", "KB"})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Start, lint, "lint, same base", {"lint", "KB"})->Unit(benchmark::kMillisecond);

std::string Render() {
  CMarkdownTable table("besedka-kb on degenerate and large knowledge bases", {"case", "seconds (mean)"});
  for (const auto& [name, seconds] : g_seconds) table.AddRow({name, Fixed(seconds, 3)});
  table.AddNote("Wall clock, mean of the iterations Google Benchmark chose.");
  return table.Render();
}

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksAndReport(argc, argv, Render); }
