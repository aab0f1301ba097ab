// Records whose keys overlap with nothing else to tell them apart: pairs of
// records that share a key word a remark can match and have the same stop
// words and the same context words (as sets), so only the scoring decides
// between them. replay reports them.
#ifndef BESEDKA_TOOLS_KB_KB_OVERLAPS_H_
#define BESEDKA_TOOLS_KB_KB_OVERLAPS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/knowledge_base.h"

struct OverlapPair {
  std::string word;  // the first shared key word, in byte order
  int first = 0;     // 0-based record indexes, first < second
  int second = 0;
};

struct Overlaps {
  std::uint64_t count = 0;  // every such pair, each counted once
  // The first pairs in the order: by shared word (byte order), then by the
  // first record, then by the second; a pair comes under the first word it
  // shares.
  std::vector<OverlapPair> listed;
  // Work done, for tests: records visited while counting and listing.
  std::uint64_t steps = 0;
};

// The key, stop and context lists of every record, each as the texts of the
// sections that built it (a list's items are the items of its texts in
// turn), as views into bytes that must outlive it.
class CRecordLists {
 public:
  enum List : std::uint8_t { kKeys, kStops, kContext };

  // The lists of the records of a knowledge base's plain bytes, cut as the
  // loader cuts them.
  static CRecordLists FromPlain(std::string_view plain);
  // The lists of records (a list "|a|b" is the one text "a|b").
  static CRecordLists FromRecords(const std::vector<KbRecordRef>& records);

  std::size_t RecordCount() const { return m_start.size() - 1; }

  // fn(item) for every item of one list of one record.
  template <typename Fn>
  void ForEachItem(std::size_t record, List list, Fn&& fn) const {
    for (std::uint32_t t = m_start[record]; t < m_start[record + 1]; ++t) {
      if (m_lists[t] != list) continue;
      const std::string_view text = m_texts[t];
      for (std::size_t begin = 0;;) {
        const std::size_t bar = text.find('|', begin);
        fn(text.substr(begin, bar - begin));
        if (bar == std::string_view::npos) break;
        begin = bar + 1;
      }
    }
  }

 private:
  // Adds a text to record, the last one so far or a later one.
  void Add(std::size_t record, List list, std::string_view text);
  // Makes the records at least records, those added without texts.
  void Extend(std::size_t records);

  std::vector<std::string_view> m_texts;
  std::vector<List> m_lists;  // by text
  std::vector<std::uint32_t> m_start{0};  // by record, and one past the last: its first text
};

// The overlapping pairs of records, listing at most limit of them. The work
// grows with the keys' items, not with the number of pairs: a base where all
// records share their key words is counted without visiting each pair.
Overlaps FindOverlaps(const CRecordLists& records, std::size_t limit);

#endif  // BESEDKA_TOOLS_KB_KB_OVERLAPS_H_
