/*
 * Turns split texts into arrays indexed by small ids, so that a word's positions, counts and point
 * limits can be read by index. Both Prepare functions first fill word tables, then file each word
 * with bars under its first non-empty part, or in m_barsOnly when it has none. The context side
 * also interns its words in the shared item table and runs MarkWords, MarkBarWords and Bound in
 * that order, as the later steps use the round number and vectors the earlier ones leave. The
 * tables point into the split words, which must outlive them.
 */
#include "engine/kb_remark.h"

#include <algorithm>

#include "engine/answer_rules.h"
#include "engine/kb_item_table.h"
#include "engine/text.h"

// NextCall must come first: at m_calls 0 a filled entry would keep lastUsed 0, which marks an
// unused one. Entries of the current call carry the highest number and so are replaced last, but a
// fifth different text within one call would overwrite one of them.
const std::vector<std::string>& CKbSplitTexts::WordsOf(std::string_view text) {
  Entry* oldest = &m_entries[0];
  for (Entry& entry : m_entries) {
    if (entry.lastUsed != 0 && EqualsLowered(text, entry.lowered)) {
      entry.lastUsed = m_calls;
      return entry.words;
    }
    if (entry.lastUsed < oldest->lastUsed) oldest = &entry;
  }
  oldest->lowered.assign(text);
  LowerWin(oldest->lowered);
  oldest->words = SplitWords(oldest->lowered);
  oldest->lastUsed = m_calls;
  return oldest->words;
}

void CKbRemarkWords::Prepare(const std::vector<std::string>& words) {
  m_words = &words;
  m_table.Clear();
  m_wordAt.assign(words.size(), 0);
  m_barWords.clear();
  for (std::size_t p = 0; p < words.size(); ++p) {
    m_wordAt[p] = m_table.Add(words[p], HashItem(words[p]));
    // A count of 1 means that this Add was the word's first, so a repeated word enters m_barWords
    // once.
    if (m_table.Count(m_wordAt[p]) == 1 && words[p].find('|') != std::string::npos) {
      m_barWords.push_back(m_wordAt[p]);
    }
  }
  const std::size_t distinct = m_table.Size();
  m_positionsFirst.assign(distinct + 1, 0);
  // Counts become starts. For the words a b a the ids are 0 1 0, m_positionsFirst ends as 0 2 3
  // and m_positions as 0 2 1.
  for (std::uint32_t id : m_wordAt) ++m_positionsFirst[id + 1];
  for (std::size_t id = 0; id < distinct; ++id) m_positionsFirst[id + 1] += m_positionsFirst[id];
  m_positions.assign(words.size(), 0);
  // The starts are copied because the fill moves them on. Walking p upwards leaves each word's
  // positions ascending, which CountAfter's binary search needs.
  m_fill.assign(m_positionsFirst.begin(), m_positionsFirst.end() - 1);
  for (std::size_t p = 0; p < words.size(); ++p) m_positions[m_fill[m_wordAt[p]]++] = static_cast<std::uint32_t>(p);
  m_bits.assign(distinct, 0);
  for (std::uint32_t id = 0; id < distinct; ++id) m_bits[id] = FoldItemBits(ItemBits(m_table.Text(id)));
  ListParts();
}

void CKbRemarkWords::ListParts() {
  m_partTable.Clear();
  m_partOf.clear();
  m_barsOnly.clear();
  for (const std::uint32_t id : m_barWords) {
    const std::string_view word = m_table.Text(id);
    std::size_t begin = 0;
    while (begin < word.size() && word[begin] == '|') ++begin;
    if (begin == word.size()) {
      m_barsOnly.push_back(id);
      // Keeps m_partOf in step with m_barWords, entry by entry.
      m_partOf.push_back(CWordTable::kNone);
      continue;
    }
    // For ||ab|c begin is 2 and the next bar is at 4, so the part is ab. With no further bar the
    // count is huge and substr stops at the word's end.
    const std::string_view part = word.substr(begin, word.find('|', begin) - begin);
    m_partOf.push_back(m_partTable.Add(part, HashItem(part)));
  }
  // A counting sort of the words by part.
  m_partFirst.assign(m_partTable.Size() + 1, 0);
  for (const std::uint32_t part : m_partOf) {
    if (part != CWordTable::kNone) ++m_partFirst[part + 1];
  }
  for (std::size_t p = 0; p < m_partTable.Size(); ++p) m_partFirst[p + 1] += m_partFirst[p];
  m_partWords.assign(m_partFirst.back(), 0);
  m_fill.assign(m_partFirst.begin(), m_partFirst.end() - 1);
  for (std::size_t k = 0; k < m_barWords.size(); ++k) {
    if (m_partOf[k] != CWordTable::kNone) m_partWords[m_fill[m_partOf[k]]++] = m_barWords[k];
  }
}

void CKbContextWords::Prepare(std::span<const std::string> contextRemarks, CKbSplitTexts& texts,
                              CKbItemTable& items) {
  m_table.Clear();
  m_barTable.Clear();
  m_ownWords.clear();
  // The table points into the words: more texts than the entries hold are
  // split into words of this call's own.
  const bool splitKept = contextRemarks.size() + 1 <= CKbSplitTexts::kKept;
  m_ownWords.reserve(splitKept ? 0 : contextRemarks.size());
  for (const std::string& past : contextRemarks) {
    const std::vector<std::string>& pastWords =
        splitKept ? texts.WordsOf(past) : m_ownWords.emplace_back(SplitWords(past));
    for (const std::string& w : pastWords) {
      if (HasWord(kContextStopList, w)) {
        // Drops what older remarks gathered too; the cancelling word itself is not added.
        m_table.Clear();
        m_barTable.Clear();
      } else if (w.find('|') != std::string::npos) {
        m_barTable.Add(w, HashItem(w));
      } else {
        m_table.Add(w, HashItem(w));
      }
    }
  }
  // Clears only what the last Prepare set, so the cost follows that context's size and not the
  // item table's.
  for (const std::uint32_t id : m_presentItems) m_presentBits[id >> 6] = 0;
  m_presentItems.clear();
  MarkWords(items);
  MarkBarWords(items);
  Bound(items);
}

void CKbContextWords::Bound(const CKbItemTable& items) {
  // What a context item can bring: its word's count, and the counts of the
  // words with bars listed under it as their part. A record of n context
  // items gets at most the n largest, and the words of bars alone.
  for (const auto& [item, id] : m_barByPart) m_weights.emplace_back(item, m_barTable.Count(id));
  std::sort(m_weights.begin(), m_weights.end());
  std::size_t kept = 0;
  for (std::size_t k = 0; k < m_weights.size(); ++k) {
    // Sorting brought equal items together, so they merge in place: ab said twice and ab|c once
    // give item ab the weight 3.
    if (kept != 0 && m_weights[kept - 1].first == m_weights[k].first) {
      m_weights[kept - 1].second += m_weights[k].second;
    } else {
      m_weights[kept++] = m_weights[k];
    }
  }
  m_weights.resize(kept);
  // Every item that can bring points marked with what it can bring.
  if (m_marks.size() < items.Size()) m_marks.resize(items.Size());
  if (m_presentBits.size() * 64 < items.Size()) m_presentBits.resize((items.Size() + 63) / 64);
  for (const auto& [item, weight] : m_weights) {
    Mark& mark = m_marks[item];
    // An item that is only a part has no mark of this round yet; it gets count 0 but still a
    // weight.
    if (mark.round != m_round) mark = {m_round, 0, 0};
    mark.weight = weight;
    m_presentBits[item >> 6] |= std::uint64_t{1} << (item & 63);
    m_presentItems.push_back(item);
  }
  // With the largest first, the running sum over n entries is the most that n items can bring.
  // Weights 3 and 1 with m_barsAlone 2 give m_bound 0, 5, 6.
  std::sort(m_weights.begin(), m_weights.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  m_barsAlone = 0;
  for (std::uint32_t id : m_barsOnly) m_barsAlone += m_barTable.Count(id);
  m_bound.assign(1, 0);
  long long sum = 0;
  for (const auto& weight : m_weights) m_bound.push_back((sum += weight.second) + m_barsAlone);
  // Without this entry, Limit would return 0 even for records with context items that words of
  // bars alone can match.
  if (m_weights.empty()) m_bound.push_back(m_barsAlone);
}

void CKbContextWords::MarkWords(CKbItemTable& items) {
  m_bits.assign(m_table.Size(), 0);
  // Interned before the marks are sized: every number marked is covered.
  m_weights.clear();
  for (std::uint32_t id = 0; id < m_table.Size(); ++id) {
    m_bits[id] = FoldItemBits(ItemBits(m_table.Text(id)));
    m_weights.emplace_back(items.Intern(m_table.Text(id)), m_table.Count(id));
  }
  if (m_marks.size() < items.Size()) m_marks.resize(items.Size());
  // A new round outdates the old entries of m_marks without touching them. Round 0 belongs to
  // marks never set, so it is skipped.
  if (++m_round == 0) {
    for (Mark& mark : m_marks) mark.round = 0;
    m_round = 1;
  }
  for (const auto& [item, count] : m_weights) m_marks[item] = {m_round, count, count};
}

void CKbContextWords::MarkBarWords(CKbItemTable& items) {
  m_barsOnly.clear();
  m_barByPart.clear();
  for (std::uint32_t id = 0; id < m_barTable.Size(); ++id) {
    const std::string_view word = m_barTable.Text(id);
    std::size_t begin = 0;
    while (begin < word.size() && word[begin] == '|') ++begin;
    if (begin == word.size()) {
      m_barsOnly.push_back(id);
      continue;
    }
    const std::string_view part = word.substr(begin, word.find('|', begin) - begin);
    m_barByPart.emplace_back(items.Intern(part), id);
  }
  if (m_barByPart.empty()) return;
  // Puts the words of one part side by side, so first and count describe them: pairs (7,0), (7,2),
  // (9,1) give item 7 first 0, count 2.
  std::sort(m_barByPart.begin(), m_barByPart.end());
  if (m_barMarks.size() < items.Size()) m_barMarks.resize(items.Size());
  for (std::size_t k = 0; k < m_barByPart.size(); ++k) {
    BarMark& mark = m_barMarks[m_barByPart[k].first];
    if (mark.round != m_round) mark = {m_round, static_cast<std::uint32_t>(k), 0};
    ++mark.count;
  }
}
