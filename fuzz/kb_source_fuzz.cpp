// The knowledge-base source form. The input is taken two ways: as plain
// .zn bytes, where decompiling and compiling again must give back the very
// same bytes (and the sections must put them back together), and as source
// text, where whatever compiles must survive a second trip unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "tools/kb/kb_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string source = DecompileKb(input);
  std::string plain;
  std::string error;
  FUZZ_CHECK(CompileKb(source, &plain, &error));
  FUZZ_CHECK(plain == input);
  FUZZ_CHECK(PlainFromSections(SectionsFromPlain(input)) == input);

  std::string compiled;
  error.clear();
  if (CompileKb(input, &compiled, &error)) {
    std::string again;
    FUZZ_CHECK(CompileKb(DecompileKb(compiled), &again, &error));
    FUZZ_CHECK(again == compiled);
  } else {
    // Errors name a place: "LINE:COLUMN: message".
    FUZZ_CHECK(!error.empty() && error[0] >= '1' && error[0] <= '9');
  }
  (void)EscapeSectionText(input);
  return 0;
}
