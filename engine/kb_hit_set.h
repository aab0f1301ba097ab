// CKbHitSet: the records a long remark's words hit, as a set over record
// numbers read back from the last record: per record a weight, the number
// of the remark's words that may hit it (a word with bars counted where its
// parts all are), flagged when a word with bars may hit it, per block of
// kBlock records a bit per record in the set, and a bit per block. Adding a
// record is an add and two ors, with no test, so that the lists of common
// words cost little per posting; reading back passes over whole blocks whose weights
// all lie under what a record needs to beat the best so far, and reads only the
// weights of a sparse block's records. Sized on first use; every weight is
// cleared again as the set is read, or by the next Start when an earlier
// one was not read. Not thread-safe.
#ifndef BESEDKA_ENGINE_KB_HIT_SET_H_
#define BESEDKA_ENGINE_KB_HIT_SET_H_

#include <algorithm>
#include <bit>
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
    std::uint64_t* const masks = m_masks.data();
    std::uint64_t* const summary = m_summary.data();
    const std::size_t n = records.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kAddAhead < n) Prefetch(weights + records[k + kAddAhead]);
      const std::uint32_t r = records[k];
      weights[r] = static_cast<std::uint16_t>((weights[r] + count) | flag);
      masks[r / kBlock] |= std::uint64_t{1} << (r % kBlock);
      summary[r / kBlock / 64] |= std::uint64_t{1} << (r / kBlock % 64);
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
  // record back, up to kBatch at a time, and soon(record) as each is put
  // in its batch, so that the caller may ask for the memory of the ones it
  // weighs next; least is asked again for every block and after every
  // batch, and may grow (a batch may then hold records that no longer
  // reach it). The set is emptied as it is read.
  template <typename Least, typename Soon, typename Fn>
  void ReadBack(Least&& least, Soon&& soon, Fn&& fn) {
    Entry batch[kBatch];
    std::size_t held = 0;
    // The blocks in the order they are read, and a few blocks ahead, those
    // whose weights are asked for.
    Blocks next(m_summary, true), ahead(m_summary, false);
    std::size_t b = 0, later = 0;
    for (std::size_t k = 0; k < kBlocksAhead && ahead.Next(later); ++k) PrefetchWeights(later);
    while (next.Next(b)) {
      if (ahead.Next(later)) PrefetchWeights(later);
      std::uint64_t mask = m_masks[b];
      m_masks[b] = 0;
      std::uint16_t* const weights = m_weight.data() + b * kBlock;
      std::uint32_t atLeast = least(b);
      // A dense block is first weighed as a whole, and cleared at once.
      const bool dense = (mask & (mask - 1)) != 0 && Population(mask) > kDenseBlock;
      if (dense) {
        std::uint16_t most = 0;
        for (std::size_t i = 0; i < kBlock; ++i) most = std::max<std::uint16_t>(most, weights[i] & kCount);
        if (most < atLeast) mask = 0;
      }
      while (mask != 0) {
        const std::size_t i = kBlock - 1 - static_cast<std::size_t>(std::countl_zero(mask));
        mask &= ~(std::uint64_t{1} << i);
        const std::uint16_t weight = weights[i];
        if (!dense) weights[i] = 0;
        if ((weight & kCount) < atLeast) continue;
        batch[held++] = {static_cast<std::uint32_t>(b * kBlock + i),
                         (weight & kCount) | ((weight & kFlag) != 0 ? kInexact : 0)};
        soon(batch[held - 1].record);
        if (held == kBatch) {
          fn(std::span<const Entry>(batch, held));
          held = 0;
          atLeast = least(b);
        }
      }
      if (dense) std::memset(weights, 0, kBlock * sizeof *weights);
    }
    if (held != 0) fn(std::span<const Entry>(batch, held));
    m_dirty = false;
  }

 private:
  // The blocks of the set from the last back, by the summary, which the
  // reader's own clears as it goes.
  class Blocks {
   public:
    Blocks(std::vector<std::uint64_t>& summary, bool clears)
        : m_summary(summary), m_at(summary.size()), m_clears(clears) {}
    bool Next(std::size_t& block) {
      while (m_bits == 0) {
        if (m_at == 0) return false;
        m_bits = m_summary[--m_at];
        if (m_clears) m_summary[m_at] = 0;
      }
      const std::size_t j = 63 - static_cast<std::size_t>(std::countl_zero(m_bits));
      m_bits &= ~(std::uint64_t{1} << j);
      block = m_at * 64 + j;
      return true;
    }

   private:
    std::vector<std::uint64_t>& m_summary;
    std::size_t m_at;
    std::uint64_t m_bits = 0;
    bool m_clears;
  };
  void PrefetchWeights(std::size_t block) const {
    Prefetch(m_weight.data() + block * kBlock);
    Prefetch(m_weight.data() + block * kBlock + kBlock / 2);
  }

  // The bits set in mask, without the processor's own count, which the
  // build may not assume.
  static std::size_t Population(std::uint64_t mask) {
    mask -= (mask >> 1) & 0x5555555555555555u;
    mask = (mask & 0x3333333333333333u) + ((mask >> 2) & 0x3333333333333333u);
    mask = (mask + (mask >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<std::size_t>((mask * 0x0101010101010101u) >> 56);
  }

  static constexpr std::uint16_t kFlag = 0x8000;
  static constexpr std::size_t kAddAhead = 16;
  static constexpr std::size_t kBlocksAhead = 8;
  // A block of more records than this is weighed as a whole first.
  static constexpr std::size_t kDenseBlock = 16;
  static constexpr std::uint16_t kCount = 0x7fff;

  std::vector<std::uint16_t> m_weight;   // whole blocks
  std::vector<std::uint64_t> m_masks;    // per block: bit i for its record i
  std::vector<std::uint64_t> m_summary;  // per 64 blocks: bit j for its block j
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
