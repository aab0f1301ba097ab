#include "engine/kb_index.h"

#include <algorithm>
#include <iterator>

#include "engine/kb_index_build.h"
#include "engine/kb_records.h"
#include "engine/parallel_parts.h"

namespace {

// Indexes of at least this many records per thread are built in parts.
constexpr std::uint32_t kMinPartRecords = 65536;
constexpr unsigned kMaxParts = 16;

}  // namespace

void CKbIndex::Build(const CKbRecords& records, std::uint32_t recordCount) {
  m_indexed = static_cast<std::uint32_t>(std::min<std::size_t>(recordCount, records.size()));
  const unsigned parts = PartsFor(m_indexed, kMinPartRecords, kMaxParts);
  m_contexts.Clear();
  BuildKbIndexTables(records, m_indexed, parts, m_items, m_postings, m_facts);
  // The breakers a word's first use would work out are worked out now, in
  // the build's parts, and the wide records listed, so that no remark pays
  // for them.
  m_postings.WorkOutAllBreakers(records, m_items, m_facts, parts);
  m_wide.List(records, m_facts, m_items, parts);
  m_blockContexts.Build(m_facts, parts);
}

void CKbIndex::RecordChanged(std::uint32_t index, const KbRecordRef& record, const LearnedContext* learned) {
  if (index >= m_facts.Count()) return;
  const std::uint64_t bits = learned != nullptr
                                 ? m_contexts.Learned(record, index, *learned, m_items, m_facts.Count())
                                 : ContextItemBits(record.context);
  // The rotation keeps the filter result (see the header), which the
  // breakers under the filter rest on.
  m_facts.Changed(index, record, bits);
  m_wide.Changed(index, record, m_facts.HotOf(index).contextItems, m_items);
  m_blockContexts.Changed(index, m_facts.HotOf(index).contextItems);
  if (learned == nullptr) m_contexts.Forget(index);
}

void CKbIndex::Candidates(std::span<const std::string> words, std::vector<std::uint32_t>& out) const {
  std::vector<std::span<const std::uint32_t>> lists;
  for (std::size_t j = 0; j < words.size(); ++j) {
    if (std::find(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(j), words[j]) !=
        words.begin() + static_cast<std::ptrdiff_t>(j)) {
      continue;  // the same word's list once
    }
    std::span<const std::uint32_t> list = m_postings.OfWord(m_items, words[j]);
    if (!list.empty()) lists.push_back(list);
  }
  // Unions from the shortest list up: the long lists of common words are
  // walked about once.
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  std::vector<std::uint32_t> merged, scratch;
  for (std::span<const std::uint32_t> list : lists) {
    scratch.clear();
    std::set_union(merged.begin(), merged.end(), list.begin(), list.end(), std::back_inserter(scratch));
    merged.swap(scratch);
  }
  out.insert(out.end(), merged.begin(), merged.end());
}
