// CKbPostings: per key item, the records whose keys hold it, ascending (its
// posting list), and the breakers of each list (see bounded_choice.h), kept
// apart for the two filter settings, as the setting may change between
// remarks. Also the records with empty items, the only ones a word with an
// empty part between bars can hit. Keys never change after the build, so
// neither do the lists. Not thread-safe.
//
// With the filter on, a record that fails it is passed over before it is
// scored: it never moves the mark and is never chosen, so the breakers
// under the filter are worked out over the postings of passing records
// only. A record's filter result never changes (see kb_index.h).
#ifndef BESEDKA_ENGINE_KB_POSTINGS_H_
#define BESEDKA_ENGINE_KB_POSTINGS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/bounded_choice.h"
#include "engine/file_access.h"

class CKbItemTable;
class CKbRecordFacts;
class CKbRecords;

class CKbPostings {
 public:
  // Lays out the lists of ids 0, 1, ... anew, one after another, list id
  // counts[id] records long, the pages set up on parts threads; returns
  // the postings (not cleared), which the build then fills.
  std::span<std::uint32_t> Reset(std::span<const std::uint32_t> counts, unsigned parts);
  // Records whose keys hold two empty items in a row, and those that hold
  // an empty item, each ascending.
  void SetEmptyItems(std::vector<std::uint32_t> twoInARow, std::vector<std::uint32_t> any);

  // The postings of key item id.
  std::span<const std::uint32_t> Of(std::uint32_t id) const {
    return {m_postings.data() + m_spans[id].first, m_spans[id].count};
  }
  // Postings of one item, or an empty span when no record holds it.
  std::span<const std::uint32_t> OfItem(const CKbItemTable& items, std::string_view item) const;
  // The shortest list of records that must hold every item of word.
  std::span<const std::uint32_t> OfWord(const CKbItemTable& items, std::string_view word) const;

  // The breakers of key item id (text word) among its postings (those of
  // records that pass the filter only, when filtered), worked out on first
  // use: keys texts and stop words never change after a build. Valid until
  // the breakers of another item are worked out.
  std::span<const KeysBreaker> Breakers(const CKbRecords& records, CKbRecordFacts& facts, std::uint32_t id,
                                        std::string_view word, bool filtered);
  // Those of an id whose breakers are known.
  std::span<const KeysBreaker> KnownBreakers(std::uint32_t id, bool filtered) const;
  // Works out the breakers of every key item of kBreakersAtLoadFrom
  // records or more for both settings, on parts threads, so that no remark
  // pays for a common word's first use.
  void WorkOutAllBreakers(const CKbRecords& records, const CKbItemTable& items, const CKbRecordFacts& facts,
                          unsigned parts);

  // What the choice needs of a word with bars: records, ascending, among
  // which are all it hits (those that hold every part, an empty part as an
  // empty item), and its breakers among the records it truly hits (those
  // whose stop words hold it left out, and when filtered those that fail
  // the filter). Only the few records shorter than every hit before them
  // are read; the others are tested when they are scored.
  void BarWordTerm(const CKbRecords& records, const CKbItemTable& items, CKbRecordFacts& facts,
                   std::string_view word, bool filtered, std::vector<std::uint32_t>* candidates,
                   std::vector<KeysBreaker>* breakers) const;

 private:
  struct Span {
    std::uint32_t first;
    std::uint32_t count;
  };
  // Per key item id: its breakers in breakers, count kBreakersUnknown
  // until first needed. A list has at most one breaker per keys length
  // shorter than its first record's, so they stay short. Each table of
  // spans is made on its first use: a setting never used costs no memory.
  static constexpr std::uint32_t kBreakersUnknown = UINT32_MAX;
  static constexpr std::size_t kBreakersAtLoadFrom = 64;
  struct BreakerCache {
    std::vector<Span> spans;
    std::vector<KeysBreaker> breakers;
  };
  // Appends the breakers of key item id (text word) to out; passes(r):
  // whether record r may be chosen under the setting.
  template <typename Passes>
  void AppendBreakers(const CKbRecords& records, const CKbRecordFacts& facts, std::uint32_t id,
                      std::string_view word, Passes&& passes, std::vector<KeysBreaker>& out) const;

  std::vector<Span> m_spans;  // per key item id
  // Filled by the build as it lays out the lists, never cleared first.
  std::vector<std::uint32_t, CUnfilledPageAllocator<std::uint32_t>> m_postings;
  std::vector<std::uint32_t> m_emptyPairs;
  std::vector<std::uint32_t> m_emptyItems;
  // Per key item id, its postings among m_emptyItems, worked out on first
  // need: the lists of words with an empty part, far shorter than the
  // whole lists of their other parts.
  mutable std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> m_emptyItemPostings;
  const std::vector<std::uint32_t>& EmptyItemPostings(std::uint32_t id) const;
  BreakerCache m_allBreakers;
  BreakerCache m_passingBreakers;
};

#endif  // BESEDKA_ENGINE_KB_POSTINGS_H_
