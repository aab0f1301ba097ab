// CKbHitSet: the records a long remark's words hit, as a set over record
// numbers read back from the last record: per record a weight, the number
// of the remark's words that may hit it (a word with bars counted where its
// parts all are), flagged when a word with bars may hit it, and one byte per
// block of kBlock records telling whether any record of the block is in the
// set. Adding a record is one add and one store, with no test, so that the
// lists of common words cost little per posting; reading back passes over
// whole blocks whose weights all lie under what a record needs to beat the
// best so far. Sized on first use; every weight is cleared again as the set
// is read, or by the next Start when an earlier one was not read. Not
// thread-safe.
#ifndef BESEDKA_ENGINE_KB_HIT_SET_H_
#define BESEDKA_ENGINE_KB_HIT_SET_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/kb_record_facts.h"
#include "engine/prefetch.h"

class CKbHitSet {
 public:
  // The flag of a weight as ReadBack gives it: a word with bars may hit.
  static constexpr std::uint32_t kInexact = 0x80000000u;
  // The most one record's weight may reach: the words' counts added must
  // stay at or below it.
  static constexpr std::uint32_t kMaxWeight = 0x7fff;
  static constexpr std::size_t kBlock = 64;

  // An empty set over records [0, records).
  void Start(std::uint32_t records);
  // Adds count to the weight of every record of records (ascending), and
  // flags them when inexact. The weights lie far apart for a rare word and
  // are asked for a few records ahead.
  void AddAll(std::span<const std::uint32_t> records, std::uint32_t count, bool inexact) {
    const std::uint16_t flag = inexact ? kFlag : 0;
    std::uint16_t* const weights = m_weight.data();
    std::uint8_t* const blocks = m_blocks.data();
    const std::size_t n = records.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kAddAhead < n) Prefetch(weights + records[k + kAddAhead]);
      const std::uint32_t r = records[k];
      weights[r] = static_cast<std::uint16_t>((weights[r] + count) | flag);
      blocks[r / kBlock] = 1;
    }
  }

  // One record of the set as ReadBack gives it: weight with kInexact when
  // flagged.
  struct Entry {
    std::uint32_t record;
    std::uint32_t weight;
  };
  static constexpr std::size_t kBatch = 32;

  // Calls fn(entries) with the records of the set whose weight is at least
  // least(block), block the record's number over kBlock, from the last
  // record back, up to kBatch at a time, so that fn may ask for the memory
  // of the ones it weighs next; least is asked again for every block and
  // after every batch, and may grow (a batch may then hold records that no
  // longer reach it). The set is emptied as it is read.
  template <typename Least, typename Fn>
  void ReadBack(Least&& least, Fn&& fn) {
    const std::uint8_t* const blocks = m_blocks.data();
    Entry batch[kBatch];
    std::size_t held = 0;
    for (std::size_t b = m_blocks.size(); b-- > 0;) {
      // Eight empty blocks at a time.
      if (b % 8 == 7) {
        std::uint64_t eight;
        std::memcpy(&eight, blocks + b - 7, sizeof eight);
        if (eight == 0) {
          b -= 7;
          continue;
        }
      }
      if (blocks[b] == 0) continue;
      m_blocks[b] = 0;
      std::uint16_t* const weights = m_weight.data() + b * kBlock;
      std::uint16_t most = 0;
      for (std::size_t i = 0; i < kBlock; ++i) most = std::max<std::uint16_t>(most, weights[i] & kCount);
      std::uint32_t atLeast = least(b);
      if (most >= atLeast) {
        for (std::size_t i = kBlock; i-- > 0;) {
          const std::uint16_t weight = weights[i];
          if (weight == 0 || (weight & kCount) < atLeast) continue;
          batch[held++] = {static_cast<std::uint32_t>(b * kBlock + i),
                           (weight & kCount) | ((weight & kFlag) != 0 ? kInexact : 0)};
          if (held == kBatch) {
            fn(std::span<const Entry>(batch, held));
            held = 0;
            atLeast = least(b);
          }
        }
      }
      std::memset(weights, 0, kBlock * sizeof *weights);
    }
    if (held != 0) fn(std::span<const Entry>(batch, held));
    m_dirty = false;
  }

 private:
  static constexpr std::uint16_t kFlag = 0x8000;
  static constexpr std::size_t kAddAhead = 16;
  static constexpr std::uint16_t kCount = 0x7fff;

  std::vector<std::uint16_t> m_weight;  // whole blocks
  std::vector<std::uint8_t> m_blocks;
  bool m_dirty = false;
};

// Per block of CKbHitSet::kBlock records, the most context items any of
// its records has (as CKbRecordFacts::Hot counts them), so that a block of
// the hit set whose weights cannot beat the best with the most their
// contexts can add is passed over without reading its records' facts. A
// block's figure only grows as records learn: one too high is still a
// bound. One byte per block.
class CKbBlockContexts {
 public:
  // From the facts of every record, on parts threads.
  void Build(const CKbRecordFacts& facts, unsigned parts);
  // Record r now has contextItems context items.
  void Changed(std::uint32_t r, std::uint8_t contextItems) {
    std::uint8_t& most = m_most[r / CKbHitSet::kBlock];
    most = std::max(most, contextItems);
  }
  std::uint8_t Most(std::size_t block) const { return m_most[block]; }

 private:
  std::vector<std::uint8_t> m_most;
};

#endif  // BESEDKA_ENGINE_KB_HIT_SET_H_
