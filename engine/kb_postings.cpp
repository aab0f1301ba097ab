#include "engine/kb_postings.h"

#include <algorithm>

#include "engine/file_access.h"
#include "engine/kb_item_table.h"
#include "engine/kb_record_facts.h"
#include "engine/kb_records.h"
#include "engine/text.h"

namespace {

// Calls fn(part) for every part of a word with bars, in order: the runs of
// bytes between its bars, empty ones included ("|a" gives "" and "a").
template <typename Fn>
void ForEachBarPart(std::string_view word, Fn&& fn) {
  std::size_t begin = 0;
  for (;;) {
    const std::size_t bar = word.find('|', begin);
    if (!fn(word.substr(begin, bar == std::string_view::npos ? bar : bar - begin))) return;
    if (bar == std::string_view::npos) return;
    begin = bar + 1;
  }
}

// Keeps of *a (ascending) the records b (ascending) also holds, galloping
// through b: a is the shorter list.
void IntersectInPlace(std::vector<std::uint32_t>* a, std::span<const std::uint32_t> b) {
  std::size_t kept = 0, at = 0;
  for (std::uint32_t r : *a) {
    std::size_t step = 1;
    while (at + step < b.size() && b[at + step] < r) step *= 2;
    const auto end = b.begin() + static_cast<std::ptrdiff_t>(std::min(at + step + 1, b.size()));
    at = static_cast<std::size_t>(std::lower_bound(b.begin() + static_cast<std::ptrdiff_t>(at), end, r) - b.begin());
    if (at == b.size()) break;
    if (b[at] == r) (*a)[kept++] = r;
  }
  a->resize(kept);
}

}  // namespace

void CKbPostings::Reset(std::size_t items, std::size_t postings, unsigned parts) {
  m_spans.clear();
  m_spans.reserve(items);
  m_postings.clear();
  m_postings.reserve(postings);
  AskForLargePages(m_postings.data(), m_postings.capacity() * sizeof(std::uint32_t));
  PopulateInParts(m_postings.data(), m_postings.capacity() * sizeof(std::uint32_t), parts);
  for (BreakerCache* cache : {&m_allBreakers, &m_passingBreakers}) {
    cache->spans.clear();
    cache->breakers.clear();
  }
}

void CKbPostings::AppendLists(std::span<const std::uint32_t> first, std::span<const std::uint32_t> count,
                              std::span<const std::uint32_t> postings) {
  for (std::size_t id = 0; id < first.size(); ++id) {
    m_spans.push_back({static_cast<std::uint32_t>(m_postings.size() + first[id]), count[id]});
  }
  m_postings.insert(m_postings.end(), postings.begin(), postings.end());
}

void CKbPostings::SetEmptyItems(std::vector<std::uint32_t> twoInARow, std::vector<std::uint32_t> any) {
  m_emptyPairs = std::move(twoInARow);
  m_emptyPairs.shrink_to_fit();
  m_emptyItems = std::move(any);
  m_emptyItems.shrink_to_fit();
}

std::span<const std::uint32_t> CKbPostings::OfItem(const CKbItemTable& items, std::string_view item) const {
  const std::uint32_t id = items.KeyItemId(item);
  if (id == kNoItem) return {};
  return Of(id);
}

std::span<const std::uint32_t> CKbPostings::OfWord(const CKbItemTable& items, std::string_view word) const {
  if (word.find('|') == std::string_view::npos) return OfItem(items, word);
  // A word with bars hits a run of consecutive items, one per part, so the
  // record holds every non-empty part as an item (and an empty item for each
  // empty part); the shortest of their lists is a sound superset.
  bool any = false;
  std::span<const std::uint32_t> best;
  ForEachBarPart(word, [&](std::string_view part) {
    if (part.empty()) return true;
    const std::span<const std::uint32_t> list = OfItem(items, part);
    if (!any || list.size() < best.size()) best = list;
    any = true;
    return true;
  });
  if (!any) return m_emptyPairs;
  return best;
}

std::span<const KeysBreaker> CKbPostings::Breakers(const CKbRecords& records, CKbRecordFacts& facts,
                                                   std::uint32_t id, std::string_view word, bool filtered) {
  BreakerCache& cache = filtered ? m_passingBreakers : m_allBreakers;
  if (cache.spans.size() != m_spans.size()) cache.spans.assign(m_spans.size(), Span{0, kBreakersUnknown});
  Span& span = cache.spans[id];
  if (span.count == kBreakersUnknown) {
    const std::size_t first = cache.breakers.size();
    std::uint64_t shortest = UINT64_MAX;
    for (const std::uint32_t r : Of(id)) {
      const std::uint64_t length = facts.KeysLength(records, r);
      if (length >= shortest) continue;
      // A word that is also one of the record's stop words never hits it.
      if (facts.StopBits(r) != 0 && HasWord(records[r].stopWords, word)) continue;
      // Only the few records shorter than every breaker before them are
      // checked against the filter.
      if (filtered && !facts.PassesFilter(records[r], r)) continue;
      cache.breakers.push_back({r, length});
      shortest = length;
    }
    span = Span{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(cache.breakers.size() - first)};
  }
  return KnownBreakers(id, filtered);
}

std::span<const KeysBreaker> CKbPostings::KnownBreakers(std::uint32_t id, bool filtered) const {
  const BreakerCache& cache = filtered ? m_passingBreakers : m_allBreakers;
  const Span span = cache.spans[id];
  return {cache.breakers.data() + span.first, span.count};
}

void CKbPostings::BarWordHits(const CKbRecords& records, const CKbItemTable& items, CKbRecordFacts& facts,
                              std::string_view word, bool filtered, std::vector<std::uint32_t>* hits,
                              std::vector<KeysBreaker>* breakers) const {
  // A word with bars hits a run of consecutive items, one per part: the
  // record holds every part, an empty one as an empty item.
  std::vector<std::span<const std::uint32_t>> lists;
  bool emptyPart = false, missing = false;
  ForEachBarPart(word, [&](std::string_view part) {
    if (part.empty()) {
      emptyPart = true;
      return true;
    }
    const std::span<const std::uint32_t> list = OfItem(items, part);
    missing = list.empty();
    if (!missing) lists.push_back(list);
    return !missing;
  });
  if (missing) return;
  if (lists.empty()) {
    lists.push_back(m_emptyPairs);  // bars alone: two empty items in a row
  } else if (emptyPart) {
    lists.push_back(m_emptyItems);
  }
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  std::vector<std::uint32_t> common(lists[0].begin(), lists[0].end());
  for (std::size_t k = 1; k < lists.size() && !common.empty(); ++k) IntersectInPlace(&common, lists[k]);
  std::uint64_t shortest = UINT64_MAX;
  for (std::uint32_t r : common) {
    const KbRecordRef record = records[r];
    if (!HasWord(record.keys, word)) continue;
    if (facts.StopBits(r) != 0 && HasWord(record.stopWords, word)) continue;
    if (filtered && !facts.PassesFilter(record, r)) continue;
    hits->push_back(r);
    if (record.keys.size() < shortest) {
      shortest = record.keys.size();
      breakers->push_back({r, shortest});
    }
  }
}
