// How the tools cut a pass over a large knowledge base into parts, each run
// on a thread of its own (RunParts), so that a big file is worked through at
// about the speed the engine loads it.
#ifndef BESEDKA_TOOLS_KB_KB_PARTS_H_
#define BESEDKA_TOOLS_KB_KB_PARTS_H_

#include <cstddef>
#include <utility>

#include "engine/parallel_parts.h"

// The parts for items: one per perPart of them, at most eight (more
// threads only contend for memory here).
inline unsigned PartsFor(std::size_t items, std::size_t perPart) { return PartsFor(items, perPart, 8u); }

// Part k of [0, items) cut into parts: [first, second).
inline std::pair<std::size_t, std::size_t> PartRange(std::size_t items, unsigned parts, unsigned k) {
  return {items * k / parts, items * (k + 1) / parts};
}

#endif  // BESEDKA_TOOLS_KB_KB_PARTS_H_
