#include "window/core/line_hand_over.h"

#include <chrono>
#include <utility>

CLineHandOver::CLineHandOver(Wake wake, std::size_t queueBytes)
    : m_wake(std::move(wake)), m_queueBytes(queueBytes) {}

bool CLineHandOver::HandOver(const std::string& line) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Without a queue, one line at a time: a second reader (an old
  // session's, still ending) waits its turn. With one, the reader waits
  // only for room.
  const auto room = [&] {
    if (m_closed) return true;
    if (m_queueBytes == 0) return m_pending.empty() && !m_taken;
    return m_pending.empty() || m_pendingBytes + Cost(line) <= m_queueBytes;
  };
  m_cv.wait(lock, room);
  if (m_closed) return false;
  m_pending.push_back(line);
  m_pendingBytes += Cost(line);
  const std::uint64_t id = ++m_handed;
  m_cv.notify_all();
  // Under the lock, so Close cannot slip in between the check above and the
  // signal, and whatever wake reaches is still there.
  if (m_wake) m_wake();
  if (m_queueBytes > 0) return true;
  m_cv.wait(lock, [this, id] { return m_closed || m_handled >= id; });
  return m_handled >= id;
}

std::optional<std::string> CLineHandOver::TakeLocked(bool evenInterrupted) {
  if ((m_interrupted && !evenInterrupted) || m_closed || m_pending.empty()) return std::nullopt;
  std::optional<std::string> line = std::move(m_pending.front());
  m_pending.pop_front();
  m_pendingBytes -= Cost(*line);
  m_taken = true;
  // A reader waiting for room may go on.
  m_cv.notify_all();
  return line;
}

std::optional<std::string> CLineHandOver::Take(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto ready = [this] { return m_interrupted || m_closed || !m_pending.empty(); };
  if (timeoutMs > 0) {
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return std::nullopt;
  } else {
    m_cv.wait(lock, ready);
  }
  return TakeLocked();
}

void CLineHandOver::Done() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_taken) return;
  m_taken = false;
  ++m_handled;
  m_cv.notify_all();
}

bool CLineHandOver::HandleWaiting(const Handler& handler) {
  std::optional<std::string> line;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    line = TakeLocked();
  }
  if (!line) return false;
  // Without the lock: the handler may take long (the engine answers), and a
  // Close meanwhile must release the reader at once.
  handler(*line);
  Done();
  return true;
}

bool CLineHandOver::Empty() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending.empty();
}

std::size_t CLineHandOver::Waiting() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending.size();
}

std::optional<std::string> CLineHandOver::TakeWaiting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return TakeLocked(true);
}

void CLineHandOver::Interrupt() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_interrupted = true;
  m_cv.notify_all();
}

bool CLineHandOver::Interrupted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_interrupted;
}

void CLineHandOver::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
  m_pending.clear();
  m_pendingBytes = 0;
  m_cv.notify_all();
}

bool CLineHandOver::Closed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}
