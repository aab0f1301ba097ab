/*
 * Turns a replayed log into draft knowledge base records for the remarks that got no answer, or
 * only one from a record marked as fallback. The marks come from comments in the source text; they
 * steer a collector, called for each replayed remark, which hands the remark to a grouper either
 * for grouping or just for counting its words. Words are handled as numbers throughout, and
 * remarks, their words and the per-word counts are all tied together by those numbers and by
 * indices. Grouping reads the finished counts, so it runs once the replay is over, and the drafts
 * are then written as source text.
 */
#include "tools/kb/kb_suggest.h"

#include <algorithm>
#include <ostream>
#include <queue>
#include <utility>

#include "engine/cp1251.h"
#include "engine/text.h"
#include "tools/kb/kb_overlaps.h"
#include "tools/kb/kb_source.h"

namespace {

// Words too common in any remark to tell one topic from another: grouping
// by them would put unrelated remarks together. The engine has no list of
// its own (the only stop words are each record's), so this is the one.
constexpr const char* kStopWords[] = {
    "а",     "без",  "бы",    "был",   "была",  "были",  "было", "будет", "в",    "вам",
    "вас",   "во",   "вот",   "все",   "всё",   "вы",    "да",   "для",   "до",   "его",
    "ее",    "её",   "ей",    "ему",   "если",  "есть",  "еще",  "ещё",   "же",   "за",
    "здесь", "и",    "из",    "или",   "им",    "их",    "к",    "как",   "ко",   "когда",
    "кто",   "ли",   "меня",  "мне",   "мой",   "мы",    "на",   "над",   "нам",  "не",
    "нет",   "ни",   "но",    "ну",    "о",     "об",    "он",   "она",   "они",  "оно",
    "от",    "очень", "по",   "под",   "при",   "с",     "со",   "так",   "там",  "тебе",
    "тебя",  "то",   "только", "ты",   "тут",   "у",     "уж",   "уже",   "чем",  "что",
    "чтобы", "эта",  "это",   "этот",  "я",     "какой", "какая", "какое", "какие", "такой",
    "такая", "такое", "такие", "сейчас", "тоже", "теперь", "моя",   "твой", "твоя",
};

// A word joins a group's keys besides its first when at least this share
// of the group's remarks (and two of them) hold it: words that come with
// the topic, not with one remark.
constexpr std::uint32_t kKeyShareDivisor = 4;

// A word with no letter or digit (a smiley, a lone bracket) says nothing
// of what a remark is about.
bool HasLetterOrDigit(std::string_view word) {
  // Words are Windows-1251 bytes: the main Russian alphabet lies from 0xC0 up, while 0xB8, the
  // small yo, stands apart and needs its own test. Latin letters count in lower case only.
  for (unsigned char b : word) {
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || b >= 0xC0 || b == 0xB8) return true;
  }
  return false;
}

// The mark must be a whole word: "# fallback: general talk" and "#fallback" match, "# fallbacks"
// does not.
bool IsFallbackComment(std::string_view line) {
  if (line.empty() || line[0] != '#') return false;
  line.remove_prefix(1);
  while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
  constexpr std::string_view kMark = "fallback";
  if (line.substr(0, kMark.size()) != kMark) return false;
  if (line.size() == kMark.size()) return true;
  const char next = line[kMark.size()];
  return next == ' ' || next == '\t' || next == ':';
}

// Has to agree with the lines ParseKbSource skips. A "#" after leading blanks does not make a
// comment there, so it counts as a section line here too.
bool IsSectionLine(std::string_view line) {
  return line.find_first_not_of(" \t") != std::string_view::npos && line[0] != '#';
}

// Escaping turns a line break inside a remark into \x0A, which keeps the remark on its one "#"
// line.
std::string Comment(std::string_view win) { return EscapeSectionText(win); }

}  // namespace

// Reads keys and answeredHolding side by side, so both must have the same length and order. Keys
// found in no answered remark are skipped; if that leaves none, the result is empty and the caller
// writes no line.
std::string Contested(const RemarkGroup& group) {
  std::string out;
  for (std::size_t k = 0; k < group.keys.size(); ++k) {
    if (group.answeredHolding[k] == 0) continue;
    if (!out.empty()) out += ", ";
    out += EscapeSectionText(group.keys[k]) + " " + std::to_string(group.answeredHolding[k]);
  }
  return out;
}

// Seven digits at most keep the sum below ten million, so it cannot overflow before the range
// check. Leading zeros count towards the seven. On failure *value is left as it was.
bool ParseMinRemarks(std::string_view text, std::size_t* value) {
  if (text.empty() || text.size() > 7) return false;
  std::size_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::size_t>(c - '0');
  }
  if (v < 1 || v > kMaxMinRemarks) return false;
  *value = v;
  return true;
}

// A mark stays pending over blank lines and other comments until the next section line, whose
// record it marks. The result reaches only to the last marked record, so it may be shorter than
// the record list, and readers must take an index past its end as unmarked.
std::vector<bool> FallbackRecords(std::string_view source, const std::vector<int>& recordLines) {
  std::vector<bool> marks;
  bool pending = false;
  int lineNumber = 0;
  for (std::size_t start = 0; start < source.size();) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(start, end - start);
    // Without this, "# fallback" in a file with CRLF line ends would fail the test of the
    // character after the mark.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    ++lineNumber;
    if (IsFallbackComment(line)) {
      pending = true;
    } else if (pending && IsSectionLine(line)) {
      pending = false;
      // The record this line belongs to: the last one begun at or before it.
      std::size_t record = 0;
      for (auto it = std::upper_bound(recordLines.begin(), recordLines.end(), lineNumber);
           it != recordLines.begin();) {
        --it;
        if (*it > 0) {
          record = static_cast<std::size_t>(it - recordLines.begin());
          break;
        }
      }
      if (marks.size() <= record) marks.resize(record + 1, false);
      marks[record] = true;
    }
  }
  return marks;
}

// Excluded words are numbered like the rest, so they use up part of kMaxWordsKnown. The login is
// split as a remark is, since its words would turn up singly in remarks.
CRemarkGrouper::CRemarkGrouper(std::string_view login, const std::vector<std::string>& excluded) {
  auto exclude = [this](std::string_view w) {
    const std::uint32_t n = WordNumber(w);
    if (m_excluded.size() <= n) m_excluded.resize(n + 1, false);
    m_excluded[n] = true;
  };
  for (const char* w : kStopWords) exclude(Win(w));
  for (const std::string& w : SplitWords(login)) exclude(w);
  for (const std::string& w : excluded) exclude(w);
}

// Once the table is full, known words are still found and only new ones get kNone. The word is
// stored first and numbered by its stored copy, because the caller's view may point into a
// temporary.
std::uint32_t CRemarkGrouper::WordNumber(std::string_view word) {
  const std::uint32_t n = m_numbers.Find(word);
  if (n != CWordNumbers::kNone) return n;
  if (m_texts.size() >= kMaxWordsKnown) {
    m_wordsFull = true;
    return CWordNumbers::kNone;
  }
  m_texts.emplace_back(word);
  return m_numbers.Number(m_texts.back());
}

// Gives the first kWordsPerRemark distinct usable words in the order they stand. Group relies on
// their being distinct: that is what makes its counts per word counts of remarks.
std::vector<std::uint32_t> CRemarkGrouper::GroupingWords(std::string_view remark) {
  std::vector<std::uint32_t> words;
  for (const std::string& w : SplitWords(remark)) {
    // A word with a bar can never be a key: the bar would cut it in two.
    if (w.find('|') != std::string::npos || !HasLetterOrDigit(w)) continue;
    const std::uint32_t n = WordNumber(w);
    // kNone needs its own test: it would otherwise pass for a word beyond the end of m_excluded
    // and be kept.
    if (n == CWordNumbers::kNone || (n < m_excluded.size() && m_excluded[n])) continue;
    if (std::find(words.begin(), words.end(), n) != words.end()) continue;
    words.push_back(n);
    if (words.size() == kWordsPerRemark) break;
  }
  return words;
}

void CRemarkGrouper::AddAnswered(std::string_view remark) {
  for (std::uint32_t n : GroupingWords(remark)) {
    // Growing to the number of all words known makes room for n and saves a resize for each new
    // word.
    if (m_answeredHolding.size() <= n) m_answeredHolding.resize(m_texts.size(), 0);
    ++m_answeredHolding[n];
  }
}

// Returns whether the remark was stored. The words of remark r are m_words from m_wordStart[r] up
// to m_wordStart[r + 1]: remarks of 3 and 2 words give the starts 0, 3, 5. A remark without usable
// words is counted in m_noWords even when the store is full.
bool CRemarkGrouper::Add(std::uint64_t line, std::string_view remark, int fallback) {
  const std::vector<std::uint32_t> words = GroupingWords(remark);
  if (words.empty()) {
    ++m_noWords;
    return false;
  }
  if (m_remarks.size() >= kMaxRemarksGrouped) {
    ++m_beyond;
    return false;
  }
  SuggestRemark r;
  r.line = line;
  // The cut affects only the text shown; the grouping words were taken from the whole remark.
  r.cut = remark.size() > kRemarkBytesKept;
  r.text = remark.substr(0, kRemarkBytesKept);
  r.fallback = fallback;
  m_remarks.push_back(std::move(r));
  m_words.insert(m_words.end(), words.begin(), words.end());
  m_wordStart.push_back(static_cast<std::uint32_t>(m_words.size()));
  return true;
}

// Works greedily: the word held by most ungrouped remarks takes all of them as its group, their
// words are uncounted, and the search goes on with the counts that remain. A remark thus joins at
// most one group. Members are only read, so it can be called again with another minimum.
Grouping CRemarkGrouper::Group(std::size_t minRemarks) const {
  minRemarks = std::max<std::size_t>(1, minRemarks);
  const std::vector<std::string_view>& texts = m_numbers.Words();
  const std::size_t wordCount = texts.size();
  const std::size_t remarkCount = m_remarks.size();

  // The remarks holding each word, in log order.
  std::vector<std::uint32_t> live(wordCount, 0);
  // From here on live[w] is the number of ungrouped remarks that hold w.
  for (std::uint32_t w : m_words) ++live[w];
  std::vector<std::uint32_t> start(wordCount + 1, 0);
  // Running sums give each word its slice of holders: live of 2, 0, 3 makes start 0, 2, 2, 5, so
  // the third word owns places 2 to 4.
  for (std::size_t w = 0; w < wordCount; ++w) start[w + 1] = start[w] + live[w];
  std::vector<std::uint32_t> holders(m_words.size());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t r = 0; r < remarkCount; ++r) {
      for (std::uint32_t i = m_wordStart[r]; i < m_wordStart[r + 1]; ++i) holders[fill[m_words[i]]++] = r;
    }
  }

  // Most remarks first, then the word first in byte order. An entry whose
  // count has fallen since it was pushed is pushed again with its count.
  using Entry = std::pair<std::uint32_t, std::uint32_t>;  // count, word
  // The queue puts its greatest entry on top, so this tells whether a comes out after b. The tie
  // on text makes the result independent of the order words were numbered in.
  auto later = [&texts](const Entry& a, const Entry& b) {
    if (a.first != b.first) return a.first < b.first;
    return texts[a.second] > texts[b.second];
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> heap(later);
  for (std::uint32_t w = 0; w < wordCount; ++w) {
    if (live[w] >= minRemarks) heap.push({live[w], w});
  }

  Grouping out;
  std::vector<bool> grouped(remarkCount, false);
  std::vector<std::uint32_t> together(wordCount, 0);  // per word, within one group
  std::vector<std::uint32_t> touched;
  while (!heap.empty()) {
    const auto [count, word] = heap.top();
    heap.pop();
    // Counts only fall, so an old entry can come out too early but not too late. A word pushed
    // with 9 that has lost 4 remarks to other groups goes back as 5, or is dropped if the minimum
    // is above 5.
    if (count != live[word]) {
      if (live[word] >= minRemarks) heap.push({live[word], word});
      continue;
    }
    RemarkGroup group;
    group.remarkCount = count;
    // Groups past kGroupsKept are still formed, so that the totals and the later counts stay
    // right, but their remarks and keys are not recorded.
    const bool kept = out.groups.size() < kGroupsKept;
    for (std::uint32_t h = start[word]; h < start[word + 1]; ++h) {
      const std::uint32_t r = holders[h];
      if (grouped[r]) continue;
      grouped[r] = true;
      if (kept && group.remarks.size() < kRemarksPerGroupKept) group.remarks.push_back(r);
      for (std::uint32_t i = m_wordStart[r]; i < m_wordStart[r + 1]; ++i) {
        const std::uint32_t w = m_words[i];
        // This covers the group's own word too, whose count ends at 0, so it cannot lead a second
        // group.
        --live[w];
        // touched lists the words whose count has left zero, so that the reset after the group
        // need not run over the whole table.
        if (kept && together[w]++ == 0) touched.push_back(w);
      }
    }
    ++out.groupCount;
    out.grouped += count;
    if (!kept) continue;
    std::vector<std::uint32_t> keys;
    for (std::uint32_t w : touched) {
      // In a group of 10, a word in 3 remarks passes, as 3 * 4 >= 10, and one in 2 does not; in a
      // group of 8, 2 are enough.
      if (w != word && together[w] >= 2 && together[w] * kKeyShareDivisor >= count) keys.push_back(w);
    }
    std::sort(keys.begin(), keys.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (together[a] != together[b]) return together[a] > together[b];
      return texts[a] < texts[b];
    });
    // The group's word goes in after the sort and before the cut, so it stays first and is not
    // lost to the limit.
    keys.insert(keys.begin(), word);
    if (keys.size() > kKeysPerDraft) keys.resize(kKeysPerDraft);
    for (std::uint32_t w : keys) {
      group.keys.emplace_back(texts[w]);
      // The counts may end before the newest words, as the table grows only when an answered
      // remark is added.
      group.answeredHolding.push_back(w < m_answeredHolding.size() ? m_answeredHolding[w] : 0);
    }
    for (std::uint32_t w : touched) together[w] = 0;
    touched.clear();
    out.groups.push_back(std::move(group));
  }
  out.ungrouped = remarkCount - out.grouped;
  return out;
}

CSuggestCollector::CSuggestCollector(const KbPlainFile& kb, std::vector<bool> fallbacks,
                                     std::string_view login)
    : m_fallbacks(std::move(fallbacks)) {
  // A fallback record's keys are words its author found too general for a
  // record of their own.
  std::vector<std::string> excluded;
  if (std::find(m_fallbacks.begin(), m_fallbacks.end(), true) != m_fallbacks.end()) {
    const CRecordLists lists = CRecordLists::FromPlain(kb.plain);
    for (std::size_t r = 0; r < m_fallbacks.size() && r < lists.RecordCount(); ++r) {
      if (!m_fallbacks[r]) continue;
      lists.ForEachItem(r, CRecordLists::kKeys, [&](std::string_view w) { excluded.emplace_back(w); });
    }
  }
  // Built here and not in the initializer list because the grouper needs the finished list of
  // excluded words.
  m_grouper = std::make_unique<CRemarkGrouper>(login, excluded);
}

// A negative chosen means that no record answered; otherwise it is the 0-based record. Remarks
// answered by ordinary records are not grouped, but their words are counted to show which draft
// keys would compete with them.
void CSuggestCollector::OnRemark(const ReplayedRemark& r) {
  if (r.chosen < 0) {
    ++m_notAnswered;
    m_grouper->Add(r.line, r.remark);
  } else if (static_cast<std::size_t>(r.chosen) < m_fallbacks.size() && m_fallbacks[r.chosen]) {
    ++m_byFallback;
    m_grouper->Add(r.line, r.remark, r.chosen);
  } else {
    m_grouper->AddAnswered(r.remark);
  }
}

// grouping must come from this collector's grouper, as its remark numbers index Remarks(). Apart
// from the "#" lines, each draft is a keys line and an empty answers line in the source form.
void WriteSuggestions(const CSuggestCollector& collector, const Grouping& grouping,
                      std::size_t minRemarks, std::ostream& out) {
  const CRemarkGrouper& grouper = collector.Grouper();
  std::string text;
  text += "# Draft records made by besedka-kb suggest. Fill in each answers line\n";
  text += "# (or drop the draft) before adding it to the knowledge base.\n";
  text += "# remarks not answered: " + std::to_string(collector.NotAnswered()) +
          "; answered only by a fallback record: " + std::to_string(collector.ByFallback()) + "\n";
  text += "# groups of at least " + std::to_string(minRemarks) + " remarks: " +
          std::to_string(grouping.groupCount) + ", holding " + std::to_string(grouping.grouped) +
          " remarks; left in smaller groups: " + std::to_string(grouping.ungrouped) +
          "; with no word to group by: " + std::to_string(grouper.NoWords()) + "\n";
  if (grouper.Beyond() > 0) {
    text += "# not grouped, past the first " + std::to_string(kMaxRemarksGrouped) +
            " remarks: " + std::to_string(grouper.Beyond()) + "\n";
  }
  if (grouper.WordsFull()) {
    text += "# the log holds more than " + std::to_string(kMaxWordsKnown) +
            " distinct words: the words met after them were left out\n";
  }
  const std::vector<SuggestRemark>& remarks = grouper.Remarks();
  for (std::size_t g = 0; g < grouping.groups.size(); ++g) {
    const RemarkGroup& group = grouping.groups[g];
    text += "\n# draft " + std::to_string(g + 1) + ": " + std::to_string(group.remarkCount) +
            " remarks\n";
    for (std::uint32_t r : group.remarks) {
      const SuggestRemark& remark = remarks[r];
      text += "#   line " + std::to_string(remark.line);
      if (remark.fallback >= 0) text += " (fallback record " + std::to_string(remark.fallback + 1) + ")";
      text += ": " + Comment(remark.text) + (remark.cut ? "..." : "") + "\n";
    }
    if (group.remarkCount > group.remarks.size()) {
      text += "#   ... and " + std::to_string(group.remarkCount - group.remarks.size()) + " more\n";
    }
    const std::string contested = Contested(group);
    if (!contested.empty()) text += "#   also in remarks answered now: " + contested + "\n";
    text += "keys: ";
    // The bar separates keys, which is safe to join with because GroupingWords lets no word
    // containing one through.
    for (std::size_t k = 0; k < group.keys.size(); ++k) {
      if (k > 0) text += '|';
      text += EscapeSectionText(group.keys[k]);
    }
    text += "\nanswers:\n";
  }
  if (grouping.groupCount > grouping.groups.size()) {
    text += "\n# ... and " + std::to_string(grouping.groupCount - grouping.groups.size()) +
            " more groups\n";
  }
  out << text;
}

// A .zn file has no comments to carry marks, so it succeeds with none. For a source, kb must come
// from the same text, since marks are matched to records by line number. If reading fails, *marks
// is left empty.
bool ReadFallbackRecords(const std::string& path, const KbPlainFile& kb, std::vector<bool>* marks,
                         std::string* error) {
  marks->clear();
  if (IsZnPath(path)) return true;
  std::string source;
  if (!ReadFileBytes(path, &source, error)) return false;
  *marks = FallbackRecords(source, RecordLines(kb));
  return true;
}

void RunSuggest(const KbPlainFile& kb, std::vector<bool> fallbacks, std::istream& log,
                SuggestOptions options, std::ostream& out) {
  CSuggestCollector collector(kb, std::move(fallbacks), options.replay.settings.login);
  // options is a copy, so the caller's settings do not change. The listener points at the local
  // collector, which outlives the replay call.
  options.replay.listener = &collector;
  options.replay.textReport = false;
  options.replay.progressName = "suggest";
  RunReplay(kb, log, options.replay, out);
  WriteSuggestions(collector, collector.Grouper().Group(options.minRemarks), options.minRemarks, out);
}
