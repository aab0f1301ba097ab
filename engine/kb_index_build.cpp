#include "engine/kb_index_build.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>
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

// The large scratch tables of the build come from pages of their own.
using PageVector = std::vector<std::uint32_t, CPageAllocator<std::uint32_t>>;
// The texts of items, per id.
using ItemTexts = std::vector<std::string_view, CPageAllocator<std::string_view>>;

// The key items of one record range in file order, each as the range's own
// number for it (a local id), four bytes a key item: an id with
// kStartsRecord begins the next record that lists any item, a kSkip entry
// passes over records that list none (its low bits: how many). Kept in
// chunks of pages, so it grows without copying and is handed back as soon
// as its postings are laid.
class CIdStream {
 public:
  static constexpr std::uint32_t kStartsRecord = 0x80000000u;
  static constexpr std::uint32_t kSkip = 0x40000000u;
  static constexpr std::uint32_t kValue = kSkip - 1;

  void Push(std::uint32_t entry) {
    if (m_chunks.empty() || m_chunks.back().size() == kChunk) {
      m_chunks.emplace_back();
      m_chunks.back().reserve(kChunk);
    }
    m_chunks.back().push_back(entry);
  }
  // Calls fn(localId, record) for every entry, the records counted from
  // first.
  template <typename Fn>
  void ForEach(std::uint32_t first, Fn&& fn) const {
    std::uint32_t next = first, record = first;
    for (const PageVector& chunk : m_chunks) {
      for (const std::uint32_t entry : chunk) {
        if ((entry & kSkip) != 0) {
          next += entry & kValue;
          continue;
        }
        if ((entry & kStartsRecord) != 0) record = next++;
        fn(entry & kValue, record);
      }
    }
  }
  void Release() { std::vector<PageVector>().swap(m_chunks); }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 18;  // a MiB of entries
  std::vector<PageVector> m_chunks;
};

// What the first step finds in one record range: its distinct key items
// (those a remark word can hit) numbered in the order they first occur,
// how many of its records list each, and its items in file order; its
// records with two empty items in a row and with any empty item. The later
// steps add, per local id, its id within the part that owns it and where
// its postings of this range go.
struct RangeItems {
  ItemTexts texts;
  std::vector<std::uint64_t, CPageAllocator<std::uint64_t>> hashes;
  PageVector counts, partIds, places;
  PageVector byOwner;                  // the local ids of part t's items: byOwner[ownerStart[t] ...]
  std::vector<std::uint32_t> ownerStart;
  CIdStream stream;
  std::vector<std::uint32_t> emptyPairs, emptyItems;
};

// Open addressing over the ids of items (their texts kept by the caller),
// at most three quarters full, 16 bytes an entry: an item is told apart by
// its head, length and part of its hash before its text is compared. It is
// scratch of the build: one per record range, so it stays small.
class CItemIds {
 public:
  static constexpr std::uint32_t kFree = UINT32_MAX;
  // Marks an item no remark word can hit, which has no id of the caller's:
  // its text is kept here.
  static constexpr std::uint32_t kDropped = 0x80000000u;

  explicit CItemIds(const ItemTexts& texts) : m_texts(texts), m_slots(1024) {}

  // Asks for the slot where item (hash: HashItem(item)) is looked for.
  void Prefetch(std::uint64_t hash) const { ::Prefetch(&m_slots[hash & (m_slots.size() - 1)]); }
  // The slot of item, or the free one where it would go.
  std::size_t Find(std::string_view item, std::uint64_t hash) const {
    const std::uint64_t head = Head(item);
    const std::uint32_t key = Key(item, hash);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Entry& e = m_slots[at];
      if (e.id == kFree) return at;
      // Up to eight bytes, head and length are the item.
      if (e.key == key && e.head == head && (item.size() <= sizeof head || TextOf(e.id) == item)) return at;
    }
  }
  // The id in a slot: kFree, an id of the caller's, or one with kDropped.
  std::uint32_t Id(std::size_t slot) const { return m_slots[slot].id; }
  // Fills the free slot that Find gave with id, or marks the item
  // dropped; the slots move when the table grows.
  void Add(std::size_t slot, std::uint32_t id, bool dropped, std::string_view item, std::uint64_t hash) {
    if (dropped) {
      id = kDropped | static_cast<std::uint32_t>(m_dropped.size());
      m_dropped.push_back(item);
    }
    m_slots[slot] = Entry{Head(item), Key(item, hash), id};
    if (++m_used * 4 > m_slots.size() * 3) Grow();
  }

 private:
  struct Entry {
    std::uint64_t head = 0;
    std::uint32_t key = 0;  // the hash's top 24 bits, and the length up to 255
    std::uint32_t id = kFree;
  };
  static std::uint32_t Key(std::string_view item, std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 40) << 8 | static_cast<std::uint32_t>(std::min<std::size_t>(item.size(), 255));
  }
  std::string_view TextOf(std::uint32_t id) const {
    return (id & kDropped) != 0 ? m_dropped[id & ~kDropped] : m_texts[id];
  }
  void Grow() {
    // A large vocabulary's table is read at random: large pages spare the
    // lookups most of their misses of the address cache.
    std::vector<Entry, CPageAllocator<Entry>> old;
    old.reserve(m_slots.size() * 2);
    AskForLargePages(old.data(), old.capacity() * sizeof(Entry));
    old.resize(old.capacity());
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Entry& e : old) {
      if (e.id == kFree) continue;
      std::size_t at = HashItem(TextOf(e.id)) & mask;
      while (m_slots[at].id != kFree) at = (at + 1) & mask;
      m_slots[at] = e;
    }
  }
  const ItemTexts& m_texts;
  ItemTexts m_dropped;
  std::vector<Entry, CPageAllocator<Entry>> m_slots;
  std::size_t m_used = 0;
};

unsigned Owner(std::uint64_t hash, unsigned parts) { return static_cast<unsigned>((hash >> 32) % parts); }

// Step 1, over the records of part k (see CKbRecordFacts::PartBegin), the
// one step per record: what the scoring keeps of it, whether a word of
// bars alone may hit it, and its key items (each once however often its
// keys repeat it) as local ids. An item's slot is asked for when its
// record is read and looked up kAhead items later, so that the lookups of
// a large vocabulary wait on memory together instead of one after another.
void PassRecords(const CKbRecords& records, unsigned k, unsigned parts, CKbRecordFacts& facts, RangeItems& out) {
  const std::uint32_t begin = facts.PartBegin(k), end = facts.PartBegin(k + 1);
  struct Pending {
    std::string_view item;
    std::uint64_t hash;
    std::uint32_t record;
  };
  constexpr std::size_t kAhead = 16;
  constexpr std::size_t kFewIds = 16;  // a record with more is deduplicated by lastRecord
  CItemIds ids(out.texts);
  std::vector<Pending> pending;
  std::vector<std::uint32_t> lastRecord;  // per local id, for records of many items
  std::vector<std::uint32_t> recordIds;   // those of the record being listed
  std::uint32_t next = begin;             // the record a kStartsRecord entry stands for
  std::uint32_t listing = begin;          // the record of recordIds
  auto list = [&](const Pending& p) {
    const std::size_t slot = ids.Find(p.item, p.hash);
    std::uint32_t id = ids.Id(slot);
    if (id == CItemIds::kFree) {
      id = static_cast<std::uint32_t>(out.texts.size());
      const bool dropped = !CanBeWordPart(p.item);
      // Local ids must leave the stream's flag bits free.
      if (id == CIdStream::kValue) throw std::bad_alloc();
      if (!dropped) {
        out.texts.push_back(p.item);
        out.hashes.push_back(p.hash);
        out.counts.push_back(0);
        lastRecord.push_back(kNoItem);
      }
      ids.Add(slot, id, dropped, p.item, p.hash);  // after its text, which a growing table reads
      if (dropped) return;
    }
    if ((id & CItemIds::kDropped) != 0) return;
    if (p.record != listing || recordIds.empty()) {
      listing = p.record;
      recordIds.clear();
      for (; next < p.record; next += std::min(p.record - next, CIdStream::kValue)) {
        out.stream.Push(CIdStream::kSkip | std::min(p.record - next, CIdStream::kValue));
      }
      next = p.record + 1;
      out.stream.Push(id | CIdStream::kStartsRecord);
    } else if (recordIds.size() < kFewIds) {
      if (std::find(recordIds.begin(), recordIds.end(), id) != recordIds.end()) return;
      out.stream.Push(id);
    } else {
      if (recordIds.size() == kFewIds) {
        for (const std::uint32_t known : recordIds) lastRecord[known] = listing;
      }
      if (lastRecord[id] == listing) return;
      lastRecord[id] = listing;
      out.stream.Push(id);
    }
    recordIds.push_back(id);
    ++out.counts[id];
  };
  std::size_t done = 0;
  for (std::uint32_t i = begin; i < end; ++i) {
    const KbRecordRef record = records[i];
    bool hasEmpty = false;
    ForEachItem(record.keys, [&](std::string_view item) {
      if (item.empty()) {
        hasEmpty = true;
        return;
      }
      const std::uint64_t hash = HashItem(item);
      ids.Prefetch(hash);
      pending.push_back({item, hash, i});
    });
    for (; pending.size() - done > kAhead; ++done) list(pending[done]);
    if (done > 4 * kAhead) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
      done = 0;
    }
    if (hasEmpty && HoldsTwoEmptyItems(record.keys)) out.emptyPairs.push_back(i);
    if (hasEmpty) out.emptyItems.push_back(i);
    facts.Set(i, k, record);
  }
  for (; done < pending.size(); ++done) list(pending[done]);
  // The local ids by the part that owns them, each part's in order.
  out.ownerStart.assign(parts + 1, 0);
  for (const std::uint64_t hash : out.hashes) ++out.ownerStart[Owner(hash, parts) + 1];
  for (unsigned t = 0; t < parts; ++t) out.ownerStart[t + 1] += out.ownerStart[t];
  out.byOwner.resize(out.texts.size());
  std::vector<std::uint32_t> fill(out.ownerStart.begin(), out.ownerStart.end() - 1);
  for (std::uint32_t id = 0; id < out.texts.size(); ++id) out.byOwner[fill[Owner(out.hashes[id], parts)]++] = id;
}

// The items one part owns, ids in the order they first occur in the file,
// and per id how many records list it.
struct ItemsOfPart {
  ItemTexts texts;
  std::vector<std::uint64_t, CPageAllocator<std::uint64_t>> hashes;
  PageVector counts;
};

// Step 2, for part t of the hash range: gives the items it owns their ids,
// from the ranges' local items in file order, and each range's postings of
// an item their place among the item's postings (the earlier ranges' come
// first, so every list is in file order).
void OwnItems(std::vector<RangeItems>& ranges, unsigned t, ItemsOfPart& out) {
  CItemIds ids(out.texts);
  for (RangeItems& range : ranges) {
    for (std::uint32_t n = range.ownerStart[t]; n < range.ownerStart[t + 1]; ++n) {
      const std::uint32_t local = range.byOwner[n];
      const std::uint64_t hash = range.hashes[local];
      const std::string_view item = range.texts[local];
      const std::size_t slot = ids.Find(item, hash);
      std::uint32_t id = ids.Id(slot);
      if (id == CItemIds::kFree) {
        id = static_cast<std::uint32_t>(out.texts.size());
        out.texts.push_back(item);
        out.hashes.push_back(hash);
        out.counts.push_back(0);
        ids.Add(slot, id, false, item, hash);
      }
      range.partIds[local] = id;
      range.places[local] = out.counts[id];
      out.counts[id] += range.counts[local];
    }
  }
}

// Step 3, over record range k: lays its postings in their places in the
// one table of postings, whose lists start at firsts (per global id).
void LayPostings(RangeItems& range, std::uint32_t begin, unsigned parts, std::span<const std::uint32_t> partBase,
                 std::span<const std::uint32_t> firsts, std::span<std::uint32_t> postings) {
  for (std::size_t local = 0; local < range.texts.size(); ++local) {
    range.places[local] += firsts[partBase[Owner(range.hashes[local], parts)] + range.partIds[local]];
  }
  std::uint32_t* const to = postings.data();
  std::uint32_t* const places = range.places.data();
  range.stream.ForEach(begin, [&](std::uint32_t local, std::uint32_t record) { to[places[local]++] = record; });
  range.stream.Release();
}

}  // namespace

void BuildKbIndexTables(const CKbRecords& records, std::uint32_t indexed, unsigned parts, CKbItemTable& items,
                        CKbPostings& postings, CKbRecordFacts& facts) {
  facts.Reset(indexed, parts);
  std::vector<RangeItems> ranges(parts);
  RunParts(parts, [&](unsigned k) {
    RangeItems& range = ranges[k];
    PassRecords(records, k, parts, facts, range);
    range.partIds.resize(range.texts.size());
    range.places.resize(range.texts.size());
  });
  std::vector<ItemsOfPart> owned(parts);
  RunParts(parts, [&](unsigned t) { OwnItems(ranges, t, owned[t]); });

  // One table of all items, the parts' ids following one another, and of
  // their postings, each list where the one before it ends.
  std::vector<std::uint32_t> partBase(parts + 1, 0), counts;
  std::vector<CKbItemTable::PartItems> keyItems;
  for (unsigned t = 0; t < parts; ++t) {
    partBase[t + 1] = partBase[t] + static_cast<std::uint32_t>(owned[t].texts.size());
    counts.insert(counts.end(), owned[t].counts.begin(), owned[t].counts.end());
    keyItems.push_back({owned[t].texts, owned[t].hashes});
  }
  items.BuildKeyItems(keyItems);
  owned.clear();
  const std::span<std::uint32_t> laid = postings.Reset(counts, parts);
  // counts becomes where each list starts.
  std::uint32_t next = 0;
  for (std::uint32_t& count : counts) next += std::exchange(count, next);
  RunParts(parts, [&](unsigned k) { LayPostings(ranges[k], facts.PartBegin(k), parts, partBase, counts, laid); });

  std::vector<std::uint32_t> emptyPairs, emptyItems;
  for (const RangeItems& range : ranges) {
    emptyPairs.insert(emptyPairs.end(), range.emptyPairs.begin(), range.emptyPairs.end());
    emptyItems.insert(emptyItems.end(), range.emptyItems.begin(), range.emptyItems.end());
  }
  postings.SetEmptyItems(std::move(emptyPairs), std::move(emptyItems));
}
