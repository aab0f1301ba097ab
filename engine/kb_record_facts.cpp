#include "engine/kb_record_facts.h"

#include <algorithm>

#include "engine/answer_rules.h"
#include "engine/file_access.h"
#include "engine/kb_item_table.h"
#include "engine/kb_records.h"
#include "engine/text.h"

void CKbRecordFacts::Reset(std::uint32_t count, unsigned parts) {
  m_info.clear();
  m_hot.clear();
  m_info.reserve(count);
  m_hot.reserve(count);
  AskForLargePages(m_info.data(), m_info.capacity() * sizeof(Info));
  AskForLargePages(m_hot.data(), m_hot.capacity() * sizeof(Hot));
  PopulateInParts(m_info.data(), m_info.capacity() * sizeof(Info), parts);
  PopulateInParts(m_hot.data(), m_hot.capacity() * sizeof(Hot), parts);
  m_info.assign(count, Info{});
  m_hot.assign(count, Hot{});
}

CKbRecordFacts::Hot CKbRecordFacts::HotInfo(const KbRecordRef& record) {
  Hot hot;
  hot.keysLength = static_cast<std::uint16_t>(std::min<std::size_t>(record.keys.size(), kLongKeys));
  const auto bars = static_cast<std::size_t>(std::count(record.context.begin(), record.context.end(), '|'));
  hot.contextItems = static_cast<std::uint8_t>(std::min<std::size_t>(bars, kManyContextItems));
  return hot;
}

void CKbRecordFacts::Set(std::uint32_t i, const KbRecordRef& record) {
  std::uint32_t stopBits = 0;
  ForEachItem(record.stopWords, [&](std::string_view item) { stopBits |= FoldItemBits(ItemBits(item)); });
  m_info[i].stopBits = stopBits;
  m_info[i].contextBits = FoldItemBits(ContextItemBits(record.context));
  m_hot[i] = HotInfo(record);
}

void CKbRecordFacts::Changed(std::uint32_t i, const KbRecordRef& record, std::uint64_t contextBits) {
  m_info[i].contextBits = FoldItemBits(contextBits);
  const std::uint8_t filter = m_hot[i].filter;
  m_hot[i] = HotInfo(record);
  m_hot[i].filter = filter;
}

std::uint64_t CKbRecordFacts::LongKeysLength(const CKbRecords& records, std::uint32_t i) {
  return records[i].keys.size();
}

bool CKbRecordFacts::PassesFilter(const KbRecordRef& record, std::uint32_t i) {
  Hot& hot = m_hot[i];
  if (hot.filter == kFilterUnknown) hot.filter = PassesAbuseFilter(record.answers) ? kFilterPasses : kFilterFails;
  return hot.filter == kFilterPasses;
}
