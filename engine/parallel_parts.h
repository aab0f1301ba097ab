// Runs the parts of a large job (a big knowledge base's parse or index) on
// threads of their own and waits for all of them. Used by the engine and by
// the knowledge-base tools for their own large passes.
#ifndef BESEDKA_ENGINE_PARALLEL_PARTS_H_
#define BESEDKA_ENGINE_PARALLEL_PARTS_H_

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <thread>
#include <vector>

// How many parts work of `amount` units is cut into: one per perPart units,
// at least one, at most one per core and cap (beyond a point more threads
// only contend for memory).
inline unsigned PartsFor(std::size_t amount, std::size_t perPart, unsigned cap) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<std::size_t>(amount / perPart, 1, std::min(cores, cap)));
}

// Runs work(k) for k in [0, parts): on the calling thread when there is one
// part, otherwise each on a thread of its own. Returns when all have ended;
// throws std::bad_alloc when some part threw (out of memory, or no thread
// could be started), so the caller can keep what it had.
template <typename Work>
void RunParts(unsigned parts, Work work) {
  if (parts == 1) {
    work(0u);
    return;
  }
  std::vector<char> failed(parts, 0);
  {
    std::vector<std::jthread> threads;  // joined on leaving, also when starting one throws
    threads.reserve(parts);
    for (unsigned k = 0; k < parts; ++k) {
      threads.emplace_back([&work, &failed, k] {
        try {
          work(k);
        } catch (const std::exception&) {
          failed[k] = 1;
        }
      });
    }
  }
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) throw std::bad_alloc();
}

#endif  // BESEDKA_ENGINE_PARALLEL_PARTS_H_
