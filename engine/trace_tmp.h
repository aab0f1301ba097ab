/*
 * Prints a label with elapsed seconds and resident memory to stderr when TRACE_TMP is set.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
inline void TraceTmp(const char* what) {
  if (std::getenv("TRACE_TMP") == nullptr) return;
  /* Starts at the first traced call, in whichever source file, not at program start. */
  static auto t0 = std::chrono::steady_clock::now();
  /* Without a readable status file, rss stays 0. */
  std::ifstream s("/proc/self/status"); std::string l; std::size_t rss = 0;
  while (std::getline(s, l)) if (l.rfind("VmRSS:", 0) == 0) rss = std::stoull(l.substr(6)) / 1024;
  std::fprintf(stderr, "%8.3f %6zu MB %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), rss, what);
}
