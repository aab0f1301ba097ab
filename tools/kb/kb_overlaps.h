// Records whose keys overlap with nothing else to tell them apart: pairs of
// records that share a key word a remark can match and have the same stop
// words and the same context words (as sets), so only the scoring decides
// between them. replay reports them.
#ifndef BESEDKA_TOOLS_KB_KB_OVERLAPS_H_
#define BESEDKA_TOOLS_KB_KB_OVERLAPS_H_

#include <cstddef>
#include <cstdint>
#include <string>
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

// The overlapping pairs of records, listing at most limit of them. The work
// grows with the keys' items, not with the number of pairs: a base where all
// records share their key words is counted without visiting each pair.
Overlaps FindOverlaps(const std::vector<KbRecordRef>& records, std::size_t limit);

#endif  // BESEDKA_TOOLS_KB_KB_OVERLAPS_H_
