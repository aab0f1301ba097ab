// CKbRecordFacts: what the word index keeps of every record so that it can
// weigh one without reading its texts, as a large base has millions: the
// bit sets of its context and stop words, its keys length, its number of
// context items and its filter result. The bit sets are kept only for the
// records that have any (many records have neither a context nor stop
// words): per 64 records a mask of those that do, and their sets one after
// another. Not thread-safe, except that the build sets the records of
// different parts from several threads.
#ifndef BESEDKA_ENGINE_KB_RECORD_FACTS_H_
#define BESEDKA_ENGINE_KB_RECORD_FACTS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

class CKbRecords;
struct KbRecordRef;

class CKbRecordFacts {
 public:
  // The little every record looked at needs, packed apart so that records
  // that cannot be chosen are passed over quickly: its keys length
  // (kLongKeys: read it from the record), its number of context items
  // (kManyContextItems: that many or more) and the filter check
  // (kFilterUnknown, kFilterPasses, kFilterFails).
  struct Hot {
    std::uint16_t keysLength = 0;
    std::uint8_t contextItems = 0;
    std::uint8_t filter = 0;
  };
  static constexpr std::uint16_t kLongKeys = UINT16_MAX;
  static constexpr std::uint8_t kManyContextItems = UINT8_MAX;
  static constexpr std::uint8_t kFilterUnknown = 0;
  static constexpr std::uint8_t kFilterPasses = 1;
  static constexpr std::uint8_t kFilterFails = 2;

  // Makes room for count records, all empty, in parts parts, the pages set
  // up on parts threads: one page fault at a time on this thread would
  // take longer than the rest of the build.
  void Reset(std::uint32_t count, unsigned parts);
  // Part k's records are [PartBegin(k), PartBegin(k + 1)).
  std::uint32_t PartBegin(unsigned k) const { return m_partBegin[k]; }
  // What the build keeps of record i (its filter result unknown), part k
  // being set on one thread in ascending order.
  void Set(std::uint32_t i, unsigned k, const KbRecordRef& record);
  // After learning and rotation: the record's context bits (ItemBits of
  // its items, together) and hot facts anew; the filter result stays, as
  // the rotation keeps it.
  void Changed(std::uint32_t i, const KbRecordRef& record, std::uint64_t contextBits);

  std::uint32_t Count() const { return static_cast<std::uint32_t>(m_hot.size()); }
  const Hot& HotOf(std::uint32_t i) const { return m_hot[i]; }
  // Folded ItemBits of every item of the record's context or stop words: a
  // word whose bits are not all there is not an item; 0 for a list without
  // items.
  std::uint32_t ContextBits(std::uint32_t i) const { return InfoOf(i).contextBits; }
  std::uint32_t StopBits(std::uint32_t i) const { return InfoOf(i).stopBits; }
  std::uint64_t KeysLength(const CKbRecords& records, std::uint32_t i) const {
    return KeysLength(records, i, m_hot[i]);
  }
  static std::uint64_t KeysLength(const CKbRecords& records, std::uint32_t i, const Hot& hot) {
    return hot.keysLength == kLongKeys ? LongKeysLength(records, i) : hot.keysLength;
  }
  // Whether the record passes the filter, worked out on first need.
  bool PassesFilter(const KbRecordRef& record, std::uint32_t i);
  // True when the filter is on and the record is known to fail it: it is
  // never chosen and never moves the mark, so it is passed over unscored.
  static bool KnownToFail(const Hot& hot, bool filterAbuse) {
    return filterAbuse && hot.filter == kFilterFails;
  }

 private:
  struct Info {
    std::uint32_t contextBits = 0;
    std::uint32_t stopBits = 0;
  };
  // Per 64 records: which of them have bit sets, kept in part part's
  // list from first on.
  struct Block {
    std::uint64_t held = 0;
    std::uint32_t first = 0;
    std::uint32_t part = 0;
  };
  // A record that had no bit sets when it was built and has been given
  // some since (its context learned).
  struct LearnedInfo {
    std::uint32_t record = UINT32_MAX;
    Info info;
  };
  static Hot HotInfo(const KbRecordRef& record);
  static std::uint64_t LongKeysLength(const CKbRecords& records, std::uint32_t i);
  const Info& InfoOf(std::uint32_t i) const {
    const Block& block = m_blocks[i >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (i & 63);
    if ((block.held & bit) != 0) return m_infos[block.part][block.first + std::popcount(block.held & (bit - 1))];
    if (m_changedCount == 0) return kNoInfo;
    return ChangedInfo(i);
  }
  const Info& ChangedInfo(std::uint32_t i) const;
  std::size_t ChangedSlot(std::uint32_t i) const;
  static const Info kNoInfo;

  std::vector<Hot> m_hot;
  std::vector<Block> m_blocks;
  std::vector<std::uint32_t> m_partBegin;
  std::vector<std::vector<Info>> m_infos;  // per part
  std::vector<LearnedInfo> m_changed;         // open addressing by record, at most half full
  std::size_t m_changedCount = 0;
};

#endif  // BESEDKA_ENGINE_KB_RECORD_FACTS_H_
