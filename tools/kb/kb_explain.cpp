/*
 * Works out which record the engine would choose for a remark, and why, then puts the result into
 * lines of text. Explain takes candidates from the engine's word index, scores them in turn
 * against the recent history and the remark, and keeps the best one together with the figures
 * behind it. FormatExplanation only renders that result. Explain is const yet fills a mutable
 * filter cache and a counter, so calls on one explainer must not overlap between threads.
 */
#include "tools/kb/kb_explain.h"

#include <algorithm>
#include <string_view>

#include "engine/answer_rules.h"
#include "engine/text.h"

namespace {

constexpr int kContextDepth = 2;

// The answer the chosen record would give now, without rotating it.
std::string PredictVariant(std::string answers, bool filter) {
  // NextVariant and NextCleanVariant move the list on as they read it; taking answers by value
  // keeps that change in the copy.
  return filter ? NextCleanVariant(answers) : NextVariant(answers);
}

std::string RecordName(int index, const std::vector<int>& lines) {
  std::string name = "record " + std::to_string(index + 1);
  if (static_cast<std::size_t>(index) < lines.size() && lines[index] > 0) {
    name += " (line " + std::to_string(lines[index]) + ")";
  }
  return name;
}

}  // namespace

CAnswerExplainer::CAnswerExplainer(const CKnowledgeBase& kb) : m_kb(kb) {
  const std::uint32_t count =
      static_cast<std::uint32_t>(std::min<std::size_t>(kb.RecordCount(), kb.Records().size()));
  m_passesFilter.assign(count, 0);
}

bool CAnswerExplainer::PassesFilter(std::uint32_t index) const {
  std::uint8_t& known = m_passesFilter[index];
  // Both verdicts are non-zero, so a record that fails is remembered as 2 and is not tested again.
  if (known == 0) known = PassesAbuseFilter(m_kb.Records()[index].answers) ? 1 : 2;
  return known == 1;
}

Explanation CAnswerExplainer::Explain(const std::string& remark, bool emptyHistory) const {
  Explanation e;
  const std::vector<std::string> words = SplitWords(remark);
  // The records shown are those whose keys hold the first item of a word
  // of the remark (a word may hold bars): every record a word hits, and
  // those only a stop word stopped. For words without bars these are
  // exactly the index's candidates; a word with bars adds its first item and
  // the rest are sifted out.
  std::vector<std::string> lookups = words;
  std::vector<std::string> firstItems;
  for (const std::string& w : words) {
    // For the word "a|b" this keeps "a", while lookups still holds the whole word.
    if (w.find('|') != std::string::npos) firstItems.push_back(w.substr(0, w.find('|')));
  }
  for (const std::string& item : firstItems) {
    // The index finds the records with an empty item through a word of bars.
    lookups.push_back(item.empty() ? "|" : item);
  }
  std::vector<std::uint32_t> candidates;
  m_kb.Index().Candidates(lookups, candidates);
  if (!firstItems.empty()) {
    // Words without bars join the list before the sifting; without them, records found only
    // through such words would be erased.
    for (const std::string& w : words) {
      if (w.find('|') == std::string::npos) firstItems.push_back(w);
    }
    // Indexes past the cache are kept here without looking at their record; the scoring loop stops
    // at them.
    std::erase_if(candidates, [&](std::uint32_t i) {
      return i < m_passesFilter.size() &&
             std::none_of(firstItems.begin(), firstItems.end(),
                          [&](const std::string& item) { return HasWord(m_kb.Records()[i].keys, item); });
    });
  }

  std::vector<std::vector<std::string>> context;
  if (!emptyHistory) {
    // With a depth of 2, k takes the values 8 and 9, the newest end of the ten history entries.
    for (int k = 10 - kContextDepth; k < 10; ++k) context.push_back(SplitWords(m_kb.History()[k]));
  }
  const CKbRecords& records = m_kb.Records();
  for (std::uint32_t i : candidates) {
    // Leaving the loop here, and giving ties to the later record below, both count on candidates
    // being in ascending order.
    if (i >= m_passesFilter.size()) break;
    const KbRecordRef r = records[i];
    // A filtered record is dropped before scoring, so it cannot affect the length mark that later
    // records are scored against.
    if (m_kb.FilterAbuse() && !PassesFilter(i)) {
      ++e.filteredOut;
      continue;
    }
    ++m_recordsScored;
    long long score = 0;
    // A throwaway mark, fresh for each record: context matches must not move e.lengthMark, which
    // is carried from record to record.
    long long zeroMark = 0;
    for (const auto& c : context) ScoreWords(&score, &zeroMark, c, r.context, kContextStopList);
    const long long contextScore = score;
    const WordPassResult main = ScoreWords(&score, &e.lengthMark, words, r.keys, r.stopWords);
    // Context alone cannot get a record chosen. With 20 context points and nothing from the keys,
    // score still equals contextScore and drops to 0.
    if (score == contextScore) score = 0;
    if (main.keyHits > 0 || main.stopped) {
      e.records.push_back(RecordScore{static_cast<int>(i), contextScore, score, main.keyHits,
                                      static_cast<int>(main.lastHitPoints), main.stopped});
    }
    // With scores 30, 30 and 40 for records 4, 9 and 12, record 4 is chosen first, record 9
    // replaces it and sets lostTie to 4, then record 12 wins outright and lostTie returns to -1.
    if (score != 0 && score >= e.best) {
      e.lostTie = score == e.best && e.chosen >= 0 ? e.chosen : -1;
      e.best = score;
      e.chosen = static_cast<int>(i);
    }
  }
  if (e.chosen >= 0) e.answer = PredictVariant(std::string(records[e.chosen].answers), m_kb.FilterAbuse());
  return e;
}

// Sets up a filter cache for the whole base on each call; for many remarks, keep one
// CAnswerExplainer instead.
Explanation ExplainAnswer(const CKnowledgeBase& kb, const std::string& remark) {
  return CAnswerExplainer(kb).Explain(remark);
}

std::vector<std::string> FormatExplanation(const Explanation& e, const std::vector<int>& lines) {
  std::vector<std::string> out;
  for (const RecordScore& r : e.records) {
    std::string s = RecordName(r.index, lines) + ": ";
    // Three key words at 9 points print as "keys 27 (3 x 9)"; with no key words the bracket is
    // left out.
    const long long keys = r.keyWords * static_cast<long long>(r.wordValue);
    s += "keys " + std::to_string(keys);
    if (r.keyWords > 0) s += " (" + std::to_string(r.keyWords) + " x " + std::to_string(r.wordValue) + ")";
    if (r.contextScore > 0) s += ", context " + std::to_string(r.contextScore);
    if (r.stopped) s += ", a stop word cancelled the points before it";
    s += ", score " + std::to_string(r.score);
    out.push_back(s);
  }
  if (e.filteredOut > 0) {
    out.push_back(std::to_string(e.filteredOut) +
                  " matching records skipped by the filter (every answer carries _ABUSE_)");
  }
  out.push_back("length mark " + std::to_string(e.lengthMark));
  if (e.chosen < 0) {
    out.push_back("no record chosen");
  } else if (e.lostTie >= 0) {
    out.push_back("chosen: " + RecordName(e.chosen, lines) + " with " + std::to_string(e.best) +
                  ", tied with record " + std::to_string(e.lostTie + 1) +
                  "; the later record wins a tie");
  } else {
    out.push_back("chosen: " + RecordName(e.chosen, lines) + " with the highest score " +
                  std::to_string(e.best));
  }
  return out;
}
