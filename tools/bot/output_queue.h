// besedka-bot's standard output, written from a thread of its own so that a
// reader that stalls (a pipe nobody reads, a slow journal) never holds the
// bot up. Lines wait in a queue of at most kMaxQueuedOutputBytes; lines
// beyond it are counted, not kept, and once output flows again the count is
// printed where they would have stood. The chat log does not depend on it.
// Push and Finish are called from the bot's thread.
#ifndef BESEDKA_TOOLS_BOT_OUTPUT_QUEUE_H_
#define BESEDKA_TOOLS_BOT_OUTPUT_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// 1 MiB: some ten thousand usual lines, minutes of a busy channel, and
// little memory beside the rest of the bot.
inline constexpr std::size_t kMaxQueuedOutputBytes = std::size_t{1} << 20;
// What one queued line is counted as beside its bytes (the string and the
// queue's node).
inline constexpr std::size_t kQueuedLineOverheadBytes = 64;
// How long the end of a run waits for the queue to drain before the lines
// still in it are given up (a reader that never reads must not hold the
// bot's exit).
inline constexpr std::chrono::milliseconds kOutputDrainWait{2000};

// The line printed in place of dropped ones, UTF-8.
std::string DroppedOutputLine(std::size_t count);

class COutputQueue {
 public:
  // write puts text out and returns when it has gone (or failed); it runs
  // on the queue's thread only. Without a thread (the system has none to
  // give) write is called at once by Push.
  explicit COutputQueue(std::function<void(const std::string&)> write);
  // Finishes, waiting kOutputDrainWait at most.
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  // Queues one line (its line end included), or counts it as dropped when
  // the queue is full.
  void Push(std::string text);

  // Stops taking lines and waits up to wait for the queue to drain; true
  // when everything queued has been written. The thread is left to end by
  // itself when it is stuck in a write.
  bool Finish(std::chrono::milliseconds wait = kOutputDrainWait);

  // Lines dropped so far.
  std::size_t Dropped() const;

 private:
  struct Shared;
  static void Run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> m_shared;
  bool m_threaded = false;
  bool m_finished = false;
};

// A write function for COutputQueue that writes to file and flushes it.
std::function<void(const std::string&)> FileWriter(std::FILE* file);

#endif  // BESEDKA_TOOLS_BOT_OUTPUT_QUEUE_H_
