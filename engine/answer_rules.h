// The rules of answer selection that every scorer of a record shares: the
// points of a key hit with the length mark, the context pass's stop list,
// and the obscene-language filter's check and choice of variant. Used by the
// engine's plain scan and its index, and open to tools that explain a
// choice. Stateless; any thread.
#ifndef BESEDKA_ENGINE_ANSWER_RULES_H_
#define BESEDKA_ENGINE_ANSWER_RULES_H_

#include <string>
#include <string_view>
#include <vector>

// The stop list of the context pass: only this word cancels context points;
// no real remark says it.
inline constexpr std::string_view kContextStopList = "|asdfghjkl|";

// The marker of an obscene answer variant.
inline constexpr std::string_view kAbuseToken = "_ABUSE_";

// The most points one key hit is worth.
inline constexpr long long kMaxHitPoints = 10;

// The points every key hit of a record keysLength bytes of keys long is
// worth when the length mark before it is markBefore (-1 while none): 10
// when no key list has matched before or none shorter than its own, 9
// otherwise. The one statement of the rule; KeyHitPoints moves the mark.
inline long long HitPoints(long long markBefore, long long keysLength) {
  return markBefore == -1 || keysLength <= markBefore ? kMaxHitPoints : kMaxHitPoints - 1;
}

// The points of one key hit in a key list keysLength bytes long, moving the
// length mark on. The mark is the length of the shortest key list that has
// matched so far in one answer (-1 while none has): a hit is worth
// HitPoints, and a list no longer than the mark becomes it. A mark of 0
// (the context pass) makes every hit worth 1 and never changes. Every hit
// in the same list after the first is worth what the first was.
inline long long KeyHitPoints(long long* lengthMark, long long keysLength) {
  if (*lengthMark == 0) return 1;
  const long long points = HitPoints(*lengthMark, keysLength);
  if (points == kMaxHitPoints) *lengthMark = keysLength;
  return points;
}

// What one pass of words over a record's lists did, for tools that explain
// a score: the key hits since the last stop word, the points of the last
// hit, and whether a stop word set the score to 0.
struct WordPassResult {
  int keyHits = 0;
  long long lastHitPoints = 0;
  bool stopped = false;
};

// Adds the points of words against one key list and one stop list to
// *score: a word of the stop list sets the score to 0 (what came before it
// is lost), a word of the key list adds KeyHitPoints. The one scoring step
// of every scorer that reads a record's texts.
WordPassResult ScoreWords(long long* score, long long* lengthMark,
                          const std::vector<std::string>& words, std::string_view keys,
                          std::string_view stopWords);

// With the filter on: true when some variant of answers, taken in turn
// from a copy as many times as it has bars, is free of "_ABUSE_".
bool PassesAbuseFilter(std::string_view answers);

// The next variant of answers free of "_ABUSE_", rotating past the others,
// which stay in the rotation; for answers that pass the filter.
std::string NextCleanVariant(std::string& answers);

#endif  // BESEDKA_ENGINE_ANSWER_RULES_H_
