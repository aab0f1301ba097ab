#include "engine/kb_postings.h"

#include <algorithm>

#include "engine/answer_rules.h"
#include "engine/file_access.h"
#include "engine/kb_item_table.h"
#include "engine/kb_record_facts.h"
#include "engine/kb_records.h"
#include "engine/parallel_parts.h"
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

// Keeps of *a (ascending) the records b (ascending) also holds: a is the
// shorter list. Through a list of like length, b is passed kRun postings
// at a time, counted in one go (no branch per posting); through a far
// longer one, by galloping.
void IntersectInPlace(std::vector<std::uint32_t>* a, std::span<const std::uint32_t> b) {
  constexpr std::size_t kRun = 8;
  constexpr std::size_t kLikeLength = 16;  // b at most this many times a
  const std::size_t n = b.size();
  const bool like = n <= a->size() * kLikeLength;
  std::size_t kept = 0, at = 0;
  for (std::uint32_t r : *a) {
    if (like) {
      while (at + kRun <= n) {
        std::size_t below = 0;
        for (std::size_t k = 0; k < kRun; ++k) below += b[at + k] < r ? 1 : 0;
        at += below;
        if (below != kRun) break;
      }
      while (at < n && b[at] < r) ++at;
    } else {
      std::size_t step = 1;
      while (at + step < n && b[at + step] < r) step *= 2;
      const auto end = b.begin() + static_cast<std::ptrdiff_t>(std::min(at + step + 1, n));
      at = static_cast<std::size_t>(std::lower_bound(b.begin() + static_cast<std::ptrdiff_t>(at), end, r) - b.begin());
    }
    if (at == n) break;
    // Kept without a branch: whether b holds r is as good as random.
    (*a)[kept] = r;
    kept += b[at] == r ? 1 : 0;
  }
  a->resize(kept);
}

}  // namespace

std::span<std::uint32_t> CKbPostings::Reset(std::span<const std::uint32_t> counts, unsigned parts) {
  m_spans.clear();
  m_spans.reserve(counts.size());
  std::uint32_t first = 0;
  for (const std::uint32_t count : counts) {
    m_spans.push_back({first, count});
    first += count;
  }
  // A new vector: a smaller old one could not take these in place.
  decltype(m_postings)().swap(m_postings);
  m_postings.reserve(first);
  AskForLargePages(m_postings.data(), m_postings.capacity() * sizeof(std::uint32_t));
  PopulateInParts(m_postings.data(), m_postings.capacity() * sizeof(std::uint32_t), parts);
  m_postings.resize(first);
  for (BreakerCache* cache : {&m_allBreakers, &m_passingBreakers}) {
    cache->spans.clear();
    cache->breakers.clear();
  }
  return m_postings;
}

void CKbPostings::SetEmptyItems(std::vector<std::uint32_t> twoInARow, std::vector<std::uint32_t> any) {
  m_emptyPairs = std::move(twoInARow);
  m_emptyPairs.shrink_to_fit();
  m_emptyItems = std::move(any);
  m_emptyItems.shrink_to_fit();
  m_emptyItemPostings.clear();
}

const std::vector<std::uint32_t>& CKbPostings::EmptyItemPostings(std::uint32_t id) const {
  const auto known = m_emptyItemPostings.find(id);
  if (known != m_emptyItemPostings.end()) return known->second;
  // From the shorter of the two lists, galloping through the other.
  const std::span<const std::uint32_t> postings = Of(id);
  const std::span<const std::uint32_t> empty = m_emptyItems;
  const bool fewer = postings.size() <= empty.size();
  const std::span<const std::uint32_t> shorter = fewer ? postings : empty;
  std::vector<std::uint32_t> list(shorter.begin(), shorter.end());
  IntersectInPlace(&list, fewer ? empty : postings);
  return m_emptyItemPostings.emplace(id, std::move(list)).first->second;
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

template <typename Passes>
void CKbPostings::AppendBreakers(const CKbRecords& records, const CKbRecordFacts& facts, std::uint32_t id,
                                 std::string_view word, Passes&& passes, std::vector<KeysBreaker>& out) const {
  std::uint64_t shortest = UINT64_MAX;
  for (const std::uint32_t r : Of(id)) {
    const std::uint64_t length = facts.KeysLength(records, r);
    if (length >= shortest) continue;
    // A word that is also one of the record's stop words never hits it.
    if (facts.StopBits(r) != 0 && HasWord(records[r].stopWords, word)) continue;
    // Only the few records shorter than every breaker before them are
    // checked against the filter.
    if (!passes(r)) continue;
    out.push_back({r, length});
    shortest = length;
  }
}

std::span<const KeysBreaker> CKbPostings::Breakers(const CKbRecords& records, CKbRecordFacts& facts,
                                                   std::uint32_t id, std::string_view word, bool filtered) {
  BreakerCache& cache = filtered ? m_passingBreakers : m_allBreakers;
  if (cache.spans.size() != m_spans.size()) cache.spans.assign(m_spans.size(), Span{0, kBreakersUnknown});
  Span& span = cache.spans[id];
  if (span.count == kBreakersUnknown) {
    const std::size_t first = cache.breakers.size();
    AppendBreakers(records, facts, id, word,
                   [&](std::uint32_t r) { return !filtered || facts.PassesFilter(records[r], r); }, cache.breakers);
    span = Span{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(cache.breakers.size() - first)};
  }
  return KnownBreakers(id, filtered);
}

void CKbPostings::WorkOutAllBreakers(const CKbRecords& records, const CKbItemTable& items,
                                     const CKbRecordFacts& facts, unsigned parts) {
  const auto ids = static_cast<std::uint32_t>(m_spans.size());
  BreakerCache* const caches[] = {&m_allBreakers, &m_passingBreakers};
  for (BreakerCache* cache : caches) cache->spans.assign(ids, Span{0, 0});
  // Each part the ids of one range, both settings in one pass over each
  // list, into lists of its own joined after.
  std::vector<std::vector<KeysBreaker>> lists[2] = {std::vector<std::vector<KeysBreaker>>(parts),
                                                    std::vector<std::vector<KeysBreaker>>(parts)};
  // Each part as many postings as the next: the few common items have most
  // of them, and come first in their parts' ids.
  std::vector<std::uint32_t> bounds(parts + 1, ids);
  bounds[0] = 0;
  for (unsigned k = 1; k < parts; ++k) {
    const std::uint64_t from = m_postings.size() * std::uint64_t{k} / parts;
    bounds[k] = static_cast<std::uint32_t>(
        std::partition_point(m_spans.begin(), m_spans.end(), [&](const Span& span) { return span.first < from; }) -
        m_spans.begin());
  }
  auto range = [&](unsigned k) { return std::pair<std::uint32_t, std::uint32_t>(bounds[k], bounds[k + 1]); };
  RunParts(parts, [&](unsigned k) {
    for (std::uint32_t id = range(k).first; id < range(k).second; ++id) {
      // A short list is worked out on its first use: it costs little then,
      // and its breakers need no memory until it is used.
      if (Of(id).size() < kBreakersAtLoadFrom) {
        for (BreakerCache* cache : caches) cache->spans[id] = Span{0, kBreakersUnknown};
        continue;
      }
      const std::size_t before[2] = {lists[0][k].size(), lists[1][k].size()};
      const std::string_view word = items.Text(id);
      std::uint64_t shortest[2] = {UINT64_MAX, UINT64_MAX};  // all records, passing ones
      // No keys that hold the item are shorter than "|" and the item: a
      // passing record of that length ends the walk of its list, which for a
      // common item comes early.
      const std::uint64_t fewest = word.size() + 1;
      for (const std::uint32_t r : Of(id)) {
        if (shortest[1] == fewest) break;
        // The passing records' breakers are never shorter than all records'.
        const std::uint64_t length = facts.KeysLength(records, r);
        if (length >= shortest[1]) continue;
        if (facts.StopBits(r) != 0 && HasWord(records[r].stopWords, word)) continue;
        if (length < shortest[0]) {
          lists[0][k].push_back({r, length});
          shortest[0] = length;
        }
        // The filter's result is not kept here: other parts read the facts.
        if (!PassesAbuseFilter(records[r].answers)) continue;
        lists[1][k].push_back({r, length});
        shortest[1] = length;
      }
      for (int c = 0; c < 2; ++c) {
        caches[c]->spans[id] = Span{static_cast<std::uint32_t>(before[c]),
                                    static_cast<std::uint32_t>(lists[c][k].size() - before[c])};
      }
    }
  });
  for (int c = 0; c < 2; ++c) {
    BreakerCache& cache = *caches[c];
    cache.breakers.clear();
    for (unsigned k = 0; k < parts; ++k) {
      const auto offset = static_cast<std::uint32_t>(cache.breakers.size());
      for (std::uint32_t id = range(k).first; id < range(k).second; ++id) {
        if (cache.spans[id].count != kBreakersUnknown) cache.spans[id].first += offset;
      }
      cache.breakers.insert(cache.breakers.end(), lists[c][k].begin(), lists[c][k].end());
    }
  }
}

std::span<const KeysBreaker> CKbPostings::KnownBreakers(std::uint32_t id, bool filtered) const {
  const BreakerCache& cache = filtered ? m_passingBreakers : m_allBreakers;
  const Span span = cache.spans[id];
  return {cache.breakers.data() + span.first, span.count};
}

void CKbPostings::BarWordTerm(const CKbRecords& records, const CKbItemTable& items, CKbRecordFacts& facts,
                              std::string_view word, bool filtered, std::vector<std::uint32_t>* candidates,
                              std::vector<KeysBreaker>* breakers) const {
  // A word with bars hits a run of consecutive items, one per part: the
  // record holds every part, an empty one as an empty item.
  std::vector<std::uint32_t> ids;
  bool emptyPart = false, missing = false;
  ForEachBarPart(word, [&](std::string_view part) {
    if (part.empty()) {
      emptyPart = true;
      return true;
    }
    const std::uint32_t id = items.KeyItemId(part);
    missing = id == kNoItem;
    if (!missing) ids.push_back(id);
    return !missing;
  });
  if (missing) return;
  // With an empty part, only records with an empty item can be hit: the
  // lists of the other parts among those.
  std::vector<std::span<const std::uint32_t>> lists;
  if (ids.empty()) {
    lists.push_back(m_emptyPairs);  // bars alone: two empty items in a row
  } else if (emptyPart) {
    for (const std::uint32_t id : ids) lists.push_back(EmptyItemPostings(id));
  } else {
    for (const std::uint32_t id : ids) lists.push_back(Of(id));
  }
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  candidates->assign(lists[0].begin(), lists[0].end());
  for (std::size_t k = 1; k < lists.size() && !candidates->empty(); ++k) IntersectInPlace(candidates, lists[k]);
  std::uint64_t shortest = UINT64_MAX;
  for (std::uint32_t r : *candidates) {
    const std::uint64_t length = facts.KeysLength(records, r);
    if (length >= shortest) continue;
    const KbRecordRef record = records[r];
    if (!HasWord(record.keys, word)) continue;
    if (facts.StopBits(r) != 0 && HasWord(record.stopWords, word)) continue;
    if (filtered && !facts.PassesFilter(record, r)) continue;
    breakers->push_back({r, length});
    shortest = length;
  }
}
