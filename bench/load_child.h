// One load of a knowledge base in a fresh process, as a user starting a
// program meets it: the benchmark runs itself again with --load-child=PATH,
// the child loads once and prints what it measured, the parent reads it.
#ifndef BESEDKA_BENCH_LOAD_CHILD_H_
#define BESEDKA_BENCH_LOAD_CHILD_H_

#include <string>

// What one child measured.
struct ChildRun {
  double seconds = 0;
  double peakBytes = 0;
  double keptBytes = 0;
  double beforeBytes = 0;
};

// The child: one Load on a fresh engine. Prints "seconds peak-bytes
// kept-bytes before-bytes ok"; 0 when the load succeeded.
int LoadChild(const char* path);

// Runs this binary again on path and reads what the child printed; false
// when it failed or printed something else.
bool RunChild(const std::string& path, ChildRun* run);

#endif  // BESEDKA_BENCH_LOAD_CHILD_H_
