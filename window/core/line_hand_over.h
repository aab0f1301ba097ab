// CLineHandOver: a LineSink for a window thread that runs its own loop (the
// headless bot, tests). The reader's HandOver queues the line and waits
// until the loop has taken and handled it, or until the hand-over is closed.
#ifndef BESEDKA_WINDOW_CORE_LINE_HAND_OVER_H_
#define BESEDKA_WINDOW_CORE_LINE_HAND_OVER_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "server/stream_reader.h"

class CLineHandOver : public LineSink {
 public:
  // Reader thread: returns true once the line has been handled, false when
  // the hand-over is closed (before or while waiting).
  bool HandOver(const std::string& line) override;

  // Loop thread: waits for the next line, or returns none once Interrupt or
  // Close has been called (or after timeoutMs, when given and positive).
  // Each line taken must be followed by Done when it has been handled.
  std::optional<std::string> Take(int timeoutMs = 0);
  void Done();

  // Any thread: makes a waiting or later Take return none (the loop should
  // stop); lines keep waiting.
  void Interrupt();
  bool Interrupted() const;

  // Any thread: every waiting and later HandOver returns false at once.
  void Close();

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  // Guarded by m_mutex.
  std::optional<std::string> m_pending;  // handed over, not yet taken
  std::uint64_t m_handed = 0;            // lines queued so far
  std::uint64_t m_handled = 0;           // lines marked done so far
  bool m_taken = false;                  // a line is being handled
  bool m_interrupted = false;
  bool m_closed = false;
};

#endif  // BESEDKA_WINDOW_CORE_LINE_HAND_OVER_H_
