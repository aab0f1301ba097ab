/*
 * Packs into a few bytes what is asked of every record, and keeps context and stop word bits only
 * for records that have some. Reset sizes the tables and must come first; Set then appends each
 * part's bits to that part's own list, with the block's mask telling which records have an entry.
 * Bits that a record gains later through Changed go to a hash table, which is consulted only when
 * the mask has no bit for the record.
 */
#include "engine/kb_record_facts.h"

#include <algorithm>

#include "engine/answer_rules.h"
#include "engine/file_access.h"
#include "engine/kb_item_table.h"
#include "engine/kb_records.h"
#include "engine/text.h"

const CKbRecordFacts::Info CKbRecordFacts::kNoInfo{};

void CKbRecordFacts::Reset(std::uint32_t count, unsigned parts) {
  // Reserving first lets the assign below fill the very pages set up here, without reallocating.
  m_hot.clear();
  m_hot.reserve(count);
  AskForLargePages(m_hot.data(), m_hot.capacity() * sizeof(Hot));
  PopulateInParts(m_hot.data(), m_hot.capacity() * sizeof(Hot), parts);
  m_hot.assign(count, Hot{});
  m_blocks.assign(count / 64 + 1, Block{});
  // Parts begin on whole blocks, so that each part sets blocks of its own.
  m_partBegin.assign(parts + 1, count);
  for (unsigned k = 0; k < parts; ++k) {
    // Rounded down to a multiple of 64: 1000 records in 3 parts begin at 0, 320 and 640.
    m_partBegin[k] = static_cast<std::uint32_t>(std::uint64_t{count} * k / parts) & ~std::uint32_t{63};
  }
  m_infos.assign(parts, {});
  m_changed.clear();
  m_changedCount = 0;
}

CKbRecordFacts::Hot CKbRecordFacts::HotInfo(const KbRecordRef& record) {
  Hot hot;
  hot.keysLength = static_cast<std::uint16_t>(std::min<std::size_t>(record.keys.size(), kLongKeys));
  const auto bars = static_cast<std::size_t>(std::count(record.context.begin(), record.context.end(), '|'));
  hot.contextItems = static_cast<std::uint8_t>(std::min<std::size_t>(bars, kManyContextItems));
  return hot;
}

void CKbRecordFacts::Set(std::uint32_t i, unsigned k, const KbRecordRef& record) {
  m_hot[i] = HotInfo(record);
  std::uint32_t stopBits = 0;
  ForEachItem(record.stopWords, [&](std::string_view item) { stopBits |= FoldItemBits(ItemBits(item)); });
  const std::uint32_t contextBits = FoldItemBits(ContextItemBits(record.context));
  if (stopBits == 0 && contextBits == 0) return;
  Block& block = m_blocks[i >> 6];
  std::vector<Info>& infos = m_infos[k];
  // The block's first held record fixes where its run starts, so a part's records must be set in
  // ascending order for the ranks to match.
  if (block.held == 0) block = Block{0, static_cast<std::uint32_t>(infos.size()), k};
  block.held |= std::uint64_t{1} << (i & 63);
  infos.push_back({contextBits, stopBits});
}

void CKbRecordFacts::Changed(std::uint32_t i, const KbRecordRef& record, std::uint64_t contextBits) {
  const std::uint8_t filter = m_hot[i].filter;
  m_hot[i] = HotInfo(record);
  m_hot[i].filter = filter;
  const std::uint32_t bits = FoldItemBits(contextBits);
  const Block& block = m_blocks[i >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (i & 63);
  if ((block.held & bit) != 0) {
    // The rank among held records gives the place: with held 0b1011 and bit 3, two lower bits are
    // set, so the entry is first + 2. Its stop bits stay.
    m_infos[block.part][block.first + std::popcount(block.held & (bit - 1))].contextBits = bits;
    return;
  }
  // An absent record already reads as zero bits; once the table has entries, zero is written too,
  // as it may replace earlier bits.
  if (bits == 0 && m_changedCount == 0) return;
  // Growing before the insert leaves free slots, without which a probe would not end: at 64 slots,
  // the 33rd entry doubles them to 128.
  if ((m_changedCount + 1) * 2 > m_changed.size()) {
    std::vector<LearnedInfo> old(std::max<std::size_t>(64, m_changed.size() * 2));
    old.swap(m_changed);
    for (const LearnedInfo& entry : old) {
      if (entry.record != UINT32_MAX) m_changed[ChangedSlot(entry.record)] = entry;
    }
  }
  LearnedInfo& entry = m_changed[ChangedSlot(i)];
  if (entry.record == UINT32_MAX) ++m_changedCount;
  entry.record = i;
  entry.info.contextBits = bits;
}

std::size_t CKbRecordFacts::ChangedSlot(std::uint32_t i) const {
  // The mask works only because the size is a power of two.
  const std::size_t mask = m_changed.size() - 1;
  std::size_t at = (std::uint64_t{i} * 0x9E3779B97F4A7C15ull >> 32) & mask;
  while (m_changed[at].record != UINT32_MAX && m_changed[at].record != i) at = (at + 1) & mask;
  return at;
}

const CKbRecordFacts::Info& CKbRecordFacts::ChangedInfo(std::uint32_t i) const {
  const LearnedInfo& entry = m_changed[ChangedSlot(i)];
  return entry.record == i ? entry.info : kNoInfo;
}

std::uint64_t CKbRecordFacts::LongKeysLength(const CKbRecords& records, std::uint32_t i) {
  return records[i].keys.size();
}

bool CKbRecordFacts::PassesFilter(const KbRecordRef& record, std::uint32_t i) {
  Hot& hot = m_hot[i];
  if (hot.filter == kFilterUnknown) hot.filter = PassesAbuseFilter(record.answers) ? kFilterPasses : kFilterFails;
  return hot.filter == kFilterPasses;
}
