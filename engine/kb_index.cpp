#include "engine/kb_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <thread>

#include "engine/answer_rules.h"
#include "engine/file_access.h"
#include "engine/kb_records.h"
#include "engine/parallel_parts.h"
#include "engine/text.h"
#include "engine/word_table.h"

namespace {

// A keys length that does not fit the index's field; read from the record.
constexpr std::uint16_t kLongKeys = UINT16_MAX;

// Context item entries no record points to that are kept before the lists
// are packed again: packing costs one pass over the records.
constexpr std::size_t kContextItemsSlack = 4096;

// Words added to the item table for contexts (beyond the key items) that
// are kept before they are dropped and added again as needed.
constexpr std::size_t kLearnedWordsKept = 65536;

// Up to this many distinct context words, the bits of a record's context
// are tested for each before its items are read.
constexpr std::size_t kFewContextWords = 16;
// Up to this many distinct words a remark's stop words are ruled out by
// their bits, word by word; a longer remark reads the stop list.
constexpr std::size_t kFewRemarkWords = 16;

// Up to this many distinct words, a remark's record is chosen by bounds.
constexpr std::size_t kMostBoundWords = 16;

// How many key items ahead the build asks for their texts.
constexpr std::size_t kSeenPrefetchAhead = 16;

// How many records ahead the scoring asks for what the index keeps of them.
constexpr std::size_t kScorePrefetchAhead = 24;

// Asks the processor to fetch memory that is read soon; a no-op where the
// compiler has no such hint.
inline void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Item bits folded to half the width, for the short stop lists.
std::uint32_t Folded(std::uint64_t bits) {
  return static_cast<std::uint32_t>(bits) | static_cast<std::uint32_t>(bits >> 32);
}

// True when item could equal a part of a remark word: remark words are
// lower-cased and hold no delimiter, so items with either can never match.
bool CanBeWordPart(std::string_view item) {
  for (unsigned char b : item) {
    if (IsWordDelimiter(b)) return false;
  }
  std::string lowered(item);
  LowerWin(lowered);
  return lowered == item;
}

// True when the list holds two empty items in a row ("|" + "" + "|" + ""
// + "|" occurs in list + "|"): the only lists a word made of bars alone
// can hit.
bool HoldsTwoEmptyItems(std::string_view list) {
  return list.find("|||") != std::string_view::npos || list.ends_with("||");
}

// Indexes of at least this many records per thread are built in parts.
constexpr std::uint32_t kMinPartRecords = 65536;
constexpr unsigned kMaxParts = 16;


// One key item of one record, as the first step of the build hands it to
// the thread that owns the item's hash range: its first eight bytes
// (zero-padded), and place: where it starts in its record's keys (bits
// 8-31) and its length (bits 0-7). An item of eight bytes or fewer is told
// from its head and length alone, without reading the records again. An
// item of kLongSeen bytes or more has the length kLongSeen and is measured
// in its record; one that starts kFarSeen bytes or more into its keys has
// the offset kFarSeen and its true offset in head.
struct ItemSeen {
  std::uint64_t head;
  std::uint32_t record;
  std::uint32_t place;
};
constexpr std::uint32_t kLongSeen = 0xFF;
constexpr std::uint64_t kFarSeen = 0xFFFFFF;

ItemSeen MakeSeen(std::uint32_t record, std::string_view keys, std::string_view item, std::uint64_t head) {
  const auto offset = static_cast<std::uint64_t>(item.data() - keys.data());
  if (item.size() < kLongSeen && offset < kFarSeen) {
    return {head, record, static_cast<std::uint32_t>(offset << 8 | item.size())};
  }
  if (offset < kFarSeen) return {head, record, static_cast<std::uint32_t>(offset << 8 | kLongSeen)};
  return {offset, record, static_cast<std::uint32_t>(kFarSeen << 8 | kLongSeen)};
}

std::string_view SeenText(const ItemSeen& e, const CKbRecords& records) {
  const std::string_view keys = records.Keys(e.record);
  const std::uint64_t offset = (e.place >> 8) == kFarSeen ? e.head : e.place >> 8;
  const char* const begin = keys.data() + offset;
  if ((e.place & 0xFF) != kLongSeen) return {begin, e.place & 0xFF};
  return {begin, static_cast<std::size_t>(std::find(begin, keys.data() + keys.size(), '|') - begin)};
}

// The items one thread of the parallel build owns: ids in the order the
// items first occur, and the postings of each id laid out contiguously.
struct ItemsOfPart {
  std::vector<std::string_view> items;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint64_t> heads;  // per id: Head of its text, to tell most items apart without it
  std::vector<std::uint32_t> first;  // per id: where its postings start
  std::vector<std::uint32_t> count;  // per id: how many records it has
  std::vector<std::uint32_t, CPageAllocator<std::uint32_t>> postings;
};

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

std::uint64_t CKbIndex::Hash(std::string_view text) {
  // FNV-1a: items are a few bytes long, where it is as good as any.
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char b : text) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

std::uint64_t CKbIndex::Head(std::string_view item) {
  std::uint64_t head = 0;
  std::memcpy(&head, item.data(), std::min<std::size_t>(item.size(), sizeof head));
  return head;
}

std::uint32_t CKbIndex::ClampedLength(std::string_view item) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(item.size(), UINT32_MAX));
}

std::uint32_t CKbIndex::FindSlot(std::string_view item, std::uint64_t hash) const {
  const std::uint32_t mask = static_cast<std::uint32_t>(m_slots.size() - 1);
  const std::uint64_t head = Head(item);
  const std::uint32_t length = ClampedLength(item);
  for (auto at = static_cast<std::uint32_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = m_slots[at];
    if (slot.id == kNoId) return at;
    if (slot.head != head || slot.length != length) continue;
    if (item.size() <= sizeof head) return at;
    const ItemText& text = m_itemTexts[slot.id];
    if (text.length == item.size() && std::string_view(m_itemText).substr(text.offset, text.length) == item) {
      return at;
    }
  }
}

std::uint64_t CKbIndex::ItemBits(std::string_view item) {
  if (item.find('|') != std::string_view::npos) return 0;
  return BitsOfHash(Hash(item));
}

void CKbIndex::Grow() {
  std::vector<Slot> old(m_slots.size() * 2);
  old.swap(m_slots);
  for (const Slot& slot : old) {
    if (slot.id == kNoId) continue;
    const ItemText& item = m_itemTexts[slot.id];
    const std::string_view text = std::string_view(m_itemText).substr(item.offset, item.length);
    m_slots[FindSlot(text, Hash(text))] = slot;
  }
}

void CKbIndex::Build(const CKbRecords& records, std::uint32_t recordCount) {
  const std::uint32_t indexed = static_cast<std::uint32_t>(std::min<std::size_t>(recordCount, records.size()));
  const unsigned parts = std::max(1u, std::min<unsigned>({std::max(1u, std::thread::hardware_concurrency()),
                                                          kMaxParts, indexed / kMinPartRecords}));
  BuildInParts(records, indexed, parts);
}

void CKbIndex::BuildInParts(const CKbRecords& records, std::uint32_t indexed, unsigned parts) {
  m_indexed = indexed;
  // The per-record tables' pages are set up on every part's thread before
  // they are filled: one page fault at a time on this thread would take
  // longer than the rest of the build.
  m_info.clear();
  m_hot.clear();
  m_info.reserve(m_indexed);
  m_hot.reserve(m_indexed);
  AskForLargePages(m_info.data(), m_info.capacity() * sizeof(RecordInfo));
  AskForLargePages(m_hot.data(), m_hot.capacity() * sizeof(Hot));
  PopulateInParts(m_info.data(), m_info.capacity() * sizeof(RecordInfo), parts);
  PopulateInParts(m_hot.data(), m_hot.capacity() * sizeof(Hot), parts);
  m_info.assign(m_indexed, RecordInfo{});
  m_hot.assign(m_indexed, Hot{});
  m_contextItems.clear();
  m_contextItemsLive = 0;
  m_contextLists.clear();
  m_contextListsUsed = 0;
  m_pieceItems.clear();
  m_wordMarks.clear();

  // Step 1, over record ranges, the one step per record: what the scoring
  // keeps of it, whether a word of bars alone may hit it, and every key
  // item handed on by its hash to the thread that will own it.
  // The large scratch tables of the build come from pages of their own.
  using SeenList = std::vector<ItemSeen, CPageAllocator<ItemSeen>>;
  std::vector<std::vector<SeenList>> seen(parts, std::vector<SeenList>(parts));
  std::vector<std::vector<std::uint32_t>> emptyItem(parts), anyEmptyItem(parts);
  auto rangeBegin = [&](unsigned k) {
    return static_cast<std::uint32_t>(std::uint64_t{m_indexed} * k / parts);
  };
  auto owner = [parts](std::uint64_t hash) { return static_cast<unsigned>((hash >> 32) % parts); };
  RunParts(parts, [&](unsigned k) {
    for (auto& list : seen[k]) list.reserve((rangeBegin(k + 1) - rangeBegin(k)) * std::size_t{3} / parts);
    for (std::uint32_t i = rangeBegin(k); i < rangeBegin(k + 1); ++i) {
      const KbRecordRef record = records[i];
      bool hasEmpty = false;
      ForEachItem(record.keys, [&](std::string_view item) {
        if (item.empty()) {
          hasEmpty = true;
          return;
        }
        seen[k][owner(Hash(item))].push_back(MakeSeen(i, record.keys, item, Head(item)));
      });
      if (hasEmpty && HoldsTwoEmptyItems(record.keys)) emptyItem[k].push_back(i);
      if (hasEmpty) anyEmptyItem[k].push_back(i);
      std::uint32_t stopBits = 0;
      ForEachItem(record.stopWords, [&](std::string_view item) { stopBits |= Folded(ItemBits(item)); });
      m_info[i].stopBits = stopBits;
      m_info[i].contextBits = Folded(ContextBits(record.context));
      m_hot[i] = HotInfo(record);
    }
  });

  // Step 2, over hash ranges: each thread gives its items ids and lists
  // their records. It takes the items from the record ranges in order, so
  // every list is in file order; a record lists an item once however often
  // its keys repeat it.
  std::vector<ItemsOfPart> owned(parts);
  RunParts(parts, [&](unsigned t) {
    ItemsOfPart& out = owned[t];
    std::vector<std::uint32_t> table(1024, kNoId);  // open addressing over ids, at most half full
    std::vector<std::uint32_t> lastRecord;          // per id: the last record that listed it
    std::vector<std::uint32_t, CPageAllocator<std::uint32_t>> pairId, pairRecord;
    std::size_t seenHere = 0;
    for (unsigned k = 0; k < parts; ++k) seenHere += seen[k][t].size();
    pairId.reserve(seenHere);
    pairRecord.reserve(seenHere);
    for (unsigned k = 0; k < parts; ++k) {
      const SeenList& list = seen[k][t];
      for (std::size_t n = 0; n < list.size(); ++n) {
        const ItemSeen& e = list[n];
        // The texts of longer items lie far apart in the records: ask for
        // one a few items ahead.
        if (n + kSeenPrefetchAhead < list.size() && (list[n + kSeenPrefetchAhead].place & 0xFF) > sizeof(std::uint64_t)) {
          Prefetch(records.Keys(list[n + kSeenPrefetchAhead].record).data());
        }
        const std::size_t length = e.place & 0xFF;
        const bool short8 = length <= sizeof(std::uint64_t);
        // A short item is its head: its hash is taken from there.
        std::string_view item = short8 ? std::string_view() : SeenText(e, records);
        std::uint64_t hash = 0;
        if (short8) {
          unsigned char bytes[sizeof(std::uint64_t)];
          std::memcpy(bytes, &e.head, sizeof bytes);
          hash = Hash(std::string_view(reinterpret_cast<const char*>(bytes), length));
        } else {
          hash = Hash(item);
        }
        const std::uint64_t head = short8 ? e.head : Head(item);
        const std::size_t size = short8 ? length : item.size();
        std::size_t mask = table.size() - 1;
        std::size_t at = hash & mask;
        auto same = [&](std::uint32_t id) {
          return out.hashes[id] == hash && out.heads[id] == head && out.items[id].size() == size &&
                 (short8 || out.items[id] == item);
        };
        while (table[at] != kNoId && !same(table[at])) {
          at = (at + 1) & mask;
        }
        if (table[at] == kNoId) {
          if (short8) item = SeenText(e, records);
          if (!CanBeWordPart(item)) continue;
          table[at] = static_cast<std::uint32_t>(out.items.size());
          out.items.push_back(item);
          out.hashes.push_back(hash);
          out.heads.push_back(head);
          lastRecord.push_back(kNoId);
          if (out.items.size() * 2 > table.size()) {
            table.assign(table.size() * 2, kNoId);
            mask = table.size() - 1;
            for (std::uint32_t id = 0; id < out.items.size(); ++id) {
              std::size_t slot = out.hashes[id] & mask;
              while (table[slot] != kNoId) slot = (slot + 1) & mask;
              table[slot] = id;
            }
            at = hash & mask;
            while (out.items[table[at]] != item) at = (at + 1) & mask;
          }
        }
        const std::uint32_t id = table[at];
        if (lastRecord[id] == e.record) continue;
        lastRecord[id] = e.record;
        pairId.push_back(id);
        pairRecord.push_back(e.record);
      }
      SeenList().swap(seen[k][t]);
    }
    // A stable counting sort by id.
    out.count.assign(out.items.size(), 0);
    for (std::uint32_t id : pairId) ++out.count[id];
    out.first.resize(out.items.size());
    std::uint32_t next = 0;
    for (std::size_t id = 0; id < out.items.size(); ++id) {
      out.first[id] = next;
      next += out.count[id];
    }
    out.postings.resize(pairId.size());
    std::vector<std::uint32_t>& fill = lastRecord;  // reused: the next free place per id
    for (std::size_t id = 0; id < out.items.size(); ++id) fill[id] = out.first[id];
    for (std::size_t n = 0; n < pairId.size(); ++n) out.postings[fill[pairId[n]]++] = pairRecord[n];
  });

  // Step 3: one table of all items, their texts and their postings, the
  // threads' ids following one another.
  std::size_t items = 0, postings = 0, textBytes = 0;
  for (const ItemsOfPart& part : owned) {
    items += part.items.size();
    postings += part.postings.size();
    for (std::string_view item : part.items) textBytes += item.size();
  }
  std::size_t slots = 1024;
  while (items * 2 > slots) slots *= 2;
  m_slots.assign(slots, Slot{});
  m_itemText.clear();
  m_itemText.reserve(textBytes);
  m_itemTexts.clear();
  m_itemTexts.reserve(items);
  m_spans.clear();
  m_spans.reserve(items);
  m_postings.clear();
  m_postings.reserve(postings);
  AskForLargePages(m_postings.data(), m_postings.capacity() * sizeof(std::uint32_t));
  PopulateInParts(m_postings.data(), m_postings.capacity() * sizeof(std::uint32_t), parts);
  for (const ItemsOfPart& part : owned) {
    for (std::size_t id = 0; id < part.items.size(); ++id) {
      const std::string_view item = part.items[id];
      const std::uint32_t at = FindSlot(item, part.hashes[id]);
      m_slots[at] = Slot{Head(item), ClampedLength(item), static_cast<std::uint32_t>(m_itemTexts.size())};
      m_itemTexts.push_back({m_itemText.size(), item.size()});
      m_itemText.append(item);
      m_spans.push_back({static_cast<std::uint32_t>(m_postings.size() + part.first[id]), part.count[id]});
    }
    m_postings.insert(m_postings.end(), part.postings.begin(), part.postings.end());
  }
  m_emptyPairs.clear();
  for (const auto& list : emptyItem) m_emptyPairs.insert(m_emptyPairs.end(), list.begin(), list.end());
  m_emptyPairs.shrink_to_fit();
  m_keyItems = static_cast<std::uint32_t>(m_itemTexts.size());
  for (BreakerCache* cache : {&m_allBreakers, &m_passingBreakers}) {
    cache->spans.clear();
    cache->breakers.clear();
  }
  m_contextItemsOf.clear();
  m_listedWide.clear();
  m_wideByItem.clear();
  m_emptyItems.clear();
  for (const auto& list : anyEmptyItem) m_emptyItems.insert(m_emptyItems.end(), list.begin(), list.end());
  m_emptyItems.shrink_to_fit();
}

void CKbIndex::ForgetLearnedWords() {
  m_itemTexts.resize(m_keyItems);
  m_spans.resize(m_keyItems);
  m_itemText.resize(m_keyItems == 0 ? 0 : m_itemTexts.back().offset + m_itemTexts.back().length);
  std::fill(m_slots.begin(), m_slots.end(), Slot{});
  for (std::uint32_t id = 0; id < m_keyItems; ++id) {
    const std::string_view text = std::string_view(m_itemText).substr(m_itemTexts[id].offset, m_itemTexts[id].length);
    m_slots[FindSlot(text, Hash(text))] = Slot{Head(text), ClampedLength(text), id};
  }
  // Every context list held numbers of the words just dropped.
  m_contextLists.clear();
  m_contextListsUsed = 0;
  m_pieceItems.clear();
  m_contextItems.clear();
  m_contextItemsLive = 0;
}

std::span<const std::uint32_t> CKbIndex::Postings(std::string_view item) const {
  if (m_slots.empty()) return {};  // nothing built yet
  const Slot& slot = m_slots[FindSlot(item, Hash(item))];
  if (slot.id == kNoId) return {};
  const Span& span = m_spans[slot.id];
  return {m_postings.data() + span.first, span.count};
}

std::span<const std::uint32_t> CKbIndex::WordPostings(std::string_view word) const {
  if (word.find('|') == std::string_view::npos) return Postings(word);
  // A word with bars hits a run of consecutive items, one per part, so the
  // record holds every non-empty part as an item (and an empty item for each
  // empty part); the shortest of their lists is a sound superset.
  bool any = false;
  std::span<const std::uint32_t> best;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t bar = word.find('|', begin);
    const std::string_view part = word.substr(begin, bar == std::string_view::npos ? bar : bar - begin);
    if (!part.empty()) {
      std::span<const std::uint32_t> list = Postings(part);
      if (!any || list.size() < best.size()) best = list;
      any = true;
    }
    if (bar == std::string_view::npos) break;
    begin = bar + 1;
  }
  if (!any) return m_emptyPairs;
  return best;
}

void CKbIndex::Candidates(std::span<const std::string> words,
                          std::vector<std::uint32_t>& out) const {
  std::vector<std::span<const std::uint32_t>> lists;
  for (std::size_t j = 0; j < words.size(); ++j) {
    if (std::find(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(j), words[j]) !=
        words.begin() + static_cast<std::ptrdiff_t>(j)) {
      continue;  // the same word's list once
    }
    std::span<const std::uint32_t> list = WordPostings(words[j]);
    if (!list.empty()) lists.push_back(list);
  }
  // Unions from the shortest list up: the long lists of common words are
  // walked about once.
  std::sort(lists.begin(), lists.end(),
            [](const auto& a, const auto& b) { return a.size() < b.size(); });
  std::vector<std::uint32_t> merged, scratch;
  for (std::span<const std::uint32_t> list : lists) {
    scratch.clear();
    std::set_union(merged.begin(), merged.end(), list.begin(), list.end(), std::back_inserter(scratch));
    merged.swap(scratch);
  }
  out.insert(out.end(), merged.begin(), merged.end());
}

std::uint32_t CKbIndex::KeyItemId(std::string_view item) const {
  if (m_slots.empty()) return kNoId;
  const std::uint32_t id = m_slots[FindSlot(item, Hash(item))].id;
  return id < m_keyItems ? id : kNoId;
}

std::span<const KeysBreaker> CKbIndex::Breakers(const CKbRecords& records, std::uint32_t id,
                                                std::string_view word, bool filtered) {
  BreakerCache& cache = filtered ? m_passingBreakers : m_allBreakers;
  // Made on first use: a setting never used costs no memory.
  if (cache.spans.size() != m_keyItems) cache.spans.assign(m_keyItems, Span{0, kBreakersUnknown});
  Span& span = cache.spans[id];
  if (span.count == kBreakersUnknown) {
    const std::size_t first = cache.breakers.size();
    std::uint64_t shortest = UINT64_MAX;
    const Span postings = m_spans[id];
    for (std::uint32_t n = 0; n < postings.count; ++n) {
      const std::uint32_t r = m_postings[postings.first + n];
      const std::uint64_t keysLength = m_hot[r].keysLength;
      const std::uint64_t length = keysLength == kLongKeys ? records[r].keys.size() : keysLength;
      if (length >= shortest) continue;
      // A word that is also one of the record's stop words never hits it.
      if (m_info[r].stopBits != 0 && HasWord(records[r].stopWords, word)) continue;
      // Only the few records shorter than every breaker before them are
      // checked against the filter.
      if (filtered && !PassesFilter(records[r], r)) continue;
      cache.breakers.push_back({r, length});
      shortest = length;
    }
    span = Span{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(cache.breakers.size() - first)};
  }
  return KnownBreakers(id, filtered);
}

void CKbIndex::BarWordHits(const CKbRecords& records, std::string_view word, bool filtered,
                           std::vector<std::uint32_t>* hits, std::vector<KeysBreaker>* breakers) {
  // A word with bars hits a run of consecutive items, one per part: the
  // record holds every part, an empty one as an empty item.
  std::vector<std::span<const std::uint32_t>> lists;
  bool emptyPart = false;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t bar = word.find('|', begin);
    const std::string_view part = word.substr(begin, bar == std::string_view::npos ? bar : bar - begin);
    if (part.empty()) {
      emptyPart = true;
    } else {
      const std::span<const std::uint32_t> list = Postings(part);
      if (list.empty()) return;
      lists.push_back(list);
    }
    if (bar == std::string_view::npos) break;
    begin = bar + 1;
  }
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
    if (m_info[r].stopBits != 0 && HasWord(record.stopWords, word)) continue;
    if (filtered && !PassesFilter(record, r)) continue;
    hits->push_back(r);
    if (record.keys.size() < shortest) {
      shortest = record.keys.size();
      breakers->push_back({r, shortest});
    }
  }
}

void CKbIndex::ListWideContexts(const CKbRecords& records) {
  m_contextItemsOf.resize(m_indexed);
  m_listedWide.assign(m_indexed, false);
  m_wideByItem.clear();
  for (std::uint32_t r = 0; r < m_indexed; ++r) {
    m_contextItemsOf[r] = m_hot[r].contextItems;
    if (m_contextItemsOf[r] > kNarrowContextItems) ListWide(r, records[r]);
  }
}

void CKbIndex::ListWide(std::uint32_t index, const KbRecordRef& record) {
  if (m_listedWide[index]) return;
  m_listedWide[index] = true;
  ForEachItem(record.keys, [&](std::string_view item) {
    const std::uint32_t id = KeyItemId(item);
    if (id == kNoId) return;
    std::vector<std::uint32_t>& wide = m_wideByItem[id];
    const auto at = std::lower_bound(wide.begin(), wide.end(), index);
    if (at == wide.end() || *at != index) wide.insert(at, index);
  });
}

std::span<const KeysBreaker> CKbIndex::KnownBreakers(std::uint32_t id, bool filtered) const {
  const BreakerCache& cache = BreakersOf(filtered);
  const Span span = cache.spans[id];
  return {cache.breakers.data() + span.first, span.count};
}

bool CKbIndex::PassesFilter(const KbRecordRef& record, std::uint32_t index) {
  Hot& hot = m_hot[index];
  if (hot.filter == kFilterUnknown) hot.filter = PassesAbuseFilter(record.answers) ? kFilterPasses : kFilterFails;
  return hot.filter == kFilterPasses;
}

void CKbIndex::RecordChanged(std::uint32_t index, const KbRecordRef& record, const LearnedContext* learned) {
  if (index >= m_info.size()) return;
  RecordInfo& info = m_info[index];
  if (learned != nullptr) {
    // The kept items are read and the pieces' items taken as known: each
    // item hashed once for both its bits and its number.
    std::uint64_t bits = 0;
    ListContext(index, [&](auto&& push) {
      ForEachItem(record.context.substr(0, learned->keptBytes), [&](std::string_view item) {
        const std::uint64_t hash = Hash(item);
        bits |= BitsOfHash(hash);
        push(InternWord(item, hash));
      });
      for (const LearnedPiece& piece : learned->pieces) {
        const PieceItems& items = ItemsOfPiece(piece);
        bits |= items.bits;
        for (std::uint32_t id : items.ids) push(id);
      }
    });
    info.contextBits = Folded(bits);
  } else {
    info.contextBits = Folded(ContextBits(record.context));
  }
  // The rotation keeps the filter result (see the header), which the
  // breakers under the filter rest on.
  const std::uint8_t filter = m_hot[index].filter;
  m_hot[index] = HotInfo(record);
  m_hot[index].filter = filter;
  if (index < m_contextItemsOf.size()) {
    m_contextItemsOf[index] = m_hot[index].contextItems;
    if (m_contextItemsOf[index] > kNarrowContextItems) ListWide(index, record);
  }
  if (learned != nullptr) return;
  ContextList* const list = FindContextList(index);
  if (list != nullptr && list->count != kNoId) {
    m_contextItemsLive -= list->capacity;
    list->count = kNoId;
    list->capacity = 0;
  }
}

const CKbIndex::PieceItems& CKbIndex::ItemsOfPiece(const LearnedPiece& piece) {
  if (m_pieceItems.empty()) m_pieceItems.resize(kPiecesKept);
  PieceItems& items = m_pieceItems[piece.serial % kPiecesKept];
  if (items.serial == piece.serial) return items;
  items.serial = piece.serial;
  items.bits = 0;
  items.ids.clear();
  // Joining pieces leaves out only empty items, so a piece's non-empty
  // items are exactly those it brings to the context.
  ForEachItem(piece.text, [&](std::string_view item) {
    if (item.empty()) return;
    const std::uint64_t hash = Hash(item);
    items.bits |= BitsOfHash(hash);
    items.ids.push_back(InternWord(item, hash));
  });
  return items;
}

namespace {

std::size_t ContextListSlot(std::uint32_t record) {
  return static_cast<std::size_t>((record * 0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace

CKbIndex::ContextList* CKbIndex::FindContextList(std::uint32_t record) {
  if (m_contextLists.empty()) return nullptr;
  const std::size_t mask = m_contextLists.size() - 1;
  for (std::size_t at = ContextListSlot(record) & mask;; at = (at + 1) & mask) {
    ContextList& entry = m_contextLists[at];
    if (entry.record == record) return &entry;
    if (entry.record == kNoId) return nullptr;
  }
}

CKbIndex::ContextList& CKbIndex::AddContextList(std::uint32_t record) {
  if ((m_contextListsUsed + 1) * 2 > m_contextLists.size()) {
    std::vector<ContextList> old(std::max<std::size_t>(64, m_contextLists.size() * 2));
    old.swap(m_contextLists);
    const std::size_t mask = m_contextLists.size() - 1;
    for (const ContextList& entry : old) {
      if (entry.record == kNoId) continue;
      std::size_t at = ContextListSlot(entry.record) & mask;
      while (m_contextLists[at].record != kNoId) at = (at + 1) & mask;
      m_contextLists[at] = entry;
    }
  }
  const std::size_t mask = m_contextLists.size() - 1;
  std::size_t at = ContextListSlot(record) & mask;
  while (m_contextLists[at].record != kNoId) at = (at + 1) & mask;
  ++m_contextListsUsed;
  m_contextLists[at].record = record;
  return m_contextLists[at];
}

CKbIndex::Hot CKbIndex::HotInfo(const KbRecordRef& record) {
  Hot hot;
  hot.keysLength = static_cast<std::uint16_t>(std::min<std::size_t>(record.keys.size(), kLongKeys));
  const auto bars = static_cast<std::size_t>(std::count(record.context.begin(), record.context.end(), '|'));
  hot.contextItems = static_cast<std::uint8_t>(std::min<std::size_t>(bars, kManyContextItems));
  return hot;
}

std::uint64_t CKbIndex::ContextBits(std::string_view context) {
  std::uint64_t bits = 0;
  ForEachItem(context, [&](std::string_view item) { bits |= ItemBits(item); });
  return bits;
}

std::uint32_t CKbIndex::InternWord(std::string_view word, std::uint64_t hash) {
  std::uint32_t at = FindSlot(word, hash);
  if (m_slots[at].id == kNoId) {
    m_slots[at] = Slot{Head(word), ClampedLength(word), static_cast<std::uint32_t>(m_itemTexts.size())};
    m_itemTexts.push_back({m_itemText.size(), word.size()});
    m_itemText.append(word);
    m_spans.push_back({0, 0});  // no record holds it in its keys
    if (m_itemTexts.size() * 2 > m_slots.size()) {
      Grow();
      at = FindSlot(word, hash);
    }
  }
  return m_slots[at].id;
}

template <typename AddItems>
CKbIndex::ContextList& CKbIndex::ListContext(std::uint32_t index, AddItems&& add) {
  // Packing walks every record: it waits until the dead entries
  // outnumber the live ones and the records together.
  if (m_contextItems.size() - m_contextItemsLive > m_contextItemsLive + m_info.size() + kContextItemsSlack) {
    CompactContextItems();
  }
  const std::size_t first = m_contextItems.size();
  add([&](std::uint32_t id) { m_contextItems.push_back(id); });
  // Each item once, kept where it first occurs.
  CoverWordMarks();
  const std::uint32_t round = NextRound(&WordMarks::seen, &m_seenRound);
  std::size_t kept = first;
  for (std::size_t k = first; k < m_contextItems.size(); ++k) {
    const std::uint32_t item = m_contextItems[k];
    if (m_wordMarks[item].seen == round) continue;
    m_wordMarks[item].seen = round;
    m_contextItems[kept++] = item;
  }
  m_contextItems.resize(kept);
  const auto count = static_cast<std::uint32_t>(kept - first);
  // Looked up only now: packing and interning leave the table as it was,
  // but packing moves the lists.
  ContextList* known = FindContextList(index);
  if (known != nullptr && known->count != kNoId) {
    if (count <= known->capacity) {
      // Into the old list's place, whose entries stay in use.
      std::copy(m_contextItems.begin() + static_cast<std::ptrdiff_t>(first), m_contextItems.end(),
                m_contextItems.begin() + known->first);
      m_contextItems.resize(first);
      known->count = count;
      return *known;
    }
    m_contextItemsLive -= known->capacity;
  }
  // Adding an entry may move the table.
  if (known == nullptr) known = &AddContextList(index);
  known->first = static_cast<std::uint32_t>(first);
  known->count = count;
  known->capacity = count;
  m_contextItemsLive += count;
  return *known;
}

std::span<const std::uint32_t> CKbIndex::ContextItems(const KbRecordRef& record, std::uint32_t index) {
  ContextList* known = FindContextList(index);
  if (known == nullptr || known->count == kNoId) {
    known = &ListContext(index, [&](auto&& push) {
      ForEachItem(record.context, [&](std::string_view item) { push(InternWord(item)); });
    });
  }
  return {m_contextItems.data() + known->first, known->count};
}

void CKbIndex::CoverWordMarks() {
  if (m_wordMarks.size() < m_itemTexts.size()) m_wordMarks.resize(m_itemTexts.size());
}

std::uint32_t CKbIndex::NextRound(std::uint32_t WordMarks::* field, std::uint32_t* round) {
  if (++*round == 0) {
    for (WordMarks& marks : m_wordMarks) marks.*field = 0;
    *round = 1;
  }
  return *round;
}

void CKbIndex::CompactContextItems() {
  // Into the memory of the last packing, so that packing again does not
  // fault in fresh pages.
  std::vector<std::uint32_t>& live = m_contextItemsSpare;
  live.clear();
  live.reserve(m_contextItemsLive);
  for (ContextList& list : m_contextLists) {
    if (list.record == kNoId || list.count == kNoId) continue;
    const auto from = m_contextItems.begin() + list.first;
    list.first = static_cast<std::uint32_t>(live.size());
    list.capacity = list.count;
    live.insert(live.end(), from, from + list.count);
  }
  m_contextItems.swap(live);
  m_contextItemsLive = m_contextItems.size();
}

void CKbIndex::AddHit(std::uint32_t record, std::uint32_t weight) {
  const std::uint64_t bit = std::uint64_t{1} << (record & 63);
  std::uint64_t& word = m_hitBits[record >> 6];
  if ((word & bit) == 0) {
    word |= bit;
    m_hitSummary[record >> 12] |= std::uint64_t{1} << ((record >> 6) & 63);
    m_hitWeight[record] = 0;
  }
  // Counts stay far below the flag: a remark has fewer than 2^31 words.
  if (weight == kInexact) {
    m_hitWeight[record] |= kInexact;
  } else {
    m_hitWeight[record] += weight;
  }
}

const std::vector<std::string>& CKbIndex::WordsOf(std::string_view text) {
  SplitText* oldest = &m_splitTexts[0];
  for (SplitText& entry : m_splitTexts) {
    if (entry.lastUsed != 0 && EqualsLowered(text, entry.lowered)) {
      entry.lastUsed = m_chooseCalls;
      return entry.words;
    }
    if (entry.lastUsed < oldest->lastUsed) oldest = &entry;
  }
  oldest->lowered.assign(text);
  LowerWin(oldest->lowered);
  oldest->words = SplitWords(oldest->lowered);
  oldest->lastUsed = m_chooseCalls;
  return oldest->words;
}

int CKbIndex::Choose(const CKbRecords& records, std::string_view remark,
                     std::span<const std::string> contextRemarks, bool filterAbuse) {
  m_lastLookedAt = 0;
  ++m_chooseCalls;
  const std::vector<std::string>& words = WordsOf(remark);
  if (words.empty() || m_indexed == 0) return -1;

  // The remark's distinct words, with where each occurs; words with bars
  // may span items and are tested against the record's texts.
  // Tables and lists of this call in members kept from call to call, so
  // that an ordinary remark allocates nothing.
  CWordTable& remarkWords = m_scratch.remarkWords;
  remarkWords.Clear();
  std::vector<std::uint32_t>& wordAt = m_scratch.wordAt;
  wordAt.assign(words.size(), 0);
  std::vector<std::uint32_t>& barPositions = m_scratch.barPositions;
  barPositions.clear();
  for (std::size_t p = 0; p < words.size(); ++p) {
    wordAt[p] = remarkWords.Add(words[p], Hash(words[p]));
    if (words[p].find('|') != std::string::npos) barPositions.push_back(static_cast<std::uint32_t>(p));
  }
  const std::size_t distinct = remarkWords.Size();
  // Positions of each word, ascending: word id's from positionsFirst[id].
  std::vector<std::uint32_t>& positionsFirst = m_scratch.positionsFirst;
  positionsFirst.assign(distinct + 1, 0);
  for (std::uint32_t id : wordAt) ++positionsFirst[id + 1];
  for (std::size_t id = 0; id < distinct; ++id) positionsFirst[id + 1] += positionsFirst[id];
  std::vector<std::uint32_t>& positions = m_scratch.positions;
  positions.assign(words.size(), 0);
  {
    std::vector<std::uint32_t>& fill = m_scratch.fill;
    fill.assign(positionsFirst.begin(), positionsFirst.end() - 1);
    for (std::size_t p = 0; p < words.size(); ++p) positions[fill[wordAt[p]]++] = static_cast<std::uint32_t>(p);
  }
  // How many occurrences of word id come after position `after` (-1: all).
  auto countAfter = [&](std::uint32_t id, long long after) -> long long {
    const auto begin = positions.begin() + positionsFirst[id];
    const auto end = positions.begin() + positionsFirst[id + 1];
    if (after < 0) return end - begin;
    return end - std::upper_bound(begin, end, static_cast<std::uint32_t>(after));
  };

  // The context pass: a cancelling word resets the points gathered before
  // it, so only the words after the last one count, each occurrence once.
  CWordTable& contextWords = m_scratch.contextWords;
  contextWords.Clear();
  std::vector<std::string_view>& contextBarWords = m_scratch.contextBarWords;
  contextBarWords.clear();
  // The table below points into the words: more texts than the entries
  // hold are split into words of this call's own.
  const bool splitKept = contextRemarks.size() + 1 <= kSplitTextsKept;
  std::vector<std::vector<std::string>> ownWords;
  for (const std::string& past : contextRemarks) {
    const std::vector<std::string>& pastWords = splitKept ? WordsOf(past) : ownWords.emplace_back(SplitWords(past));
    for (const std::string& w : pastWords) {
      if (HasWord(kContextStopList, w)) {
        contextWords.Clear();
        contextBarWords.clear();
      } else if (w.find('|') != std::string::npos) {
        contextBarWords.push_back(w);
      } else {
        contextWords.Add(w, Hash(w));
      }
    }
  }
  const bool anyContext = contextWords.Size() != 0 || !contextBarWords.empty();
  std::vector<std::uint64_t>& contextWordBits = m_scratch.contextWordBits;
  contextWordBits.assign(contextWords.Size(), 0);
  // Each context word is marked, with its count, on its number among all
  // words the index knows. The words added for contexts since the build
  // are dropped, with every context list, once they outnumber
  // kLearnedWordsKept and the key items, so a long chat does not grow the
  // table without end.
  if (m_itemTexts.size() - m_keyItems > std::max<std::size_t>(kLearnedWordsKept, m_keyItems)) ForgetLearnedWords();
  std::vector<std::uint32_t>& contextIds = m_scratch.contextIds;
  contextIds.assign(contextWords.Size(), 0);
  for (std::uint32_t id = 0; id < contextWords.Size(); ++id) {
    contextWordBits[id] = Folded(ItemBits(contextWords.Text(id)));
    contextIds[id] = InternWord(contextWords.Text(id));
  }
  CoverWordMarks();
  const std::uint32_t contextRound = NextRound(&WordMarks::inContext, &m_contextRound);
  for (std::uint32_t id = 0; id < contextWords.Size(); ++id) {
    WordMarks& marks = m_wordMarks[contextIds[id]];
    marks.inContext = contextRound;
    marks.count = contextWords.Count(id);
  }
  auto contextScore = [&](const KbRecordRef& record, std::uint32_t r) -> long long {
    const std::uint64_t bits = m_info[r].contextBits;
    // A context without items holds no word.
    if (!anyContext || bits == 0) return 0;
    long long score = 0;
    for (std::string_view w : contextBarWords) score += HasWord(record.context, w) ? 1 : 0;
    if (contextWords.Size() == 0) return score;
    // For a few words the bits can rule every one out.
    if (contextWords.Size() <= kFewContextWords) {
      bool possible = false;
      for (std::uint32_t id = 0; id < contextWords.Size() && !possible; ++id) {
        possible = (contextWordBits[id] & bits) == contextWordBits[id];
      }
      if (!possible) return score;
    }
    // The record's distinct context items against the words, by number:
    // a word without bars is in the context exactly when it is an item.
    for (std::uint32_t item : ContextItems(record, r)) {
      const WordMarks& marks = m_wordMarks[item];
      if (marks.inContext == contextRound) score += marks.count;
    }
    return score;
  };

  // The most context points a record with n context items can get: the n
  // largest counts of the context words, and one for each word with bars.
  std::vector<long long>& contextBound = m_scratch.contextBound;
  contextBound.assign(1, 0);
  {
    std::vector<std::uint32_t>& counts = m_scratch.counts;
    counts.clear();
    for (std::uint32_t id = 0; id < contextWords.Size(); ++id) counts.push_back(contextWords.Count(id));
    std::sort(counts.rbegin(), counts.rend());
    const long long bars = static_cast<long long>(contextBarWords.size());
    long long sum = 0;
    for (std::uint32_t c : counts) contextBound.push_back((sum += c) + bars);
    if (counts.empty()) contextBound.push_back(bars);
  }
  auto contextLimitOfItems = [&](std::uint8_t contextItems) -> long long {
    if (contextItems == 0) return 0;
    if (contextItems == kManyContextItems) return contextBound.back();
    return contextBound[std::min<std::size_t>(contextItems, contextBound.size() - 1)];
  };
  auto contextLimit = [&](const Hot& hot) { return contextLimitOfItems(hot.contextItems); };

  // Folded item bits of each remark word, to rule stop words out.
  std::vector<std::uint32_t>& remarkWordBits = m_scratch.remarkWordBits;
  remarkWordBits.assign(distinct, 0);
  for (std::uint32_t id = 0; id < distinct; ++id) remarkWordBits[id] = Folded(ItemBits(remarkWords.Text(id)));

  // Per remark word id: the candidate it was last seen as a stop word or a
  // key of, so that a record's items are each taken once.
  std::vector<std::size_t>& stopSeen = m_scratch.stopSeen;
  std::vector<std::size_t>& keySeen = m_scratch.keySeen;
  stopSeen.assign(distinct, 0);
  keySeen.assign(distinct, 0);
  std::size_t looked = 0;
  long long bestScore = 0;
  int chosen = -1;
  // The score of record r, which `weight` of the remark's words may hit
  // (kInexact: some word with bars), moving *mark on as its first key hit
  // does; 0 when it cannot be chosen. Counts as a record looked at.
  auto exactScore = [&](std::uint32_t r, std::uint32_t weight, long long* mark) -> long long {
    ++looked;
    const KbRecordRef record = records[r];
    if (filterAbuse && m_hot[r].filter != kFilterPasses && !PassesFilter(record, r)) return 0;
    const RecordInfo& info = m_info[r];
    const std::uint16_t keysField = m_hot[r].keysLength;
    const long long keysLength = static_cast<long long>(keysField == kLongKeys ? record.keys.size() : keysField);
    long long hitsAfterStop = weight;
    long long lastStop = -1;
    // Stop words matter only when one of the remark's words may be one:
    // for a short remark the bits tell without reading the stop list.
    bool mayStop = info.stopBits != 0;
    if (mayStop && distinct <= kFewRemarkWords) {
      mayStop = false;
      for (std::uint32_t id = 0; id < distinct && !mayStop; ++id) {
        mayStop = (remarkWordBits[id] & info.stopBits) == remarkWordBits[id];
      }
    }
    if ((weight & kInexact) != 0 || mayStop) {
      // The general case: the last stop word of the remark, then the key
      // hits, from the record's own items and the words with bars.
      if (mayStop) {
        ForEachItem(record.stopWords, [&](std::string_view item) {
          const std::uint32_t id = remarkWords.Find(item, Hash(item));
          if (id == CWordTable::kNone) return;
          stopSeen[id] = looked;
          lastStop = std::max<long long>(lastStop, positions[positionsFirst[id + 1] - 1]);
        });
        for (std::uint32_t p : barPositions) {
          if (HasWord(record.stopWords, words[p])) lastStop = std::max<long long>(lastStop, p);
        }
      }
      bool anyHit = false;
      hitsAfterStop = 0;
      ForEachItem(record.keys, [&](std::string_view item) {
        const std::uint32_t id = remarkWords.Find(item, Hash(item));
        if (id == CWordTable::kNone || stopSeen[id] == looked || keySeen[id] == looked) return;
        keySeen[id] = looked;
        anyHit = true;
        hitsAfterStop += countAfter(id, lastStop);
      });
      if ((weight & kInexact) != 0) {
        for (std::uint32_t p : barPositions) {
          if (mayStop && HasWord(record.stopWords, words[p])) continue;
          if (!HasWord(record.keys, words[p])) continue;
          anyHit = true;
          hitsAfterStop += static_cast<long long>(p) > lastStop ? 1 : 0;
        }
      }
      // No key hit: the record's score ends at its context score or at 0
      // after a stop word, and either way it is not chosen.
      if (!anyHit) return 0;
    }
    const long long fromContext = contextScore(record, r);
    // Every hit of one record is worth what its first is.
    const long long points = KeyHitPoints(mark, keysLength);
    const long long total = (lastStop >= 0 ? 0 : fromContext) + points * hitsAfterStop;
    // Context alone never chooses a record.
    return total == fromContext ? 0 : total;
  };
  // A record that fails the filter is never chosen, and its mark is not in
  // the breakers: once its result is known it is passed over unscored.
  auto knownToFail = [&](const Hot& hot) { return filterAbuse && hot.filter == kFilterFails; };

  // For a remark of a few distinct words, every record a word can hit is
  // known from the postings (for words with bars, worked out now) and the
  // length mark before each record from the breakers: the records are
  // chosen by bounds, most of them never looked at. A long remark gathers
  // its hits in the set below instead: walking many lists in step costs
  // more than the records it passes over.
  if (distinct <= kMostBoundWords) {
    std::vector<ChoiceTerm> terms;
    std::vector<std::uint32_t> items;
    // The exact hits of each word with bars and their breakers, worked out
    // for this remark.
    std::vector<std::vector<std::uint32_t>> barHits;
    std::vector<std::vector<KeysBreaker>> barBreakers;
    barHits.reserve(distinct);
    barBreakers.reserve(distinct);
    for (std::uint32_t id = 0; id < distinct; ++id) {
      const std::string_view word = remarkWords.Text(id);
      if (word.find('|') != std::string_view::npos) {
        barHits.emplace_back();
        barBreakers.emplace_back();
        BarWordHits(records, word, filterAbuse, &barHits.back(), &barBreakers.back());
        if (barHits.back().empty()) continue;
        items.push_back(kNoId);
        terms.push_back({barHits.back(), barBreakers.back(), remarkWords.Count(id), true, {}});
        continue;
      }
      const std::uint32_t item = KeyItemId(word);
      if (item == kNoId) continue;
      // Worked out for every word before any is taken: working them out
      // may move the breakers of the others.
      Breakers(records, item, word, filterAbuse);
      items.push_back(item);
      const Span postings = m_spans[item];
      terms.push_back({{m_postings.data() + postings.first, postings.count}, {}, remarkWords.Count(id), false, {}});
    }
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (items[t] != kNoId) terms[t].breakers = KnownBreakers(items[t], filterAbuse);
    }
    if (m_contextItemsOf.size() != m_indexed) ListWideContexts(records);
    std::vector<std::vector<std::uint32_t>> barWide;
    barWide.reserve(barHits.size());
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (items[t] == kNoId) {
        // A word with bars: its wide records among the few it hits.
        barWide.emplace_back();
        for (std::uint32_t r : terms[t].postings) {
          if (m_listedWide[r]) barWide.back().push_back(r);
        }
        terms[t].wide = barWide.back();
        continue;
      }
      const auto wide = m_wideByItem.find(items[t]);
      if (wide != m_wideByItem.end()) terms[t].wide = wide->second;
    }
    const long long contextNarrow = anyContext ? contextLimitOfItems(kNarrowContextItems) : 0;
    chosen = ChooseByBounds(
        std::move(terms), contextNarrow,
        [&](std::uint32_t r) { return anyContext ? contextLimitOfItems(m_contextItemsOf[r]) : 0; },
        [&](std::uint32_t r, long long hits, bool inexact, long long markBefore, long long best) -> long long {
          const Hot hot = m_hot[r];
          if (knownToFail(hot)) return 0;
          // With its own points known, the bound is often enough.
          const long long keysLength =
              static_cast<long long>(hot.keysLength == kLongKeys ? records[r].keys.size() : hot.keysLength);
          const long long points = markBefore == -1 || keysLength <= markBefore ? 10 : 9;
          if (points * hits + (anyContext ? contextLimit(hot) : 0) <= best) return 0;
          return exactScore(r, inexact ? kInexact : static_cast<std::uint32_t>(hits), &markBefore);
        });
    m_lastLookedAt = looked;
    return chosen;
  }

  // The hit set: every record one of the words can hit, with the number of
  // exact words its keys hold.
  const std::size_t bitWords = (std::size_t{m_indexed} + 63) / 64;
  if (m_hitBits.size() != bitWords) {
    m_hitBits.assign(bitWords, 0);
    m_hitSummary.assign((bitWords + 63) / 64, 0);
    m_hitWeight.assign(m_indexed, 0);
  } else if (m_hitSetDirty) {
    std::fill(m_hitBits.begin(), m_hitBits.end(), 0);
    std::fill(m_hitSummary.begin(), m_hitSummary.end(), 0);
  }
  m_hitSetDirty = true;
  for (std::uint32_t id = 0; id < distinct; ++id) {
    const std::string_view word = remarkWords.Text(id);
    if (word.find('|') == std::string_view::npos) {
      for (std::uint32_t r : Postings(word)) AddHit(r, remarkWords.Count(id));
    } else {
      for (std::uint32_t r : WordPostings(word)) AddHit(r, kInexact);
    }
  }

  // The records in file order, clearing the set as it is read.
  m_hitRecords.clear();
  for (std::size_t s = 0; s < m_hitSummary.size(); ++s) {
    std::uint64_t summary = m_hitSummary[s];
    m_hitSummary[s] = 0;
    while (summary != 0) {
      const std::size_t w = s * 64 + static_cast<std::size_t>(std::countr_zero(summary));
      summary &= summary - 1;
      std::uint64_t bits = m_hitBits[w];
      m_hitBits[w] = 0;
      while (bits != 0) {
        const auto r = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        m_hitRecords.push_back(r);
        bits &= bits - 1;
      }
    }
  }
  m_hitSetDirty = false;
  // The length mark before each record is known from the breakers of the
  // remark's words: the set is read back from its last record, and a
  // record whose bound cannot beat the best so far is passed over.
  std::vector<KeysBreaker> marks;  // every word's breakers
  long long barWords = 0;          // occurrences of words with bars
  for (std::uint32_t id = 0; id < distinct; ++id) {
    const std::string_view word = remarkWords.Text(id);
    if (word.find('|') != std::string_view::npos) {
      std::vector<std::uint32_t> hits;
      BarWordHits(records, word, filterAbuse, &hits, &marks);
      barWords += remarkWords.Count(id);
      continue;
    }
    const std::uint32_t item = KeyItemId(word);
    if (item == kNoId) continue;
    const std::span<const KeysBreaker> breakers = Breakers(records, item, word, filterAbuse);
    marks.insert(marks.end(), breakers.begin(), breakers.end());
  }
  // Ordered by record, each holding the shortest keys length up to it.
  std::sort(marks.begin(), marks.end(), [](const KeysBreaker& a, const KeysBreaker& b) {
    return a.record < b.record || (a.record == b.record && a.keysLength < b.keysLength);
  });
  for (std::size_t j = 1; j < marks.size(); ++j) {
    marks[j].keysLength = std::min(marks[j].keysLength, marks[j - 1].keysLength);
  }
  std::size_t markAt = marks.size();
  for (std::size_t k = m_hitRecords.size(); k-- > 0;) {
    // The records lie scattered over the tables: ask for the memory of one
    // a few places ahead while this one is weighed.
    if (k >= kScorePrefetchAhead) {
      const std::uint32_t ahead = m_hitRecords[k - kScorePrefetchAhead];
      Prefetch(&m_hitWeight[ahead]);
      Prefetch(&m_hot[ahead]);
    }
    const std::uint32_t r = m_hitRecords[k];
    const Hot hot = m_hot[r];
    if (knownToFail(hot)) continue;
    while (markAt != 0 && marks[markAt - 1].record >= r) --markAt;
    long long markBefore = markAt != 0 ? static_cast<long long>(marks[markAt - 1].keysLength) : -1;
    const std::uint32_t weight = m_hitWeight[r];
    const long long keysLength = static_cast<long long>(hot.keysLength == kLongKeys ? records[r].keys.size() : hot.keysLength);
    const long long points = markBefore == -1 || keysLength <= markBefore ? 10 : 9;
    const long long hits = static_cast<long long>(weight & ~kInexact) + ((weight & kInexact) != 0 ? barWords : 0);
    if (points * hits + (anyContext ? contextLimit(hot) : 0) <= bestScore) continue;
    const long long total = exactScore(r, weight, &markBefore);
    if (total > bestScore) {
      bestScore = total;
      chosen = static_cast<int>(r);
    }
  }
  m_lastLookedAt = looked;
  return chosen;
}
