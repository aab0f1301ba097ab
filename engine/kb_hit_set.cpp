#include "engine/kb_hit_set.h"

void CKbHitSet::Start(std::uint32_t records) {
  const std::size_t blocks = (std::size_t{records} + kBlock - 1) / kBlock;
  if (m_blocks.size() != blocks) {
    m_blocks.assign(blocks, 0);
    m_weight.assign(blocks * kBlock, 0);
  } else if (m_dirty) {
    std::fill(m_blocks.begin(), m_blocks.end(), 0);
    std::fill(m_weight.begin(), m_weight.end(), 0);
  }
  m_dirty = true;
}
