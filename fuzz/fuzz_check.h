// The fuzz targets' property check: a failed property aborts at once with
// its text, so libFuzzer saves the input and the replay test fails. Active
// in every build type (assert would vanish under NDEBUG).
#ifndef BESEDKA_FUZZ_FUZZ_CHECK_H_
#define BESEDKA_FUZZ_FUZZ_CHECK_H_

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

// Cuts a fuzz input into count fields at its first count - 1 line feeds;
// missing fields are empty, the last one takes the rest.
inline std::vector<std::string> Fields(std::string_view input, std::size_t count) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    const std::size_t nl = input.find('\n');
    if (nl == std::string_view::npos) break;
    fields.emplace_back(input.substr(0, nl));
    input.remove_prefix(nl + 1);
  }
  fields.emplace_back(input);
  fields.resize(count);
  return fields;
}

#endif  // BESEDKA_FUZZ_FUZZ_CHECK_H_
