#include "engine/kb_hit_set.h"

#include <algorithm>
#include <bit>
#include <cstddef>

void CKbHitSet::Start(std::uint32_t records) {
  const std::size_t bitWords = (std::size_t{records} + 63) / 64;
  if (m_bits.size() != bitWords || m_weight.size() != records) {
    m_bits.assign(bitWords, 0);
    m_summary.assign((bitWords + 63) / 64, 0);
    m_weight.assign(records, 0);
  } else if (m_dirty) {
    std::fill(m_bits.begin(), m_bits.end(), 0);
    std::fill(m_summary.begin(), m_summary.end(), 0);
  }
  m_dirty = true;
}

std::span<const std::uint32_t> CKbHitSet::ReadOut() {
  m_records.clear();
  for (std::size_t s = 0; s < m_summary.size(); ++s) {
    std::uint64_t summary = m_summary[s];
    m_summary[s] = 0;
    while (summary != 0) {
      const std::size_t w = s * 64 + static_cast<std::size_t>(std::countr_zero(summary));
      summary &= summary - 1;
      std::uint64_t bits = m_bits[w];
      m_bits[w] = 0;
      while (bits != 0) {
        m_records.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
        bits &= bits - 1;
      }
    }
  }
  m_dirty = false;
  return m_records;
}
