// The word index's knowledge of the records' contexts, which learning
// rewrites: CKbContextLists keeps the distinct items of a record's context
// as item numbers once they were looked into or learned, and
// CKbWideContexts lists the records with many context items under their key
// items, so that the bounds of all others can assume few. Not thread-safe.
#ifndef BESEDKA_ENGINE_KB_CONTEXT_LISTS_H_
#define BESEDKA_ENGINE_KB_CONTEXT_LISTS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

class CKbItemTable;
class CKbRecordFacts;
class CKbRecords;
struct KbRecordRef;

// One history remark's word piece (WordListPiece) with a number that names
// it: the same number always comes with the same text.
struct KbLearnedPiece {
  std::uint64_t serial;
  std::string_view text;
};
// How learning made a record's context: its first keptBytes bytes are what
// it kept of the old one, and the rest is the pieces joined
// (AppendWordListPiece) with a final bar dropped.
struct KbLearnedContext {
  std::size_t keptBytes;
  std::span<const KbLearnedPiece> pieces;
};

// The distinct items of a record's context as item numbers (the table's
// Intern), in the order they first occur, for the records whose context was
// looked into or learned: worked out when first needed, or as the record
// learns. The numbers of learned words are those of the item table, so the
// lists are forgotten with them.
class CKbContextLists {
 public:
  // Forgets every list and every piece.
  void Clear();
  // The record's distinct context items, worked out if unknown. records is
  // the number of records, which packing waits on.
  std::span<const std::uint32_t> Items(const KbRecordRef& record, std::uint32_t index, CKbItemTable& items,
                                       std::size_t records) {
    const List* known = Find(index);
    if (known == nullptr || known->count == UINT32_MAX) known = &ListNow(record, index, items, records);
    return {m_items.data() + known->first, known->count};
  }
  // Whether the record's distinct context items are listed; if so, into
  // *out.
  bool Known(std::uint32_t index, std::span<const std::uint32_t>* out) const {
    const List* known = Find(index);
    if (known == nullptr || known->count == UINT32_MAX) return false;
    *out = {m_items.data() + known->first, known->count};
    return true;
  }
  // Lists the context the record just learned from the kept bytes and the
  // pieces, whose items are worked out once per piece; returns the
  // ItemBits of its items, together.
  std::uint64_t Learned(const KbRecordRef& record, std::uint32_t index, const KbLearnedContext& learned,
                        CKbItemTable& items, std::size_t records);
  // The record's context was rewritten otherwise: its list is read again
  // when next needed.
  void Forget(std::uint32_t index);

 private:
  // An open-addressing table by record (UINT32_MAX: a free entry), a power of
  // two at most half full; an entry stays until the table is cleared, so
  // there is one per record at most. count UINT32_MAX while unknown.
  struct List {
    std::uint32_t record = UINT32_MAX;
    std::uint32_t first = 0;
    std::uint32_t count = UINT32_MAX;
    // Entries from first it may fill again: a list made anew that fits
    // takes the place of the old one.
    std::uint32_t capacity = 0;
  };
  // The item numbers and ItemBits of the items of learned pieces, by serial
  // modulo the size (more than the history holds).
  struct PieceItems {
    std::uint64_t serial = UINT64_MAX;
    std::uint64_t bits = 0;
    std::vector<std::uint32_t> ids;
  };
  static constexpr std::size_t kPiecesKept = 16;

  static std::size_t Slot(std::uint32_t record) {
    return static_cast<std::size_t>((record * 0x9E3779B97F4A7C15ull) >> 32);
  }
  const List* Find(std::uint32_t record) const {
    if (m_lists.empty()) return nullptr;
    const std::size_t mask = m_lists.size() - 1;
    for (std::size_t at = Slot(record) & mask;; at = (at + 1) & mask) {
      const List& entry = m_lists[at];
      if (entry.record == record) return &entry;
      if (entry.record == UINT32_MAX) return nullptr;
    }
  }
  List* Find(std::uint32_t record) {
    return const_cast<List*>(static_cast<const CKbContextLists*>(this)->Find(record));
  }
  // Lists the record's context from its text.
  List& ListNow(const KbRecordRef& record, std::uint32_t index, CKbItemTable& items, std::size_t records);
  // A new entry for a record that has none.
  List& Add(std::uint32_t record);
  // Makes the record's list from the items add(push) pushes (repeats
  // allowed), packing the lists first when many are dead.
  template <typename AddItems>
  List& Make(std::uint32_t index, const CKbItemTable& items, std::size_t records, AddItems&& add);
  // Drops the entries no list points to.
  void Pack();
  const PieceItems& ItemsOfPiece(const KbLearnedPiece& piece, CKbItemTable& items);
  // The next round of marks on item numbers; on wrapping every mark is
  // cleared so that no old one can match.
  std::uint32_t NextRound();

  std::vector<List> m_lists;
  std::size_t m_listsUsed = 0;
  std::vector<std::uint32_t> m_items;
  std::size_t m_live = 0;  // entries the live lists hold (their capacity)
  std::vector<std::uint32_t> m_spare;  // the buffer packing fills
  std::vector<PieceItems> m_pieces;
  // Per item number, the round of Make that last met it, to take every
  // item once; grown with the item table.
  std::vector<std::uint32_t> m_seen;
  std::uint32_t m_seenRound = 0;
};

// Records whose context has more than kNarrowContextItems items are "wide":
// they are listed per key item, so that the bounds of all others can assume
// at most that many. Contexts of a file have a few; learning makes more. A
// record once listed stays listed (a superset is all the bounds need).
class CKbWideContexts {
 public:
  static constexpr std::uint8_t kNarrowContextItems = 5;

  void Clear();
  // Lists every wide record (the build does, after the facts are set),
  // finding them on parts threads.
  void List(const CKbRecords& records, const CKbRecordFacts& facts, const CKbItemTable& items, unsigned parts);
  // After the record changed to contextItems items: listed when wide.
  void Changed(std::uint32_t index, const KbRecordRef& record, std::uint8_t contextItems,
               const CKbItemTable& items);
  bool IsWide(std::uint32_t index) const { return m_listedWide[index]; }
  // The wide records of key item id, ascending.
  std::span<const std::uint32_t> Of(std::uint32_t id) const;

 private:
  void ListWide(std::uint32_t index, const KbRecordRef& record, const CKbItemTable& items);

  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> m_wideByItem;
  std::vector<bool> m_listedWide;
};

#endif  // BESEDKA_ENGINE_KB_CONTEXT_LISTS_H_
