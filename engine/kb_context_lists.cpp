#include "engine/kb_context_lists.h"

#include <algorithm>

#include "engine/kb_item_table.h"
#include "engine/kb_record_facts.h"
#include "engine/kb_records.h"
#include "engine/parallel_parts.h"
#include "engine/text.h"

namespace {

constexpr std::uint32_t kFree = UINT32_MAX;
constexpr std::uint32_t kUnknown = UINT32_MAX;

// Entries no list points to that are kept before the lists are packed
// again: packing costs one pass over the lists.
constexpr std::size_t kItemsSlack = 4096;

}  // namespace

void CKbContextLists::Clear() {
  m_lists.clear();
  m_listsUsed = 0;
  m_items.clear();
  m_live = 0;
  m_pieces.clear();
}

CKbContextLists::List& CKbContextLists::Add(std::uint32_t record) {
  if ((m_listsUsed + 1) * 2 > m_lists.size()) {
    std::vector<List> old(std::max<std::size_t>(64, m_lists.size() * 2));
    old.swap(m_lists);
    const std::size_t mask = m_lists.size() - 1;
    for (const List& entry : old) {
      if (entry.record == kFree) continue;
      std::size_t at = Slot(entry.record) & mask;
      while (m_lists[at].record != kFree) at = (at + 1) & mask;
      m_lists[at] = entry;
    }
  }
  const std::size_t mask = m_lists.size() - 1;
  std::size_t at = Slot(record) & mask;
  while (m_lists[at].record != kFree) at = (at + 1) & mask;
  ++m_listsUsed;
  m_lists[at].record = record;
  return m_lists[at];
}

std::uint32_t CKbContextLists::NextRound() {
  if (++m_seenRound == 0) {
    std::fill(m_seen.begin(), m_seen.end(), 0);
    m_seenRound = 1;
  }
  return m_seenRound;
}

template <typename AddItems>
CKbContextLists::List& CKbContextLists::Make(std::uint32_t index, const CKbItemTable& items, std::size_t records,
                                             AddItems&& add) {
  // Packing walks every list: it waits until the dead entries outnumber
  // the live ones and the records together.
  if (m_items.size() - m_live > m_live + records + kItemsSlack) Pack();
  const std::size_t first = m_items.size();
  add([&](std::uint32_t id) { m_items.push_back(id); });
  // Each item once, kept where it first occurs; adding may have interned
  // new words.
  if (m_seen.size() < items.Size()) m_seen.resize(items.Size());
  const std::uint32_t round = NextRound();
  std::size_t kept = first;
  for (std::size_t k = first; k < m_items.size(); ++k) {
    const std::uint32_t item = m_items[k];
    if (m_seen[item] == round) continue;
    m_seen[item] = round;
    m_items[kept++] = item;
  }
  m_items.resize(kept);
  const auto count = static_cast<std::uint32_t>(kept - first);
  // Looked up only now: packing moves the lists.
  List* known = Find(index);
  if (known != nullptr && known->count != kUnknown) {
    if (count <= known->capacity) {
      // Into the old list's place, whose entries stay in use.
      std::copy(m_items.begin() + static_cast<std::ptrdiff_t>(first), m_items.end(),
                m_items.begin() + known->first);
      m_items.resize(first);
      known->count = count;
      return *known;
    }
    m_live -= known->capacity;
  }
  // Adding an entry may move the table.
  if (known == nullptr) known = &Add(index);
  known->first = static_cast<std::uint32_t>(first);
  known->count = count;
  known->capacity = count;
  m_live += count;
  return *known;
}

void CKbContextLists::Pack() {
  // Into the memory of the last packing, so that packing again does not
  // fault in fresh pages.
  std::vector<std::uint32_t>& live = m_spare;
  live.clear();
  live.reserve(m_live);
  for (List& list : m_lists) {
    if (list.record == kFree || list.count == kUnknown) continue;
    const auto from = m_items.begin() + list.first;
    list.first = static_cast<std::uint32_t>(live.size());
    list.capacity = list.count;
    live.insert(live.end(), from, from + list.count);
  }
  m_items.swap(live);
  m_live = m_items.size();
}

CKbContextLists::List& CKbContextLists::ListNow(const KbRecordRef& record, std::uint32_t index, CKbItemTable& items,
                                                std::size_t records) {
  return Make(index, items, records, [&](auto&& push) {
    ForEachItem(record.context, [&](std::string_view item) { push(items.Intern(item)); });
  });
}

std::uint64_t CKbContextLists::Learned(const KbRecordRef& record, std::uint32_t index,
                                       const KbLearnedContext& learned, CKbItemTable& items, std::size_t records) {
  // The kept items are read and the pieces' items taken as known: each
  // item hashed once for both its bits and its number.
  std::uint64_t bits = 0;
  Make(index, items, records, [&](auto&& push) {
    ForEachItem(record.context.substr(0, learned.keptBytes), [&](std::string_view item) {
      const std::uint64_t hash = HashItem(item);
      bits |= ItemBitsOfHash(hash);
      push(items.Intern(item, hash));
    });
    for (const KbLearnedPiece& piece : learned.pieces) {
      const PieceItems& pieceItems = ItemsOfPiece(piece, items);
      bits |= pieceItems.bits;
      for (std::uint32_t id : pieceItems.ids) push(id);
    }
  });
  return bits;
}

void CKbContextLists::Forget(std::uint32_t index) {
  List* const list = Find(index);
  if (list != nullptr && list->count != kUnknown) {
    m_live -= list->capacity;
    list->count = kUnknown;
    list->capacity = 0;
  }
}

const CKbContextLists::PieceItems& CKbContextLists::ItemsOfPiece(const KbLearnedPiece& piece, CKbItemTable& items) {
  if (m_pieces.empty()) m_pieces.resize(kPiecesKept);
  PieceItems& out = m_pieces[piece.serial % kPiecesKept];
  if (out.serial == piece.serial) return out;
  out.serial = piece.serial;
  out.bits = 0;
  out.ids.clear();
  // Joining pieces leaves out only empty items, so a piece's non-empty
  // items are exactly those it brings to the context.
  ForEachItem(piece.text, [&](std::string_view item) {
    if (item.empty()) return;
    const std::uint64_t hash = HashItem(item);
    out.bits |= ItemBitsOfHash(hash);
    out.ids.push_back(items.Intern(item, hash));
  });
  return out;
}

void CKbWideContexts::Clear() {
  m_listedWide.clear();
  m_wideByItem.clear();
}

void CKbWideContexts::List(const CKbRecords& records, const CKbRecordFacts& facts, const CKbItemTable& items,
                           unsigned parts) {
  const std::uint32_t count = facts.Count();
  m_listedWide.assign(count, false);
  m_wideByItem.clear();
  // A file's contexts are mostly narrow: the few wide records are found in
  // parts and listed here.
  std::vector<std::vector<std::uint32_t>> wide(parts);
  RunParts(parts, [&](unsigned k) {
    const auto end = static_cast<std::uint32_t>(std::uint64_t{count} * (k + 1) / parts);
    for (auto r = static_cast<std::uint32_t>(std::uint64_t{count} * k / parts); r < end; ++r) {
      if (facts.HotOf(r).contextItems > kNarrowContextItems) wide[k].push_back(r);
    }
  });
  for (const auto& list : wide) {
    for (const std::uint32_t r : list) ListWide(r, records[r], items);
  }
}

void CKbWideContexts::Changed(std::uint32_t index, const KbRecordRef& record, std::uint8_t contextItems,
                              const CKbItemTable& items) {
  if (index >= m_listedWide.size()) return;
  if (contextItems > kNarrowContextItems) ListWide(index, record, items);
}

std::span<const std::uint32_t> CKbWideContexts::Of(std::uint32_t id) const {
  const auto wide = m_wideByItem.find(id);
  if (wide == m_wideByItem.end()) return {};
  return wide->second;
}

void CKbWideContexts::ListWide(std::uint32_t index, const KbRecordRef& record, const CKbItemTable& items) {
  if (m_listedWide[index]) return;
  m_listedWide[index] = true;
  ForEachItem(record.keys, [&](std::string_view item) {
    const std::uint32_t id = items.KeyItemId(item);
    if (id == kNoItem) return;
    std::vector<std::uint32_t>& wide = m_wideByItem[id];
    const auto at = std::lower_bound(wide.begin(), wide.end(), index);
    if (at == wide.end() || *at != index) wide.insert(at, index);
  });
}
