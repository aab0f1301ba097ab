#include "engine/answer_rules.h"

#include <algorithm>
#include <cstddef>

#include "engine/text.h"

namespace {

std::size_t CountBars(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '|'));
}

}  // namespace

WordPassResult ScoreWords(long long* score, long long* lengthMark,
                          const std::vector<std::string>& words, std::string_view keys,
                          std::string_view stopWords) {
  WordPassResult pass;
  const long long keysLength = static_cast<long long>(keys.size());
  for (const std::string& word : words) {
    if (HasWord(stopWords, word)) {
      *score = 0;
      pass.stopped = true;
      pass.keyHits = 0;
    } else if (HasWord(keys, word)) {
      pass.lastHitPoints = KeyHitPoints(lengthMark, keysLength);
      *score += pass.lastHitPoints;
      ++pass.keyHits;
    }
  }
  return pass;
}

bool PassesAbuseFilter(std::string_view answers) {
  // A variant is always a piece of the text, so answers that hold no
  // obscene marker anywhere pass exactly when they hold a bar (without one
  // there is no variant to take): one search decides the common case.
  if (answers.find(kAbuseToken) == std::string_view::npos) return answers.find('|') != std::string_view::npos;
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
