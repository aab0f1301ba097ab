/*
 * One mutex guards the recorded lines and both settings, and one condition variable serves two
 * waits: the test's for lines, the reader's for release.
 */
#include "tests/support/recording_sink.h"

bool CRecordingSink::HandOver(const std::string& line) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_lines.push_back(line);
  // Decided before the wait, so a Clear or RefuseLine during a hold doesn't change this line's
  // answer; 0 never matches, as the size is at least 1 here.
  const bool refused = m_lines.size() == m_refuse;
  m_cv.notify_all();
  m_cv.wait(lock, [this] { return !m_hold; });
  return !refused;
}

std::vector<std::string> CRecordingSink::Lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

void CRecordingSink::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.clear();
}

std::vector<std::string> CRecordingSink::WaitFor(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait_for(lock, timeout, [&] { return m_lines.size() >= n; });
  return m_lines;
}

void CRecordingSink::Hold(bool hold) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = hold;
  }
  m_cv.notify_all();
}

void CRecordingSink::RefuseLine(std::size_t n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refuse = n;
}
