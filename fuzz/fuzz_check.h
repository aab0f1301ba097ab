// The fuzz targets' property check: a failed property aborts at once with
// its text, so libFuzzer saves the input and the replay test fails. Active
// in every build type (assert would vanish under NDEBUG).
#ifndef BESEDKA_FUZZ_FUZZ_CHECK_H_
#define BESEDKA_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

#endif  // BESEDKA_FUZZ_FUZZ_CHECK_H_
