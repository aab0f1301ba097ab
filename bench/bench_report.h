// Shared by the benchmark binaries: per-sample statistics and the markdown
// section each binary writes for bench/RESULTS.md.
#ifndef BESEDKA_BENCH_BENCH_REPORT_H_
#define BESEDKA_BENCH_BENCH_REPORT_H_

#include <cstddef>
#include <string>
#include <vector>

// The q-quantile (0..1) of samples, by the nearest-rank rule; 0 when empty.
double Quantile(std::vector<double> samples, double q);

// A markdown table under a heading, filled while the benchmarks run and
// written at the end.
class CMarkdownTable {
 public:
  CMarkdownTable(std::string heading, std::vector<std::string> columns);
  void AddRow(std::vector<std::string> cells);
  void AddNote(std::string note);
  std::string Render() const;

 private:
  std::string m_heading;
  std::vector<std::string> m_columns;
  std::vector<std::vector<std::string>> m_rows;
  std::vector<std::string> m_notes;
};

// Fixed-point text of a number with the given digits after the point.
std::string Fixed(double value, int digits);

// "median / p99 / mean / max" of samples, each with the given digits; "-"
// when there are none.
std::string SampleSpread(const std::vector<double>& samples, int digits);

namespace benchmark {
class BenchmarkReporter;
}

// Runs the registered benchmarks (argv as for Google Benchmark, plus
// "--markdown=FILE") through reporter (the console one when null) and then
// appends the text render() gives to FILE, or prints it when no file is named.
int RunBenchmarksAndReport(int argc, char** argv, std::string (*render)(),
                           benchmark::BenchmarkReporter* reporter = nullptr);

// Resident set size of this process now (VmRSS) and its peak so far
// (VmHWM), in bytes.
std::size_t RssNowBytes();
std::size_t PeakRssBytes();

// Runs this benchmark binary again in a process of its own with args (each
// quoted for the shell) and gives what it printed. False when it could not
// be started or did not exit with 0.
bool RunSelf(const std::vector<std::string>& args, std::string* output);

#endif  // BESEDKA_BENCH_BENCH_REPORT_H_
