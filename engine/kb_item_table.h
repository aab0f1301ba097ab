// CKbItemTable: the numbers of the items the word index knows. The build
// gives every distinct key item an id (0, 1, ... in the order it adds them);
// words met in contexts are added afterwards with higher ids and may be
// dropped again, so that a long chat does not grow the table without end.
// Also the hash and the bit sets every part of the index tells items by.
// Not thread-safe.
#ifndef BESEDKA_ENGINE_KB_ITEM_TABLE_H_
#define BESEDKA_ENGINE_KB_ITEM_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The id of no item.
inline constexpr std::uint32_t kNoItem = UINT32_MAX;

// FNV-1a: items are a few bytes long, where it is as good as any.
inline std::uint64_t HashItem(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char b : text) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// The two bits, chosen by its hash, that stand for an item without bars in
// a record's bit sets.
inline std::uint64_t ItemBitsOfHash(std::uint64_t hash) {
  return (std::uint64_t{1} << (hash >> 58)) | (std::uint64_t{1} << ((hash >> 52) & 63));
}

// ItemBitsOfHash of an item; 0 for a word with bars, which spans items and
// must always be tested.
std::uint64_t ItemBits(std::string_view item);

// The ItemBits of every item of a context, together.
std::uint64_t ContextItemBits(std::string_view context);

// Item bits folded to half the width, for the per-record sets.
inline std::uint32_t FoldItemBits(std::uint64_t bits) {
  return static_cast<std::uint32_t>(bits) | static_cast<std::uint32_t>(bits >> 32);
}

class CKbItemTable {
 public:
  // Empties the table, sized for `items` items of textBytes bytes in all.
  void Reset(std::size_t items, std::size_t textBytes);
  // The distinct key items of one part of a build, with their hashes.
  struct PartItems {
    std::span<const std::string_view> texts;
    std::span<const std::uint64_t> hashes;
  };
  // Replaces the table with the key items of parts, ids following one
  // another from 0 in the order given, each part added on a thread of its
  // own; no item may occur twice. Ends the build as EndKeyItems does.
  void BuildKeyItems(std::span<const PartItems> parts);
  // Ends the build: every id given so far is a key item.
  void EndKeyItems() { m_keyItems = Size(); }

  // The id of item, or kNoItem when the table does not hold it.
  std::uint32_t Find(std::string_view item) const;
  // The id of a key item, or kNoItem when no record's keys hold it.
  std::uint32_t KeyItemId(std::string_view item) const {
    const std::uint32_t id = Find(item);
    return id < m_keyItems ? id : kNoItem;
  }
  // The id of word, added when not there yet.
  std::uint32_t Intern(std::string_view word) { return Intern(word, HashItem(word)); }
  std::uint32_t Intern(std::string_view word, std::uint64_t hash);
  // Drops every word added since the build ended.
  void ForgetLearned();

  std::uint32_t Size() const { return static_cast<std::uint32_t>(m_texts.size()); }
  std::string_view Text(std::uint32_t id) const {
    return std::string_view(m_text).substr(m_texts[id].offset, m_texts[id].length);
  }
  std::uint32_t KeyItems() const { return m_keyItems; }
  std::size_t LearnedWords() const { return m_texts.size() - m_keyItems; }

 private:
  // One entry of the open-addressing table: the item's first eight bytes
  // (zero-padded) and length (clamped), so that most items are told apart
  // without reading their text, and its id (kNoItem: a free entry).
  struct Slot {
    std::uint64_t head = 0;
    std::uint32_t length = 0;
    std::uint32_t id = kNoItem;
  };
  struct ItemText {
    std::uint64_t offset;  // in m_text
    std::uint64_t length;
  };

  static std::uint64_t Head(std::string_view item);
  static std::uint32_t ClampedLength(std::string_view item);
  // The entry holding item, or the free entry where it would go.
  std::uint32_t FindSlot(std::string_view item, std::uint64_t hash) const;
  void Grow();

  std::vector<Slot> m_slots;  // a power of two, at most half full
  std::string m_text;
  std::vector<ItemText> m_texts;  // per id
  std::uint32_t m_keyItems = 0;
};

#endif  // BESEDKA_ENGINE_KB_ITEM_TABLE_H_
