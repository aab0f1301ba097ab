// besedka-kb on the knowledge bases that make its reports expensive: many
// records sharing their key words (replay's overlapping pairs, lint's
// never-chosen check), one record with ten million keys, and its commands on
// a large generated base next to a plain load, each in a fresh process:
// among them replay, replay --html and suggest on a 100,000-line log; and
// serve's save of one record of that base's source.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "tools/kb/kb_suggest.h"
#include "tools/kb/kb_workbench.h"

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

// suggest's grouping alone, on generated remarks none of which a record
// answered: the time should grow in step with the remarks.
void BM_GroupRemarks(benchmark::State& state) {
  const CVocabulary vocab(50000, 1.0, 100);
  ConversationOptions talk;
  talk.remarks = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::string> remarks = GenerateConversation(vocab, talk);
  Timed(state, "suggest's grouping, " + std::to_string(state.range(0)) + " remarks", [&] {
    CRemarkGrouper grouper("bot", {});
    std::uint64_t line = 0;
    for (const std::string& r : remarks) grouper.Add(++line, r);
    benchmark::DoNotOptimize(grouper.Group(2).groupCount);
  });
}
BENCHMARK(BM_GroupRemarks)->Arg(50000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

// A generated base of 300,000 records written as a .zn file and as its
// source, a chat log of 3,000 remarks addressed to the bot and one of
// 100,000 remarks, all once per run and removed at exit.
class CStartFiles {
 public:
  CStartFiles() {
    const CVocabulary vocab(50000, 1.0, 100);
    KbGenOptions options;
    options.records = 300000;
    const std::string prefix =
        (fs::temp_directory_path() / ("besedka_kb_tools_bench_" + std::to_string(::getpid()))).string();
    m_kb = prefix + ".zn";
    const std::string plain = GenerateKbPlain(vocab, options);
    std::ofstream(m_kb, std::ios::binary) << Scramble(plain);
    m_source = prefix + ".txt";
    std::ofstream(m_source, std::ios::binary) << DecompileKb(plain);
    m_emptyLog = prefix + "_empty.log";
    std::ofstream(m_emptyLog, std::ios::binary).flush();
    ConversationOptions talk;
    talk.remarks = 3000;
    std::string log;
    for (const std::string& remark : GenerateConversation(vocab, talk)) {
      log += "(12:34:56) [Vasilisa] bot: " + remark + "\r\n";
    }
    m_log = prefix + ".log";
    std::ofstream(m_log, std::ios::binary) << log;
    // Remarks to everybody from a few nicks, as a busy channel's day.
    talk.remarks = 100000;
    talk.seed = 3;
    static const char* const kNicks[] = {"Vasilisa", "Petrovich", "Marusya", "Kolya"};
    log.clear();
    std::size_t n = 0;
    for (const std::string& remark : GenerateConversation(vocab, talk)) {
      log += std::string("(12:34:56) [") + kNicks[n++ % 4] + "] " + remark + "\r\n";
    }
    m_bigLog = prefix + "_100k.log";
    std::ofstream(m_bigLog, std::ios::binary) << log;
    m_out = prefix + ".out";
  }
  ~CStartFiles() {
    for (const std::string& p : {m_kb, m_source, m_emptyLog, m_log, m_bigLog, m_out}) fs::remove(p);
  }

  // args with KB, SOURCE, EMPTY, LOG, LOG100K and OUT replaced by the
  // files' paths.
  std::vector<std::string> Expand(std::vector<std::string> args) const {
    for (std::string& a : args) {
      if (a == "KB") a = m_kb;
      if (a == "SOURCE") a = m_source;
      if (a == "EMPTY") a = m_emptyLog;
      if (a == "LOG") a = m_log;
      if (a == "LOG100K") a = m_bigLog;
      if (a == "OUT") a = m_out;
    }
    return args;
  }

 private:
  std::string m_kb, m_source, m_emptyLog, m_log, m_bigLog, m_out;
};

const CStartFiles& StartFiles() {
  static const CStartFiles files;
  return files;
}

// The child: one command (or, without one, a plain load of the base) in a
// fresh process, as a user starts it, with its output thrown away. Prints
// "seconds peak-bytes".
int StartChild(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  if (args.size() == 1) {
    CKnowledgeBase kb;
    if (!kb.Load(args[0])) return 1;
  } else {
    std::istringstream in;
    std::ofstream out("/dev/null", std::ios::binary), err("/dev/null", std::ios::binary);
    KbToolIo io{in, out, err, false, false};
    // lint exits with 1 when it warns, which the generated base makes it do.
    if (RunKbTool(args, io) > 1) return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%.6f %zu\n", seconds, static_cast<std::size_t>(usage.ru_maxrss) * 1024);
  return 0;
}

// Runs this binary again on args and reads what the child printed.
bool RunChild(const std::vector<std::string>& args, double* seconds, double* peakBytes) {
  std::vector<std::string> childArgs{"--start-child"};
  childArgs.insert(childArgs.end(), args.begin(), args.end());
  std::string output;
  return RunSelf(childArgs, &output) && std::sscanf(output.c_str(), "%lf %lf", seconds, peakBytes) == 2;
}

struct StartFigures {
  std::vector<double> seconds;
  double peakBytes = 0;
};
std::map<std::string, StartFigures> g_start;  // by case

void BM_Start(benchmark::State& state, const char* name, std::vector<std::string> args) {
  const std::vector<std::string> expanded = StartFiles().Expand(std::move(args));
  StartFigures& figures = g_start[name];
  for (auto _ : state) {
    double seconds = 0, peak = 0;
    if (!RunChild(expanded, &seconds, &peak)) {
      state.SkipWithError("the child failed");
      return;
    }
    state.SetIterationTime(seconds);
    figures.seconds.push_back(seconds);
    figures.peakBytes = std::max(figures.peakBytes, peak);
  }
}
constexpr int kStartRuns = 7;
// Case names begin with their row in the table, which Render leaves out.
#define BESEDKA_START(id, name, ...)                                              \
  BENCHMARK_CAPTURE(BM_Start, id, name, std::vector<std::string>{__VA_ARGS__}) \
      ->Iterations(kStartRuns)                                                    \
      ->UseManualTime()                                                           \
      ->Unit(benchmark::kMillisecond)
BESEDKA_START(load, "1 load, 300,000 generated records (22.5 MB)", "KB");
BESEDKA_START(ask, "2 ask start", "ask", "KB");
BESEDKA_START(ask_explain, "3 ask --explain start", "ask", "--explain", "KB");
BESEDKA_START(replay, "4 replay, empty log", "replay", "KB", "EMPTY", "--login", "bot");
BESEDKA_START(replay_log, "5 replay, 3,000-line log", "replay", "KB", "LOG", "--login", "bot");
BESEDKA_START(replay_explain, "6 replay --explain, empty log", "replay", "--explain", "KB", "EMPTY",
              "--login", "bot");
BESEDKA_START(stats, "7 stats", "stats", "KB");
BESEDKA_START(lint, "8 lint", "lint", "KB");
BESEDKA_START(replay_big, "9 replay, source, 100,000-line log", "replay", "SOURCE", "LOG100K", "--login", "bot");
BESEDKA_START(replay_html, "A replay --html, source, 100,000-line log", "replay", "SOURCE", "LOG100K", "--login",
              "bot", "--html", "OUT");
BESEDKA_START(suggest, "B suggest, source, 100,000-line log", "suggest", "SOURCE", "LOG100K", "--login", "bot",
              "--out", "OUT");

// serve's save of one record of the 300,000-record source: the whole file
// parsed again, linted beside the load of the new engine, and written. The
// log is left out: it is replayed after a save, on a thread of its own.
void BM_WorkbenchSave(benchmark::State& state) {
  const std::string source = StartFiles().Expand({"SOURCE"})[0];
  const std::string copy = source + ".serve.txt";
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  WorkbenchConfig config;
  config.sourcePath = copy;
  std::string error;
  auto bench = CWorkbench::Open(config, &error);
  if (!bench) {
    state.SkipWithError(error.c_str());
    return;
  }
  constexpr int kRecord = 150000;
  const std::string text = bench->Record(kRecord).text;
  int saves = 0;
  Timed(state, "serve: a save of one record, 300,000-record source", [&] {
    // Two versions in turn, so that every save changes the file.
    const SaveResult r = bench->Save(kRecord, bench->Revision(), ++saves % 2 ? text + "|x" : text);
    if (r.status != SaveResult::Status::kSaved) state.SkipWithError(r.message.c_str());
  });
  bench.reset();
  fs::remove(copy);
}
BENCHMARK(BM_WorkbenchSave)->Iterations(5)->Unit(benchmark::kMillisecond);

std::string Render() {
  CMarkdownTable table("besedka-kb on degenerate and large knowledge bases", {"case", "seconds (mean)"});
  for (const auto& [name, seconds] : g_seconds) table.AddRow({name, Fixed(seconds, 3)});
  table.AddNote("Wall clock, mean of the iterations Google Benchmark chose.");
  std::string text = g_seconds.empty() ? "" : table.Render() + "\n";
  if (g_start.empty()) return text;
  CMarkdownTable start("besedka-kb commands on a large base, each run in a fresh process",
                       {"case", "median s", "mean s", "max s", "peak RSS MB"});
  for (const auto& [name, f] : g_start) {
    double sum = 0;
    for (double s : f.seconds) sum += s;
    const double mean = f.seconds.empty() ? 0 : sum / static_cast<double>(f.seconds.size());
    start.AddRow({name.substr(2), Fixed(Quantile(f.seconds, 0.5), 3), Fixed(mean, 3),
                  Fixed(Quantile(f.seconds, 1.0), 3), Fixed(f.peakBytes / 1e6, 0)});
  }
  start.AddNote("Wall clock inside the child from the start of the command to its end, every one of " +
                std::to_string(kStartRuns) + " runs; output thrown away; peak RSS the largest of the runs.");
  return text + start.Render();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--start-child") {
    return StartChild(std::vector<std::string>(argv + 2, argv + argc));
  }
  return RunBenchmarksAndReport(argc, argv, Render);
}
