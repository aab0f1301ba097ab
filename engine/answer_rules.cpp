#include "engine/answer_rules.h"

#include <algorithm>
#include <cstddef>

#include "engine/text.h"

namespace {

std::size_t CountBars(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '|'));
}

}  // namespace

bool PassesAbuseFilter(std::string_view answers) {
  std::string copy(answers);
  const std::size_t bars = CountBars(copy);
  for (std::size_t n = 0; n < bars; ++n) {
    if (NextVariant(copy).find(kAbuseToken) == std::string::npos) return true;
  }
  return false;
}

std::string NextCleanVariant(std::string& answers) {
  // PassesAbuseFilter saw a clean variant within this many steps of the
  // same rotation.
  const std::size_t bars = CountBars(answers);
  std::string variant;
  for (std::size_t n = 0; n < bars; ++n) {
    variant = NextVariant(answers);
    if (variant.find(kAbuseToken) == std::string::npos) break;
  }
  return variant;
}
