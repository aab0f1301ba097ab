// The window's line list as a busy channel fills it: what one more line
// costs (appended, selected and scrolled into view as the session does,
// then the window's events processed, painting included) when the list
// already holds 1,000, 100,000 or 1,000,000 rows. And a flood: lines handed
// over from another thread through the window's line sink as fast as it
// takes them, each flood timed from its first hand-over until its last
// line is shown and painted. The window is shown on the offscreen platform;
// the list keeps every row, as the chat log at close is written from it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "engine/cp1251.h"
#include "window/qt/chat_dlg.h"
#include "window/qt/window_line_sink.h"

namespace {

std::string ChatLine(std::size_t i) {
  return "(12:34:56) [user" + std::to_string(i % 7) + Win("] просто болтаю, строка ") +
         std::to_string(i);
}

ChatDlgEnv QuietEnv() {
  ChatDlgEnv env;
  env.session.chatLogPath = "/dev/null";
  env.session.sleep = [](std::chrono::milliseconds) {};
  env.defaultKnowledgeBase = "/nonexistent/bench.zn";
  env.chooseKnowledgeBase = [](QWidget*) { return std::string(); };
  env.runDialog = [](QDialog&) { return static_cast<int>(QDialog::Rejected); };
  env.showMessage = [](QWidget*, const QString&) {};
  return env;
}

struct Figures {
  std::vector<double> usPerLine;  // every line measured
  double bytesPerRow = 0;
};
std::map<long, Figures> g_figures;

void BM_AppendLine(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  CChatDlg dlg(QuietEnv());
  dlg.RunCommand(kCmdKeepTalking);  // conversation off: the list alone is measured
  dlg.show();
  QApplication::processEvents();
  const long before = static_cast<long>(RssNowBytes() / 1024);
  for (std::size_t i = dlg.RowCount(); i < rows; ++i) dlg.AppendRow(ChatLine(i));
  QApplication::processEvents();
  const long filled = static_cast<long>(RssNowBytes() / 1024);
  std::size_t n = rows;
  Figures& f = g_figures[state.range(0)];
  f.usPerLine.clear();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    dlg.Session().OnIncomingLine(ChatLine(n++));
    QApplication::processEvents();
    f.usPerLine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  f.bytesPerRow = 1024.0 * static_cast<double>(filled - before) / static_cast<double>(rows);
  state.counters["bytes_per_row"] = f.bytesPerRow;
}
BENCHMARK(BM_AppendLine)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

constexpr std::size_t kFloodRows = 100000;
constexpr std::size_t kFloodLines = 500;
std::vector<double> g_floodUsPerLine;  // one figure per flood

void BM_Flood(benchmark::State& state) {
  CChatDlg dlg(QuietEnv());
  dlg.RunCommand(kCmdKeepTalking);
  dlg.show();
  QApplication::processEvents();
  for (std::size_t i = dlg.RowCount(); i < kFloodRows; ++i) dlg.AppendRow(ChatLine(i));
  QApplication::processEvents();
  std::atomic<std::size_t> handled{0};
  auto sink = std::make_shared<CWindowLineSink>(&dlg, [&](const std::string& line) {
    dlg.Session().OnIncomingLine(line);
    ++handled;
  });
  std::size_t n = kFloodRows;
  g_floodUsPerLine.clear();
  for (auto _ : state) {
    const std::size_t from = n;
    n += kFloodLines;
    const std::size_t until = handled.load() + kFloodLines;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&sink, from] {
      for (std::size_t i = from; i < from + kFloodLines; ++i) sink->HandOver(ChatLine(i));
    });
    while (handled.load() < until) QApplication::processEvents();
    QApplication::processEvents();  // the last line's paint
    const auto end = std::chrono::steady_clock::now();
    reader.join();
    g_floodUsPerLine.push_back(std::chrono::duration<double, std::micro>(end - start).count() /
                               static_cast<double>(kFloodLines));
  }
  sink->Close();
}
BENCHMARK(BM_Flood)->Iterations(20)->Unit(benchmark::kMillisecond);

std::string Render() {
  CMarkdownTable table("The window's line list, one more line",
                       {"rows already in the list", "µs per line: median / p99 / mean / max",
                        "list memory per row, bytes"});
  for (const auto& [rows, f] : g_figures)
    table.AddRow({std::to_string(rows), SampleSpread(f.usPerLine, 1), Fixed(f.bytesPerRow, 0)});
  table.AddNote("Each line: CChatSession::OnIncomingLine with the conversation mode off (appended, "
                "selected, scrolled into view), then the window's events processed; the window shown "
                "on the offscreen platform; 2,000 lines per case, each timed on its own, wall clock.");
  CMarkdownTable flood("The window's line list, a flood through the line sink",
                       {"rows already in the list", "lines per flood", "µs per line: median / p99 / mean / max"});
  flood.AddRow({std::to_string(kFloodRows), std::to_string(kFloodLines), SampleSpread(g_floodUsPerLine, 1)});
  flood.AddNote("Another thread hands the lines over (CWindowLineSink) as fast as the sink takes them; the "
                "window's thread handles them from its event loop, painting whenever the loop gets to it. "
                "Each of 20 floods timed from its first hand-over until its last line is shown and painted, "
                "divided by its lines: the spread is over the floods.");
  return table.Render() + flood.Render();
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return RunBenchmarksAndReport(argc, argv, Render);
}
