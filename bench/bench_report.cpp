/*
 * Turns timing samples into text and takes a benchmark binary from its command line to its
 * markdown section. RunBenchmarksAndReport runs the registered benchmarks before it calls render,
 * so render can read whatever they stored. A table gathers its rows and notes in order and becomes
 * text only in Render. The last functions depend on Linux's /proc, for memory figures and for
 * starting the same executable again.
 */
#include "bench/bench_report.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

double Quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Five samples at q = 0.5 give ceil(2.5) = 3, so index 2, the middle one. q = 0 gives rank 0,
  // which the clamp lifts to 1 so that the index below stays in range.
  auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
  rank = std::clamp<std::size_t>(rank, 1, samples.size());
  return samples[rank - 1];
}

CMarkdownTable::CMarkdownTable(std::string heading, std::vector<std::string> columns)
    : m_heading(std::move(heading)), m_columns(std::move(columns)) {}

void CMarkdownTable::AddRow(std::vector<std::string> cells) { m_rows.push_back(std::move(cells)); }

void CMarkdownTable::AddNote(std::string note) { m_notes.push_back(std::move(note)); }

std::string CMarkdownTable::Render() const {
  std::ostringstream out;
  out << "## " << m_heading << "\n\n|";
  for (const std::string& c : m_columns) out << " " << c << " |";
  out << "\n|";
  for (std::size_t i = 0; i < m_columns.size(); ++i) out << (i == 0 ? "---|" : "---:|");
  out << "\n";
  for (const auto& row : m_rows) {
    out << "|";
    for (const std::string& c : row) out << " " << c << " |";
    out << "\n";
  }
  if (!m_notes.empty()) out << "\n";
  for (const std::string& n : m_notes) out << n << "\n";
  out << "\n";
  return out.str();
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string SampleSpread(const std::vector<double>& samples, int digits) {
  if (samples.empty()) return "-";
  double sum = 0;
  for (double s : samples) sum += s;
  const double mean = sum / static_cast<double>(samples.size());
  return Fixed(Quantile(samples, 0.5), digits) + " / " + Fixed(Quantile(samples, 0.99), digits) + " / " +
         Fixed(mean, digits) + " / " + Fixed(*std::max_element(samples.begin(), samples.end()), digits);
}

int RunBenchmarksAndReport(int argc, char** argv, std::string (*render)(),
                           benchmark::BenchmarkReporter* reporter) {
  std::string markdown;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // Taken out before Initialize: Google Benchmark does not know this flag and would leave it in
    // args, and the check for unrecognized arguments would then end the run.
    if (std::strncmp(argv[i], "--markdown=", 11) == 0) markdown = argv[i] + 11;
    else args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  if (reporter != nullptr) benchmark::RunSpecifiedBenchmarks(reporter);
  else benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string text = render();
  if (markdown.empty()) {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  // Appending keeps what the file already holds, so a second run adds a second section.
  std::ofstream out(markdown, std::ios::app);
  out << text;
  return out ? 0 : 1;
}

namespace {

// The size of one "Vm" line of /proc/self/status, in bytes.
std::size_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    // For "VmRSS:   1234 kB" stoull skips the blanks and stops before the unit, and 1234 becomes
    // 1263616 bytes.
    if (line.compare(0, length, field) == 0) return std::stoull(line.substr(length)) * 1024;
  }
  return 0;
}

}  // namespace

std::size_t RssNowBytes() { return StatusBytes("VmRSS:"); }

std::size_t PeakRssBytes() { return StatusBytes("VmHWM:"); }

bool RunSelf(const std::vector<std::string>& args, std::string* output) {
  // The pid is written out because popen starts a shell, where /proc/self would no longer mean
  // this process.
  std::string command = "/proc/" + std::to_string(::getpid()) + "/exe";
  for (const std::string& a : args) command += " '" + a + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  output->clear();
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
  return ::pclose(pipe) == 0;
}
