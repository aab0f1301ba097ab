// CLineHandOver: the LineSink that brings the stream reader's lines to the
// window's thread, one at a time. The reader's HandOver queues the line and
// waits until the window's thread has handled it, or until the hand-over is
// closed. The window's thread either runs its own loop (Take, then Done:
// the headless bot, tests) or is woken for each line and handles it with
// HandleWaiting (the Qt window, from its event loop). Shared by the reader's
// thread and the window's, so it may outlive either.
#ifndef BESEDKA_WINDOW_CORE_LINE_HAND_OVER_H_
#define BESEDKA_WINDOW_CORE_LINE_HAND_OVER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "server/stream_reader.h"

class CLineHandOver : public LineSink {
 public:
  using Wake = std::function<void()>;
  using Handler = std::function<void(const std::string&)>;

  // wake, if given, is called on the reader's thread once for every line
  // queued, with the hand-over's lock held: it must only signal the window's
  // thread (post an event), never wait for it. It is never called once
  // Close has returned, so whatever it signals may go right after Close.
  explicit CLineHandOver(Wake wake = {});
  CLineHandOver(const CLineHandOver&) = delete;
  CLineHandOver& operator=(const CLineHandOver&) = delete;

  // Reader thread: returns true once the line has been handled, false when
  // the hand-over is closed (before or while waiting).
  bool HandOver(const std::string& line) override;

  // Window's thread, own loop: waits for the next line, or returns none
  // once Interrupt or Close has been called (or after timeoutMs, when given
  // and positive). Each line taken must be followed by Done when it has
  // been handled.
  std::optional<std::string> Take(int timeoutMs = 0);
  void Done();

  // Window's thread, woken: runs handler on the waiting line, if there is
  // one and the hand-over is open, and then lets the reader go on. Returns
  // whether a line was handled. Never waits for a line.
  bool HandleWaiting(const Handler& handler);

  // Any thread: makes a waiting or later Take return none (the loop should
  // stop); lines keep waiting.
  void Interrupt();
  bool Interrupted() const;

  // Any thread: every waiting and later HandOver returns false at once.
  void Close();
  bool Closed() const;

 private:
  // The waiting line, marked as being handled; none when the hand-over is
  // closed or interrupted or no line waits. m_mutex held.
  std::optional<std::string> TakeLocked();

  const Wake m_wake;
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
