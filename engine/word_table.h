// CWordTable: the distinct words of a remark, or of the recent context,
// for the word index's choice. Not thread-safe.
#ifndef BESEDKA_ENGINE_WORD_TABLE_H_
#define BESEDKA_ENGINE_WORD_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The distinct words of a remark, or of the recent context: open addressing
// over their texts, each with its number of occurrences. The texts must
// outlive the table.
class CWordTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Adds one occurrence of word; returns its id (0, 1, ... in the order
  // the words first came).
  std::uint32_t Add(std::string_view word, std::uint64_t hash) {
    if ((m_entries.size() + 1) * 2 > m_slots.size()) Grow();
    std::size_t at = Slot(word, hash);
    if (m_slots[at] == kNone) {
      m_slots[at] = static_cast<std::uint32_t>(m_entries.size());
      m_entries.push_back({word, hash, 0});
    }
    ++m_entries[m_slots[at]].count;
    return m_slots[at];
  }

  std::uint32_t Find(std::string_view word, std::uint64_t hash) const {
    return m_slots.empty() ? kNone : m_slots[Slot(word, hash)];
  }

  // Empties the table for another remark; a table grown large for a long
  // one starts small again.
  void Clear() {
    if (m_slots.size() > kKeptSlots) {
      m_slots.clear();
    } else if (!m_entries.empty()) {
      std::fill(m_slots.begin(), m_slots.end(), kNone);
    }
    m_entries.clear();
  }

  std::uint32_t Size() const { return static_cast<std::uint32_t>(m_entries.size()); }
  std::string_view Text(std::uint32_t id) const { return m_entries[id].text; }
  std::uint32_t Count(std::uint32_t id) const { return m_entries[id].count; }

 private:
  struct Entry {
    std::string_view text;
    std::uint64_t hash;
    std::uint32_t count;
  };

  std::size_t Slot(std::string_view word, std::uint64_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t at = hash & mask;
    while (m_slots[at] != kNone &&
           (m_entries[m_slots[at]].hash != hash || m_entries[m_slots[at]].text != word)) {
      at = (at + 1) & mask;
    }
    return at;
  }

  void Grow() {
    m_slots.assign(std::max<std::size_t>(16, m_slots.size() * 2), kNone);
    const std::size_t mask = m_slots.size() - 1;
    for (std::uint32_t id = 0; id < m_entries.size(); ++id) {
      std::size_t at = m_entries[id].hash & mask;
      while (m_slots[at] != kNone) at = (at + 1) & mask;
      m_slots[at] = id;
    }
  }

  static constexpr std::size_t kKeptSlots = 256;
  std::vector<Entry> m_entries;
  std::vector<std::uint32_t> m_slots;
};

#endif  // BESEDKA_ENGINE_WORD_TABLE_H_
