/*
 * Measures one knowledge-base load in its own process and carries the figures back to the parent
 * as one line of text, so LoadChild's printf and RunChild's sscanf must keep the same field order.
 */
#include "bench/load_child.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "bench/bench_report.h"
#include "engine/knowledge_base.h"

int LoadChild(const char* path) {
  const std::size_t before = RssNowBytes();
  CKnowledgeBase kb;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = static_cast<bool>(kb.Load(path));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kilobytes on Linux.
  const std::size_t peak = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
  std::printf("%.6f %zu %zu %zu %d\n", seconds, peak, RssNowBytes(), before, ok ? 1 : 0);
  return ok ? 0 : 1;
}

bool RunChild(const std::string& path, ChildRun* run) {
  std::string output;
  if (!RunSelf({"--load-child=" + path}, &output)) return false;
  int ok = 0;
  // Fields parsed before a mismatch stay in *run, so callers use it only on true.
  const int fields = std::sscanf(output.c_str(), "%lf %lf %lf %lf %d", &run->seconds, &run->peakBytes,
                                 &run->keptBytes, &run->beforeBytes, &ok);
  return fields == 5 && ok == 1;
}
