#include "window/core/line_hand_over.h"

#include <chrono>

bool CLineHandOver::HandOver(const std::string& line) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // One line at a time: a second reader (an old session's, still ending)
  // waits its turn.
  m_cv.wait(lock, [this] { return m_closed || (!m_pending && !m_taken); });
  if (m_closed) return false;
  m_pending = line;
  const std::uint64_t id = ++m_handed;
  m_cv.notify_all();
  m_cv.wait(lock, [this, id] { return m_closed || m_handled >= id; });
  return m_handled >= id;
}

std::optional<std::string> CLineHandOver::Take(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto ready = [this] { return m_interrupted || m_closed || m_pending.has_value(); };
  if (timeoutMs > 0) {
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return std::nullopt;
  } else {
    m_cv.wait(lock, ready);
  }
  if (m_interrupted || m_closed) return std::nullopt;
  std::optional<std::string> line = std::move(m_pending);
  m_pending.reset();
  m_taken = true;
  return line;
}

void CLineHandOver::Done() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_taken) return;
  m_taken = false;
  ++m_handled;
  m_cv.notify_all();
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
  m_cv.notify_all();
}
