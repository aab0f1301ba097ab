// The scores behind an answer: the same computation CKnowledgeBase::Answer
// makes, done on a const engine so that it can be shown before the engine
// answers (and moves on).
#ifndef BESEDKA_TOOLS_KB_KB_EXPLAIN_H_
#define BESEDKA_TOOLS_KB_KB_EXPLAIN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/knowledge_base.h"

// One record that a word of the remark hit in its keys.
struct RecordScore {
  int index = 0;               // 0-based, in file order
  long long contextScore = 0;  // points from the two newest history remarks
  long long score = 0;         // final score (0 when the keys added nothing)
  int keyWords = 0;            // key words counted after the last stop word
  int wordValue = 0;           // points per key word: 10, or 9 after shorter keys matched
  bool stopped = false;        // a stop word cancelled the points before it
};

struct Explanation {
  std::vector<RecordScore> records;
  int filteredOut = 0;         // such records skipped by the obscene-language filter
  long long lengthMark = -1;   // shortest keys text that matched, -1 for none
  int chosen = -1;
  long long best = 0;
  int lostTie = -1;            // the last earlier record that had the best score too
  std::string answer;          // what Answer returns for the remark
};

// Explains answers of one engine. It looks up the words of the remark in the
// engine's own word index over the keys of the loaded records (which never
// change until the next load), so that each explanation looks only at the
// records a word of the remark can hit; a record no word hits scores 0 and
// leaves the length mark alone, so skipping it changes nothing. Build a new
// one after every Load. kb must outlive it.
class CAnswerExplainer {
 public:
  explicit CAnswerExplainer(const CKnowledgeBase& kb);
  CAnswerExplainer(const CAnswerExplainer&) = delete;
  CAnswerExplainer& operator=(const CAnswerExplainer&) = delete;

  // What kb.Answer(remark) would do now; kb is not changed. With
  // emptyHistory the remark is explained as the first of a conversation
  // (no context points), whatever kb's history holds.
  Explanation Explain(const std::string& remark, bool emptyHistory = false) const;

  // Records scored by all Explain calls so far: the work they did.
  std::uint64_t RecordsScored() const { return m_recordsScored; }

 private:
  bool PassesFilter(std::uint32_t index) const;

  const CKnowledgeBase& m_kb;
  // Whether each record passes the filter: 0 not yet known, 1 passes, 2 is
  // skipped. Rotating the answers keeps the same variants, so once known
  // this never changes.
  mutable std::vector<std::uint8_t> m_passesFilter;
  mutable std::uint64_t m_recordsScored = 0;
};

// One explanation without keeping the index.
Explanation ExplainAnswer(const CKnowledgeBase& kb, const std::string& remark);

// The explanation as UTF-8 lines. recordLines[i], when given and non-zero,
// is the source line where record i begins.
std::vector<std::string> FormatExplanation(const Explanation& e,
                                           const std::vector<int>& recordLines = {});

#endif  // BESEDKA_TOOLS_KB_KB_EXPLAIN_H_
