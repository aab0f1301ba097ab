/*
 * Readies the hit set's arrays for a new fill, and takes each block's largest context count from
 * the record facts in parallel.
 */
#include "engine/kb_hit_set.h"

#include "engine/parallel_parts.h"

void CKbHitSet::Start(std::uint32_t records) {
  const std::size_t blocks = (std::size_t{records} + kBlock - 1) / kBlock;
  if (m_masks.size() != blocks) {
    m_masks.assign(blocks, 0);
    m_summary.assign((blocks + 63) / 64, 0);
    // Whole blocks, as ReadBack scans all 64 weights of a dense one: 130 records take 192.
    m_weight.assign(blocks * kBlock, 0);
  } else if (m_dirty) {
    // A finished ReadBack has already zeroed all three arrays.
    std::fill(m_masks.begin(), m_masks.end(), 0);
    std::fill(m_summary.begin(), m_summary.end(), 0);
    std::fill(m_weight.begin(), m_weight.end(), 0);
  }
  m_dirty = true;
}

void CKbBlockContexts::Build(const CKbRecordFacts& facts, unsigned parts) {
  const std::uint32_t records = facts.Count();
  const std::size_t blocks = (std::size_t{records} + CKbHitSet::kBlock - 1) / CKbHitSet::kBlock;
  m_most.assign(blocks, 0);
  // Each part whole blocks of its own.
  RunParts(parts, [&](unsigned k) {
    // Ten blocks in four parts split at 2, 5 and 7, so no two parts write the same byte.
    const std::size_t first = blocks * k / parts, last = blocks * (k + 1) / parts;
    const std::size_t end = std::min<std::size_t>(last * CKbHitSet::kBlock, records);
    for (std::size_t r = first * CKbHitSet::kBlock; r < end; ++r) {
      std::uint8_t& most = m_most[r / CKbHitSet::kBlock];
      most = std::max(most, facts.HotOf(static_cast<std::uint32_t>(r)).contextItems);
    }
  });
}
