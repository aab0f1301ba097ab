// CRecordingSink: a LineSink for tests that keeps every line handed over and
// lets the test wait for them, hold the reader inside HandOver, or refuse a
// line as a closed sink does. HandOver may come from a reader thread while
// the test looks on from its own; every method may be called from any thread.
#ifndef BESEDKA_TESTS_SUPPORT_RECORDING_SINK_H_
#define BESEDKA_TESTS_SUPPORT_RECORDING_SINK_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "server/stream_reader.h"

class CRecordingSink : public LineSink {
 public:
  // Records the line, then waits while the sink is held; false for the line
  // RefuseLine named.
  bool HandOver(const std::string& line) override;

  std::vector<std::string> Lines() const;
  void Clear();

  // Waits until at least n lines have arrived or the timeout has passed;
  // returns the lines so far.
  std::vector<std::string> WaitFor(std::size_t n,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // While held, a HandOver keeps the reader inside it once it has recorded
  // its line, until released.
  void Hold(bool hold);

  // HandOver returns false for the nth line recorded (1-based); 0 for none.
  void RefuseLine(std::size_t n);

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  // Guarded by m_mutex.
  std::vector<std::string> m_lines;
  bool m_hold = false;
  std::size_t m_refuse = 0;
};

#endif  // BESEDKA_TESTS_SUPPORT_RECORDING_SINK_H_
