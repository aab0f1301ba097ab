#include "engine/kb_index_build.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/file_access.h"
#include "engine/kb_item_table.h"
#include "engine/kb_postings.h"
#include "engine/kb_record_facts.h"
#include "engine/kb_records.h"
#include "engine/parallel_parts.h"
#include "engine/prefetch.h"
#include "engine/text.h"

namespace {

// How many key items ahead the build asks for their texts.
constexpr std::size_t kSeenPrefetchAhead = 16;

std::uint64_t Head(std::string_view item) {
  std::uint64_t head = 0;
  std::memcpy(&head, item.data(), std::min<std::size_t>(item.size(), sizeof head));
  return head;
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

// One key item of one record, as the first step of the build hands it to
// the part that owns the item's hash range: its first eight bytes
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

// The large scratch tables of the build come from pages of their own.
using SeenList = std::vector<ItemSeen, CPageAllocator<ItemSeen>>;
using PageVector = std::vector<std::uint32_t, CPageAllocator<std::uint32_t>>;

// What the first step hands on: per record range k and owning part t, the
// items seen[k][t]; per range, its records with two empty items in a row
// and with any empty item.
struct RecordPass {
  std::vector<std::vector<SeenList>> seen;
  std::vector<std::vector<std::uint32_t>> emptyPairs, emptyItems;
};

// The items one part owns: ids in the order the items first occur, and the
// postings of each id laid out contiguously.
struct ItemsOfPart {
  std::vector<std::string_view> items;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint64_t> heads;  // per id: Head of its text, to tell most items apart without it
  std::vector<std::uint32_t> first;  // per id: where its postings start
  std::vector<std::uint32_t> count;  // per id: how many records it has
  PageVector postings;
};

unsigned Owner(std::uint64_t hash, unsigned parts) { return static_cast<unsigned>((hash >> 32) % parts); }

// Step 1, over record ranges, the one step per record: what the scoring
// keeps of it, whether a word of bars alone may hit it, and every key item
// handed on by its hash to the part that will own it.
RecordPass PassRecords(const CKbRecords& records, std::uint32_t indexed, unsigned parts, CKbRecordFacts& facts) {
  RecordPass pass;
  pass.seen.assign(parts, std::vector<SeenList>(parts));
  pass.emptyPairs.resize(parts);
  pass.emptyItems.resize(parts);
  auto rangeBegin = [&](unsigned k) { return static_cast<std::uint32_t>(std::uint64_t{indexed} * k / parts); };
  RunParts(parts, [&](unsigned k) {
    for (auto& list : pass.seen[k]) list.reserve((rangeBegin(k + 1) - rangeBegin(k)) * std::size_t{3} / parts);
    for (std::uint32_t i = rangeBegin(k); i < rangeBegin(k + 1); ++i) {
      const KbRecordRef record = records[i];
      bool hasEmpty = false;
      ForEachItem(record.keys, [&](std::string_view item) {
        if (item.empty()) {
          hasEmpty = true;
          return;
        }
        pass.seen[k][Owner(HashItem(item), parts)].push_back(MakeSeen(i, record.keys, item, Head(item)));
      });
      if (hasEmpty && HoldsTwoEmptyItems(record.keys)) pass.emptyPairs[k].push_back(i);
      if (hasEmpty) pass.emptyItems[k].push_back(i);
      facts.Set(i, record);
    }
  });
  return pass;
}

// The ids of one part's items: open addressing over ids, at most half full.
class CPartItemIds {
 public:
  explicit CPartItemIds(ItemsOfPart& out) : m_out(out), m_table(1024, kNoItem) {}

  // The id of the item e names (text read from the records only when its
  // head cannot tell it), added when new; kNoItem for an item no remark
  // word can hit.
  std::uint32_t IdOf(const ItemSeen& e, const CKbRecords& records) {
    const std::size_t length = e.place & 0xFF;
    const bool short8 = length <= sizeof(std::uint64_t);
    // A short item is its head: its hash is taken from there.
    std::string_view item = short8 ? std::string_view() : SeenText(e, records);
    std::uint64_t hash = 0;
    if (short8) {
      unsigned char bytes[sizeof(std::uint64_t)];
      std::memcpy(bytes, &e.head, sizeof bytes);
      hash = HashItem(std::string_view(reinterpret_cast<const char*>(bytes), length));
    } else {
      hash = HashItem(item);
    }
    const std::uint64_t head = short8 ? e.head : Head(item);
    const std::size_t size = short8 ? length : item.size();
    std::size_t at = hash & (m_table.size() - 1);
    while (m_table[at] != kNoItem && !Same(m_table[at], hash, head, size, short8, item)) {
      at = (at + 1) & (m_table.size() - 1);
    }
    if (m_table[at] != kNoItem) return m_table[at];
    if (short8) item = SeenText(e, records);
    if (!CanBeWordPart(item)) return kNoItem;
    const auto id = static_cast<std::uint32_t>(m_out.items.size());
    m_table[at] = id;
    m_out.items.push_back(item);
    m_out.hashes.push_back(hash);
    m_out.heads.push_back(head);
    if (m_out.items.size() * 2 > m_table.size()) Grow();
    return id;
  }

 private:
  bool Same(std::uint32_t id, std::uint64_t hash, std::uint64_t head, std::size_t size, bool short8,
            std::string_view item) const {
    return m_out.hashes[id] == hash && m_out.heads[id] == head && m_out.items[id].size() == size &&
           (short8 || m_out.items[id] == item);
  }
  void Grow() {
    m_table.assign(m_table.size() * 2, kNoItem);
    const std::size_t mask = m_table.size() - 1;
    for (std::uint32_t id = 0; id < m_out.items.size(); ++id) {
      std::size_t slot = m_out.hashes[id] & mask;
      while (m_table[slot] != kNoItem) slot = (slot + 1) & mask;
      m_table[slot] = id;
    }
  }

  ItemsOfPart& m_out;
  std::vector<std::uint32_t> m_table;
};

// Lays out the postings of every id of out contiguously from the (id,
// record) pairs, by a stable counting sort by id: each list stays in file
// order.
void SortPairs(const PageVector& pairId, const PageVector& pairRecord, ItemsOfPart& out) {
  out.count.assign(out.items.size(), 0);
  for (std::uint32_t id : pairId) ++out.count[id];
  out.first.resize(out.items.size());
  std::uint32_t next = 0;
  for (std::size_t id = 0; id < out.items.size(); ++id) {
    out.first[id] = next;
    next += out.count[id];
  }
  out.postings.resize(pairId.size());
  std::vector<std::uint32_t> fill(out.first.begin(), out.first.end());
  for (std::size_t n = 0; n < pairId.size(); ++n) out.postings[fill[pairId[n]]++] = pairRecord[n];
}

// Step 2, for the part t of the hash range: gives its items ids and lists
// their records. It takes the items from the record ranges in order, so
// every list is in file order; a record lists an item once however often
// its keys repeat it.
void OwnItems(const CKbRecords& records, RecordPass& pass, unsigned t, ItemsOfPart& out) {
  CPartItemIds ids(out);
  std::vector<std::uint32_t> lastRecord;  // per id: the last record that listed it
  PageVector pairId, pairRecord;
  std::size_t seenHere = 0;
  for (const auto& range : pass.seen) seenHere += range[t].size();
  pairId.reserve(seenHere);
  pairRecord.reserve(seenHere);
  for (auto& range : pass.seen) {
    const SeenList& list = range[t];
    for (std::size_t n = 0; n < list.size(); ++n) {
      const ItemSeen& e = list[n];
      // The texts of longer items lie far apart in the records: ask for
      // one a few items ahead.
      if (n + kSeenPrefetchAhead < list.size() && (list[n + kSeenPrefetchAhead].place & 0xFF) > sizeof(std::uint64_t)) {
        Prefetch(records.Keys(list[n + kSeenPrefetchAhead].record).data());
      }
      const std::uint32_t id = ids.IdOf(e, records);
      if (id == kNoItem) continue;
      if (id == lastRecord.size()) lastRecord.push_back(kNoItem);
      if (lastRecord[id] == e.record) continue;
      lastRecord[id] = e.record;
      pairId.push_back(id);
      pairRecord.push_back(e.record);
    }
    SeenList().swap(range[t]);
  }
  SortPairs(pairId, pairRecord, out);
}

// Step 3: one table of all items, their texts and their postings, the
// parts' ids following one another.
void JoinParts(const std::vector<ItemsOfPart>& owned, RecordPass& pass, unsigned parts, CKbItemTable& items,
               CKbPostings& postings) {
  std::size_t itemCount = 0, postingCount = 0, textBytes = 0;
  for (const ItemsOfPart& part : owned) {
    itemCount += part.items.size();
    postingCount += part.postings.size();
    for (std::string_view item : part.items) textBytes += item.size();
  }
  items.Reset(itemCount, textBytes);
  postings.Reset(itemCount, postingCount, parts);
  for (const ItemsOfPart& part : owned) {
    for (std::size_t id = 0; id < part.items.size(); ++id) items.Intern(part.items[id], part.hashes[id]);
    postings.AppendLists(part.first, part.count, part.postings);
  }
  items.EndKeyItems();
  std::vector<std::uint32_t> emptyPairs, emptyItems;
  for (const auto& list : pass.emptyPairs) emptyPairs.insert(emptyPairs.end(), list.begin(), list.end());
  for (const auto& list : pass.emptyItems) emptyItems.insert(emptyItems.end(), list.begin(), list.end());
  postings.SetEmptyItems(std::move(emptyPairs), std::move(emptyItems));
}

}  // namespace

void BuildKbIndexTables(const CKbRecords& records, std::uint32_t indexed, unsigned parts, CKbItemTable& items,
                        CKbPostings& postings, CKbRecordFacts& facts) {
  facts.Reset(indexed, parts);
  RecordPass pass = PassRecords(records, indexed, parts, facts);
  std::vector<ItemsOfPart> owned(parts);
  RunParts(parts, [&](unsigned t) { OwnItems(records, pass, t, owned[t]); });
  JoinParts(owned, pass, parts, items, postings);
}
