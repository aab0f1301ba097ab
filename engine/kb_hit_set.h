// CKbHitSet: the records a long remark's words hit, as a set over record
// numbers read back in file order: one bit per record, one summary bit per
// 64 records, and per record a weight, the number of the remark's words
// that may hit it (a word with bars counted where its parts all are),
// kInexact added when a word with bars may hit it. Sized on first use; every bit is cleared again as the set
// is read, or by the next Start when an earlier one was not read. Not
// thread-safe.
#ifndef BESEDKA_ENGINE_KB_HIT_SET_H_
#define BESEDKA_ENGINE_KB_HIT_SET_H_

#include <cstdint>
#include <span>
#include <vector>

class CKbHitSet {
 public:
  static constexpr std::uint32_t kInexact = 0x80000000u;

  // An empty set over records [0, records).
  void Start(std::uint32_t records);
  // Adds count to record's weight, and flags it when inexact.
  void Add(std::uint32_t record, std::uint32_t count, bool inexact) {
    const std::uint64_t bit = std::uint64_t{1} << (record & 63);
    std::uint64_t& word = m_bits[record >> 6];
    if ((word & bit) == 0) {
      word |= bit;
      m_summary[record >> 12] |= std::uint64_t{1} << ((record >> 6) & 63);
      m_weight[record] = 0;
    }
    // Counts stay far below the flag: a remark has fewer than 2^31 words.
    m_weight[record] += count;
    if (inexact) m_weight[record] |= kInexact;
  }
  // The records of the set in file order, the set emptied; valid until the
  // next ReadOut.
  std::span<const std::uint32_t> ReadOut();
  std::uint32_t Weight(std::uint32_t record) const { return m_weight[record]; }
  const std::uint32_t* WeightAddress(std::uint32_t record) const { return &m_weight[record]; }

 private:
  std::vector<std::uint64_t> m_bits;
  std::vector<std::uint64_t> m_summary;
  std::vector<std::uint32_t> m_weight;
  std::vector<std::uint32_t> m_records;  // the set read out
  bool m_dirty = false;
};

#endif  // BESEDKA_ENGINE_KB_HIT_SET_H_
