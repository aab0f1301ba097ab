/*
 * Passes text from Push to a detached writer thread through a Shared block. Both sides hold the
 * block by shared_ptr, so it outlives the queue object when the thread is stuck in a write. Push
 * fills the deque under the mutex, Run empties it in batches and writes with the mutex released,
 * and Finish sets finishing and waits on the same condition variable until the deque is empty and
 * no write is going on.
 */
#include "tools/bot/output_queue.h"

#include <system_error>
#include <thread>
#include <utility>

struct COutputQueue::Shared {
  std::function<void(const std::string&)> write;
  mutable std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex.
  std::deque<std::string> lines;
  std::size_t bytes = 0;        // counted as kQueuedLineOverheadBytes + size each
  std::size_t dropped = 0;      // in all
  std::size_t unreported = 0;   // dropped since the last count was queued
  bool writing = false;         // the thread is in a write
  bool finishing = false;

  // A line of 100 bytes counts as 164, so 6393 such lines fill the queue.
  static std::size_t Cost(const std::string& line) { return kQueuedLineOverheadBytes + line.size(); }

  // With the lock held.
  void Enqueue(std::string line) {
    bytes += Cost(line);
    lines.push_back(std::move(line));
  }
};

std::string DroppedOutputLine(std::size_t count) {
  return "[Вывод не успевал: не показано строк: " + std::to_string(count) + "]\n";
}

COutputQueue::COutputQueue(std::function<void(const std::string&)> write)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->write = std::move(write);
  try {
    std::thread(&COutputQueue::Run, m_shared).detach();
    m_threaded = true;
  } catch (const std::system_error&) {
    m_threaded = false;
  }
}

COutputQueue::~COutputQueue() { Finish(); }

void COutputQueue::Push(std::string text) {
  if (!m_threaded) {
    // Here the text goes out on the caller's own thread, so Finish has nothing to wait for.
    m_shared->write(text);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    Shared& s = *m_shared;
    if (s.finishing) return;
    // The count line itself may take the last room: it must come out.
    if (s.unreported > 0 && s.bytes + Shared::Cost(text) <= kMaxQueuedOutputBytes) {
      s.Enqueue(DroppedOutputLine(s.unreported));
      s.unreported = 0;
    }
    // Tested afresh, as the count line may have used the room this text needed; the text then
    // starts a new count.
    if (s.unreported > 0 || s.bytes + Shared::Cost(text) > kMaxQueuedOutputBytes) {
      ++s.dropped;
      ++s.unreported;
      return;
    }
    s.Enqueue(std::move(text));
  }
  m_shared->cv.notify_all();
}

bool COutputQueue::Finish(std::chrono::milliseconds wait) {
  if (!m_threaded) return true;
  std::unique_lock<std::mutex> lock(m_shared->mutex);
  Shared& s = *m_shared;
  if (!m_finished) {
    m_finished = true;
    if (s.unreported > 0) {
      // Queued even past the size limit, since no later Push will report these drops.
      s.Enqueue(DroppedOutputLine(s.unreported));
      s.unreported = 0;
    }
    s.finishing = true;
    s.cv.notify_all();
  }
  // The deque is emptied before the write starts, so an empty deque alone does not mean the text
  // is out.
  return s.cv.wait_for(lock, wait, [&] { return s.lines.empty() && !s.writing; });
}

std::size_t COutputQueue::Dropped() const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->dropped;
}

void COutputQueue::Run(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.cv.wait(lock, [&] { return s.finishing || !s.lines.empty(); });
    // Empty here means that finishing is set; lines queued before that are still written first.
    if (s.lines.empty()) break;
    // Everything queued goes out in one write.
    std::string batch;
    while (!s.lines.empty()) {
      batch += s.lines.front();
      // The room is given back before the write, so a further full queue can gather behind a batch
      // that is stuck.
      s.bytes -= Shared::Cost(s.lines.front());
      s.lines.pop_front();
    }
    s.writing = true;
    lock.unlock();
    s.write(batch);
    lock.lock();
    s.writing = false;
    s.cv.notify_all();
  }
}

std::function<void(const std::string&)> FileWriter(std::FILE* file) {
  return [file](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  };
}
