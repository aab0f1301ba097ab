/*
 * Finds the id of an item's text by hashing with linear probing: a slot holds a short fingerprint
 * and an id, and the texts lie end to end in one string that the id leads into. A build sizes
 * everything first and then fills it from several threads; later words are added one at a time by
 * Intern and cut off again by ForgetLearned. Probes stop only at a match or a free slot, so the
 * table must never fill up. Intern needs slots from an earlier Reset, while Find also works
 * without them.
 */
#include "engine/kb_item_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/parallel_parts.h"
#include "engine/text.h"

std::uint64_t ItemBits(std::string_view item) {
  if (item.find('|') != std::string_view::npos) return 0;
  return ItemBitsOfHash(HashItem(item));
}

std::uint64_t ContextItemBits(std::string_view context) {
  std::uint64_t bits = 0;
  ForEachItem(context, [&](std::string_view item) { bits |= ItemBits(item); });
  return bits;
}

std::uint64_t CKbItemTable::Head(std::string_view item) {
  std::uint64_t head = 0;
  // The zero padding gives "ab" and "ab" plus a zero byte the same head; only the length tells
  // them apart.
  std::memcpy(&head, item.data(), std::min<std::size_t>(item.size(), sizeof head));
  return head;
}

std::uint32_t CKbItemTable::ClampedLength(std::string_view item) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(item.size(), UINT32_MAX));
}

void CKbItemTable::Reset(std::size_t items, std::size_t textBytes) {
  // 512 items still fit 1024 slots, 513 take 2048; a power of two lets a mask replace the modulo.
  std::size_t slots = 1024;
  while (items * 2 > slots) slots *= 2;
  m_slots.assign(slots, Slot{});
  m_text.clear();
  m_text.reserve(textBytes);
  m_texts.clear();
  m_texts.reserve(items);
  m_keyItems = 0;
}

void CKbItemTable::BuildKeyItems(std::span<const PartItems> parts) {
  // Running sums: parts of 3 and 2 texts give firstId 0, 3, 5, so each thread writes ids and bytes
  // of its own without locking.
  std::vector<std::size_t> firstId(parts.size() + 1, 0), firstByte(parts.size() + 1, 0);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    firstId[k + 1] = firstId[k] + parts[k].texts.size();
    firstByte[k + 1] = firstByte[k];
    for (const std::string_view text : parts[k].texts) firstByte[k + 1] += text.size();
  }
  Reset(firstId.back(), firstByte.back());
  m_texts.resize(firstId.back());
  m_text.resize(firstByte.back());
  const auto mask = static_cast<std::uint32_t>(m_slots.size() - 1);
  RunParts(static_cast<unsigned>(parts.size()), [&](unsigned k) {
    std::size_t byte = firstByte[k];
    for (std::size_t n = 0; n < parts[k].texts.size(); ++n) {
      const std::string_view text = parts[k].texts[n];
      const auto id = static_cast<std::uint32_t>(firstId[k] + n);
      m_texts[id] = {byte, text.size()};
      if (!text.empty()) std::memcpy(m_text.data() + byte, text.data(), text.size());
      byte += text.size();
      // The items are distinct: each takes the first free slot from its own,
      // claimed against the other parts.
      for (auto at = static_cast<std::uint32_t>(parts[k].hashes[n]) & mask;; at = (at + 1) & mask) {
        // Set anew for each slot, as a failed exchange overwrites it with the id found there.
        std::uint32_t free = kNoItem;
        // Only the id is contended: the winner alone writes the rest of the slot, which no other
        // part reads here.
        if (std::atomic_ref<std::uint32_t>(m_slots[at].id).compare_exchange_strong(free, id)) {
          m_slots[at].head = Head(text);
          m_slots[at].length = ClampedLength(text);
          break;
        }
      }
    }
  });
  m_keyItems = Size();
}

std::uint32_t CKbItemTable::FindSlot(std::string_view item, std::uint64_t hash) const {
  const std::uint32_t mask = static_cast<std::uint32_t>(m_slots.size() - 1);
  const std::uint64_t head = Head(item);
  const std::uint32_t length = ClampedLength(item);
  for (auto at = static_cast<std::uint32_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = m_slots[at];
    if (slot.id == kNoItem) return at;
    if (slot.head != head || slot.length != length) continue;
    if (item.size() <= sizeof head) return at;
    const ItemText& text = m_texts[slot.id];
    // Clamped lengths can agree where the full ones differ.
    if (text.length == item.size() && Text(slot.id) == item) return at;
  }
}

std::uint32_t CKbItemTable::Find(std::string_view item) const {
  if (m_slots.empty()) return kNoItem;  // nothing built yet
  return m_slots[FindSlot(item, HashItem(item))].id;
}

void CKbItemTable::Grow() {
  std::vector<Slot> old(m_slots.size() * 2);
  old.swap(m_slots);
  for (const Slot& slot : old) {
    if (slot.id == kNoItem) continue;
    const std::string_view text = Text(slot.id);
    m_slots[FindSlot(text, HashItem(text))] = slot;
  }
}

std::uint32_t CKbItemTable::Intern(std::string_view word, std::uint64_t hash) {
  std::uint32_t at = FindSlot(word, hash);
  if (m_slots[at].id == kNoItem) {
    // Size() is still the count before this word, hence its id.
    m_slots[at] = Slot{Head(word), ClampedLength(word), Size()};
    m_texts.push_back({m_text.size(), word.size()});
    m_text.append(word);
    if (m_texts.size() * 2 > m_slots.size()) {
      Grow();
      // Growing moved the slots, so the old position no longer holds.
      at = FindSlot(word, hash);
    }
  }
  return m_slots[at].id;
}

void CKbItemTable::ForgetLearned() {
  m_texts.resize(m_keyItems);
  // Learned texts follow the key items' texts, so cutting at the last key item's end drops just
  // them.
  m_text.resize(m_keyItems == 0 ? 0 : m_texts.back().offset + m_texts.back().length);
  // Refilled whole, since freeing single slots could cut a probe short of a key item behind them.
  std::fill(m_slots.begin(), m_slots.end(), Slot{});
  for (std::uint32_t id = 0; id < m_keyItems; ++id) {
    const std::string_view text = Text(id);
    m_slots[FindSlot(text, HashItem(text))] = Slot{Head(text), ClampedLength(text), id};
  }
}
