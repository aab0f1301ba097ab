// The resident memory of a process as the kernel reports it in
// /proc/PID/status, for tests that hold memory to a bound. Header-only, so
// any test can use it without linking the test doubles.
#ifndef BESEDKA_TESTS_SUPPORT_PROCESS_MEMORY_H_
#define BESEDKA_TESTS_SUPPORT_PROCESS_MEMORY_H_

#include <fstream>
#include <string>

// VmRSS in KiB of process pid (0: this process); -1 where it cannot be read.
inline long RssKib(long pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return -1;
}

#endif  // BESEDKA_TESTS_SUPPORT_PROCESS_MEMORY_H_
