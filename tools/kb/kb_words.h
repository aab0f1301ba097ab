// CWordNumbers: numbers for distinct words (views into texts that outlive
// it), for the tools' passes over every item of a large knowledge base.
#ifndef BESEDKA_TOOLS_KB_KB_WORDS_H_
#define BESEDKA_TOOLS_KB_KB_WORDS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Numbers distinct words as first met, from 0: an open-addressing table of
// numbers (a power of two in size, at most half full) over the words'
// texts. Not thread-safe.
class CWordNumbers {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The number of w, a new one when it was not met before.
  std::uint32_t Number(std::string_view w) {
    if (2 * (m_words.size() + 1) > m_slots.size()) Grow();
    const std::uint64_t h = Hash(w);
    const std::size_t i = Slot(w, h);
    if (m_slots[i] != 0) return m_slots[i] - 1;
    m_slots[i] = static_cast<std::uint32_t>(m_words.size() + 1);
    m_hashes.push_back(h);
    m_words.push_back(w);
    return static_cast<std::uint32_t>(m_words.size() - 1);
  }

  // The number of w, or kNone when it was never met.
  std::uint32_t Find(std::string_view w) const {
    if (m_slots.empty()) return kNone;
    const std::uint32_t n = m_slots[Slot(w, Hash(w))];
    return n == 0 ? kNone : n - 1;
  }

  // The words, by number.
  const std::vector<std::string_view>& Words() const { return m_words; }

 private:
  static std::uint64_t Hash(std::string_view w) {
    // FNV-1a: items are a few bytes long, where it is as good as any.
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char b : w) h = (h ^ b) * 0x100000001B3ull;
    return h ^ (h >> 29);
  }

  // The slot holding w, or the free one where it would go.
  std::size_t Slot(std::string_view w, std::uint64_t h) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t n = m_slots[i];
      if (n == 0 || (m_hashes[n - 1] == h && m_words[n - 1] == w)) return i;
    }
  }

  void Grow() {
    m_slots.assign(std::max<std::size_t>(64, m_slots.size() * 2), 0);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t n = 0; n < m_words.size(); ++n) {
      std::size_t i = m_hashes[n] & mask;
      while (m_slots[i] != 0) i = (i + 1) & mask;
      m_slots[i] = static_cast<std::uint32_t>(n + 1);
    }
  }

  std::vector<std::uint32_t> m_slots;  // number + 1; 0 is a free slot
  std::vector<std::uint64_t> m_hashes;  // by number
  std::vector<std::string_view> m_words;  // by number
};

#endif  // BESEDKA_TOOLS_KB_KB_WORDS_H_
