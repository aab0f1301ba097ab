// besedka-kb suggest: draft records for the remarks of a chat log that a
// knowledge base leaves unanswered, or answers only with a record its
// author marks as a fallback, grouped by the words they share.
//
// A fallback record is one whose source holds a comment line "# fallback"
// (the word may be followed by a colon or a blank and any text) before one of its
// sections: the record the next section line belongs to is marked. The
// mark is a comment, so the .zn file and the bot are unchanged by it; a
// .zn file has no comments and so no fallback records.
#ifndef BESEDKA_TOOLS_KB_KB_SUGGEST_H_
#define BESEDKA_TOOLS_KB_KB_SUGGEST_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kb/kb_file.h"
#include "tools/kb/kb_replay.h"
#include "tools/kb/kb_words.h"

// Remarks kept for grouping, and the distinct words known; further
// remarks are counted and left out, and a word met once the table is full
// counts for nothing. Each kept remark holds at most kRemarkBytesKept of
// its text and kWordsPerRemark word numbers, so a huge or hostile log
// costs some 200 MB at the very most (a day of a busy channel: a few MB).
inline constexpr std::size_t kMaxRemarksGrouped = 200000;
inline constexpr std::size_t kRemarkBytesKept = 300;
inline constexpr std::size_t kWordsPerRemark = 30;
inline constexpr std::size_t kMaxWordsKnown = 1000000;
// Groups whose remarks and keys are kept (the count of all stays exact),
// the remarks kept per group, and the most key words of a draft.
inline constexpr std::size_t kGroupsKept = 500;
inline constexpr std::size_t kRemarksPerGroupKept = 20;
inline constexpr std::size_t kKeysPerDraft = 8;

// The largest --min: a group can never hold more remarks than are kept.
inline constexpr std::size_t kMaxMinRemarks = kMaxRemarksGrouped;

// --min's value: a decimal number from 1 to kMaxMinRemarks.
bool ParseMinRemarks(std::string_view text, std::size_t* value);

// Which records of a source text carry the fallback mark, by index;
// recordLines[i] is the line where record i begins (0: none). Empty marks
// for a text with no mark.
std::vector<bool> FallbackRecords(std::string_view sourceUtf8, const std::vector<int>& recordLines);

// One kept remark.
struct SuggestRemark {
  std::uint64_t line = 0;   // in the log
  std::string text;         // Windows-1251, its first kRemarkBytesKept bytes
  bool cut = false;         // the text was longer
  int fallback = -1;        // the fallback record that answered it, -1 none
};

// Remarks grouped under the word most of them share.
struct RemarkGroup {
  std::vector<std::string> keys;        // Windows-1251; keys[0] is in every remark
  // Per key, the remarks answered now that hold it: the draft would
  // compete for them.
  std::vector<std::uint64_t> answeredHolding;
  std::uint64_t remarkCount = 0;        // exact
  std::vector<std::uint32_t> remarks;   // the first kept, in log order (CRemarkGrouper::Remarks)
};

struct Grouping {
  std::vector<RemarkGroup> groups;  // the first kGroupsKept, most remarks first
  std::uint64_t groupCount = 0;     // every group of at least the minimum
  std::uint64_t grouped = 0;        // remarks in those groups
  std::uint64_t ungrouped = 0;      // kept remarks left in smaller groups
};

// The keys of a group that remarks answered now hold, with how many, as
// UTF-8 "word 2, word 1"; "" when none.
std::string Contested(const RemarkGroup& group);

// Collects remarks and groups them. Each remark counts once per distinct
// word it holds, leaving out stop words, the words of the bot's login (a
// remark addressed by name holds it) and the given words. Grouping is the
// greedy cover: the word held by the most remarks not yet grouped makes the
// next group of all of those remarks (ties to the word first in byte
// order), until no word is held by the minimum; kept up to date by a count
// per word and a heap, in O(W log W) for W words of all remarks.
// Deterministic: the same remarks in the same order give the same groups.
class CRemarkGrouper {
 public:
  // login and excluded words in Windows-1251.
  CRemarkGrouper(std::string_view login, const std::vector<std::string>& excluded);
  CRemarkGrouper(const CRemarkGrouper&) = delete;
  CRemarkGrouper& operator=(const CRemarkGrouper&) = delete;

  // Adds one remark; false when it holds no word to group by (or the
  // bound of kept remarks is reached) and is not kept.
  bool Add(std::uint64_t line, std::string_view remark, int fallback = -1);
  // Counts the words of a remark a record answers now, for
  // RemarkGroup::answeredHolding.
  void AddAnswered(std::string_view remark);

  // Groups of at least minRemarks (at least 1) remarks.
  Grouping Group(std::size_t minRemarks) const;

  const std::vector<SuggestRemark>& Remarks() const { return m_remarks; }
  std::uint64_t NoWords() const { return m_noWords; }   // remarks with no word to group by
  std::uint64_t Beyond() const { return m_beyond; }     // remarks past kMaxRemarksGrouped
  bool WordsFull() const { return m_wordsFull; }        // a word was met past kMaxWordsKnown

 private:
  // The number of a word, CWordNumbers::kNone for one met once the table
  // is full.
  std::uint32_t WordNumber(std::string_view word);
  // The distinct numbers of the words of a remark that can group it.
  std::vector<std::uint32_t> GroupingWords(std::string_view remark);

  std::deque<std::string> m_texts;  // the words' texts, which m_numbers views
  CWordNumbers m_numbers;
  std::vector<bool> m_excluded;     // by word number
  std::vector<SuggestRemark> m_remarks;
  std::vector<std::uint32_t> m_wordStart{0};  // by remark, and one past the last
  std::vector<std::uint32_t> m_words;         // distinct word numbers of each remark
  std::vector<std::uint64_t> m_answeredHolding;  // by word number
  std::uint64_t m_noWords = 0, m_beyond = 0;
  bool m_wordsFull = false;
};

// The remarks of a replay that suggest works on: those no record answered
// and those a fallback record answered, fed to a grouper that leaves out
// the fallback records' key words too.
class CSuggestCollector : public CReplayListener {
 public:
  CSuggestCollector(const KbPlainFile& kb, std::vector<bool> fallbacks, std::string_view login);

  void OnRemark(const ReplayedRemark& r) override;
  void OnEnd(const ReplayFindings&) override {}

  const CRemarkGrouper& Grouper() const { return *m_grouper; }
  std::uint64_t NotAnswered() const { return m_notAnswered; }
  std::uint64_t ByFallback() const { return m_byFallback; }

 private:
  std::vector<bool> m_fallbacks;
  std::unique_ptr<CRemarkGrouper> m_grouper;
  std::uint64_t m_notAnswered = 0, m_byFallback = 0;
};

// The draft records of a grouping as source text (UTF-8): a comment with
// the counts, then per group its remarks as comments, a keys line and an
// empty answers line, most remarks first.
void WriteSuggestions(const CSuggestCollector& collector, const Grouping& grouping,
                      std::size_t minRemarks, std::ostream& out);

struct SuggestOptions {
  ReplayOptions replay;        // login, filter, progress; listener and text report are set here
  std::size_t minRemarks = 2;  // remarks a group needs
};

// The fallback marks of the knowledge base at path, read from kb: for a
// source file, FallbackRecords of its text; none for a .zn file. False
// with *error naming the file when it cannot be read again.
bool ReadFallbackRecords(const std::string& path, const KbPlainFile& kb, std::vector<bool>* marks,
                         std::string* error);

// Replays log against kb, whose fallback records are marked in fallbacks,
// and writes the draft records to out.
void RunSuggest(const KbPlainFile& kb, std::vector<bool> fallbacks, std::istream& log,
                SuggestOptions options, std::ostream& out);

#endif  // BESEDKA_TOOLS_KB_KB_SUGGEST_H_
