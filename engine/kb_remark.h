// What the word index's choice prepares of one remark before it looks at
// any record: CKbSplitTexts, the words of the last texts split (a remark is
// split again as the context of the next answers); CKbRemarkWords, the
// remark's distinct words with where each occurs; CKbContextWords, the words
// of the context pass after its last cancelling word, marked on their item
// numbers, with what a context can add at most. Each keeps its memory from
// remark to remark, so that an ordinary remark allocates almost nothing.
// Not thread-safe.
#ifndef BESEDKA_ENGINE_KB_REMARK_H_
#define BESEDKA_ENGINE_KB_REMARK_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/word_table.h"

class CKbItemTable;

// The words of the texts the last calls split. Each entry keeps its text
// lower-cased (the words depend on nothing else) and the call that last
// used it; a new text replaces the entry used longest ago, never one the
// current call uses.
class CKbSplitTexts {
 public:
  static constexpr std::size_t kKept = 4;  // more than one call splits

  // Starts a call: the words it takes stay valid until the next call.
  void NextCall() { ++m_calls; }
  // SplitWords(text), from the entries or split now.
  const std::vector<std::string>& WordsOf(std::string_view text);

 private:
  struct Entry {
    std::string lowered;
    std::vector<std::string> words;
    std::uint64_t lastUsed = 0;
  };
  std::array<Entry, kKept> m_entries;
  std::uint64_t m_calls = 0;
};

// The remark's distinct words (ids in the order they first come), with the
// positions of each, and which of them hold bars.
class CKbRemarkWords {
 public:
  // Takes the remark's words, which must outlive the use.
  void Prepare(const std::vector<std::string>& words);

  const std::vector<std::string>& Words() const { return *m_words; }
  const CWordTable& Table() const { return m_table; }
  std::uint32_t Distinct() const { return m_table.Size(); }
  // The distinct words with bars, by id, in the order they first come.
  std::span<const std::uint32_t> BarWords() const { return m_barWords; }
  // The last position of word id.
  std::uint32_t LastPosition(std::uint32_t id) const { return m_positions[m_positionsFirst[id + 1] - 1]; }
  // How many occurrences of word id come after position `after` (-1: all).
  long long CountAfter(std::uint32_t id, long long after) const {
    const auto begin = m_positions.begin() + m_positionsFirst[id];
    const auto end = m_positions.begin() + m_positionsFirst[id + 1];
    if (after < 0) return end - begin;
    return end - std::upper_bound(begin, end, static_cast<std::uint32_t>(after));
  }
  // Folded ItemBits of word id, to rule stop words out.
  std::uint32_t Bits(std::uint32_t id) const { return m_bits[id]; }

  // Calls fn(id) for every word with bars one of whose parts is item
  // (hash: its HashItem): a list can hold such a word only where it holds
  // its parts as items, so the others need no test. Words of bars alone
  // have no part: BarsOnlyWords.
  template <typename Fn>
  void ForBarWordsWithPart(std::string_view item, std::uint64_t hash, Fn&& fn) const {
    if (m_partTable.Size() == 0) return;
    const std::uint32_t part = m_partTable.Find(item, hash);
    if (part == CWordTable::kNone) return;
    for (std::uint32_t k = m_partFirst[part]; k < m_partFirst[part + 1]; ++k) fn(m_partWords[k]);
  }
  std::span<const std::uint32_t> BarsOnlyWords() const { return m_barsOnly; }

 private:
  // Lists every word with bars under its first part that is not empty.
  void ListParts();

  const std::vector<std::string>* m_words = nullptr;
  CWordTable m_table;
  std::vector<std::uint32_t> m_wordAt;  // per position: its word id
  std::vector<std::uint32_t> m_barWords;
  // Positions of each word, ascending: word id's from m_positionsFirst[id].
  std::vector<std::uint32_t> m_positionsFirst;
  std::vector<std::uint32_t> m_positions;
  std::vector<std::uint32_t> m_fill;
  std::vector<std::uint32_t> m_bits;
  // The first non-empty part of each word with bars, and per part the
  // words listed under it: m_partWords from m_partFirst[part].
  CWordTable m_partTable;
  std::vector<std::uint32_t> m_partOf;  // per entry of m_barWords: its part, or kNone
  std::vector<std::uint32_t> m_partFirst;
  std::vector<std::uint32_t> m_partWords;
  std::vector<std::uint32_t> m_barsOnly;
};

// The context pass: a cancelling word resets the points gathered before it,
// so only the words after the last one count, each occurrence once. Each
// word without bars is marked, with its count, on its item number.
class CKbContextWords {
 public:
  // Takes the context remarks (older first), splitting them through texts
  // while its entries can hold them all with the remark; interns their
  // words in items.
  void Prepare(std::span<const std::string> contextRemarks, CKbSplitTexts& texts, CKbItemTable& items);

  bool Any() const { return m_table.Size() != 0 || m_barTable.Size() != 0; }
  std::uint32_t Distinct() const { return m_table.Size(); }
  // The distinct words with bars: their texts and how often the context
  // says each; those of bars alone, and whether any has a part.
  std::string_view BarText(std::uint32_t id) const { return m_barTable.Text(id); }
  std::uint32_t BarCount(std::uint32_t id) const { return m_barTable.Count(id); }
  std::span<const std::uint32_t> BarsOnlyWords() const { return m_barsOnly; }
  bool AnyBarWordWithPart() const { return !m_barByPart.empty(); }
  // Calls fn(id) for every word with bars whose first non-empty part is the
  // word of item number item: a context can hold the word only where it
  // holds that part as an item.
  template <typename Fn>
  void ForBarWordsWithPart(std::uint32_t item, Fn&& fn) const {
    if (item >= m_barMarks.size() || m_barMarks[item].round != m_round) return;
    const BarMark& mark = m_barMarks[item];
    for (std::uint32_t k = mark.first; k < mark.first + mark.count; ++k) fn(m_barByPart[k].second);
  }
  // Folded ItemBits of context word id.
  std::uint64_t Bits(std::uint32_t id) const { return m_bits[id]; }
  // Whether item number id is a context word or the part of one with
  // bars: one bit per item, so that a record's many items are ruled out
  // without reading the marks.
  bool MayHold(std::uint32_t id) const {
    return id < m_presentBits.size() * 64 && ((m_presentBits[id >> 6] >> (id & 63)) & 1) != 0;
  }
  // How often the context says the word of item number id (0: never).
  std::uint32_t CountOfItem(std::uint32_t id) const { return MayHold(id) ? m_marks[id].count : 0; }
  // The most an item can bring: its word's count and the counts of the
  // words with bars under it (0: none).
  std::uint32_t WeightOfItem(std::uint32_t id) const { return MayHold(id) ? m_marks[id].weight : 0; }
  // The most context points a record whose distinct context items are
  // `items` can get: their weights and the words of bars alone.
  long long LimitOfItems(std::span<const std::uint32_t> items) const {
    long long sum = m_barsAlone;
    for (const std::uint32_t id : items) sum += WeightOfItem(id);
    return sum;
  }
  // The most context points a record with contextItems items (as in
  // CKbRecordFacts::Hot) can get: the largest of what one item can bring
  // (its word's count and those of the words with bars under it), and the
  // words of bars alone.
  long long Limit(std::uint8_t contextItems) const {
    if (contextItems == 0) return 0;
    if (contextItems == UINT8_MAX) return m_bound.back();
    return m_bound[contextItems < m_bound.size() ? contextItems : m_bound.size() - 1];
  }

 private:
  // count: the word's own; weight: with the words with bars under it.
  struct Mark {
    std::uint32_t round = 0;
    std::uint32_t count = 0;
    std::uint32_t weight = 0;
  };
  // Per item number: the round whose words with bars have it as their
  // part, and where in m_barByPart they are.
  struct BarMark {
    std::uint32_t round = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  void MarkWords(CKbItemTable& items);
  void MarkBarWords(CKbItemTable& items);
  // Merges m_weights by item, marks each item with its weight and works
  // out m_bound.
  void Bound(const CKbItemTable& items);

  CWordTable m_table;
  CWordTable m_barTable;
  std::vector<std::uint32_t> m_barsOnly;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_barByPart;  // (part's item number, word id)
  std::vector<BarMark> m_barMarks;
  std::vector<std::uint64_t> m_bits;
  std::vector<std::vector<std::string>> m_ownWords;  // texts the entries could not hold
  // Per item number of a context word or part: what it can bring, by
  // (item number, count).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> m_weights;
  std::vector<long long> m_bound;  // per number of items: Limit
  long long m_barsAlone = 0;        // the counts of the words of bars alone
  // Per item number: the round whose context holds it and how often.
  std::vector<Mark> m_marks;
  // One bit per item number of m_weights (MayHold), cleared item by item
  // at the next Prepare.
  std::vector<std::uint64_t> m_presentBits;
  std::vector<std::uint32_t> m_presentItems;
  std::uint32_t m_round = 0;
};

#endif  // BESEDKA_ENGINE_KB_REMARK_H_
