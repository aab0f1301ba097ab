// CLineHandOver: the LineSink that brings the stream reader's lines to the
// window's thread, in order. Made with no queue (the window), the reader's
// HandOver waits until the window's thread has handled its line, or until
// the hand-over is closed. Made with a queue of queueBytes (besedka-bot),
// HandOver only waits while the queue is full, so the reader keeps reading
// the stream while a line is handled slowly; the stream's own stop rule
// then meets only what the server really sends at once. The window's
// thread either runs its own loop (Take, then Done: the headless bot,
// tests) or is woken for each line and handles it with HandleWaiting (the
// Qt window, from its event loop). Shared by the reader's thread and the
// window's, so it may outlive either.
#ifndef BESEDKA_WINDOW_CORE_LINE_HAND_OVER_H_
#define BESEDKA_WINDOW_CORE_LINE_HAND_OVER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "server/stream_reader.h"

// What one queued line is counted as beside its bytes (the string and the
// queue's node).
inline constexpr std::size_t kHandOverLineOverheadBytes = 64;

class CLineHandOver : public LineSink {
 public:
  using Wake = std::function<void()>;
  using Handler = std::function<void(const std::string&)>;

  // wake, if given, is called on the reader's thread once for every line
  // queued, with the hand-over's lock held: it must only signal the window's
  // thread (post an event), never wait for it. It is never called once
  // Close has returned, so whatever it signals may go right after Close.
  // queueBytes 0: one line at a time, each handled before HandOver returns.
  // Otherwise lines wait in a queue of at most queueBytes (each counted with
  // kHandOverLineOverheadBytes); a line longer than that still passes when
  // the queue is empty.
  explicit CLineHandOver(Wake wake = {}, std::size_t queueBytes = 0);
  CLineHandOver(const CLineHandOver&) = delete;
  CLineHandOver& operator=(const CLineHandOver&) = delete;

  // Reader thread: returns true once the line has been handled (with a
  // queue: once it is queued), false when the hand-over is closed (before
  // or while waiting).
  bool HandOver(const std::string& line) override;

  // Window's thread, own loop: waits for the next line, or returns none
  // once Interrupt or Close has been called (or after timeoutMs, when given
  // and positive). Each line taken must be followed by Done when it has
  // been handled.
  std::optional<std::string> Take(int timeoutMs = 0);
  void Done();

  // Window's thread, woken: runs handler on the next waiting line, if there
  // is one and the hand-over is open, and then lets the reader go on.
  // Returns whether a line was handled. Never waits for a line.
  bool HandleWaiting(const Handler& handler);

  // True when no line waits to be taken; the number that wait.
  bool Empty() const;
  std::size_t Waiting() const;

  // Window's thread, own loop, after Interrupt: the next waiting line
  // without waiting for one (none when none waits or the hand-over is
  // closed), followed by Done as with Take. So that the lines already read
  // are still shown when the loop stops.
  std::optional<std::string> TakeWaiting();

  // Any thread: makes a waiting or later Take return none (the loop should
  // stop); lines keep waiting.
  void Interrupt();
  bool Interrupted() const;

  // Any thread: every waiting and later HandOver returns false at once.
  void Close();
  bool Closed() const;

 private:
  static std::size_t Cost(const std::string& line) {
    return kHandOverLineOverheadBytes + line.size();
  }
  // The next waiting line, marked as being handled; none when the hand-over
  // is closed or (unless evenInterrupted) interrupted, or no line waits.
  // m_mutex held.
  std::optional<std::string> TakeLocked(bool evenInterrupted = false);

  const Wake m_wake;
  const std::size_t m_queueBytes;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  // Guarded by m_mutex.
  std::deque<std::string> m_pending;  // handed over, not yet taken
  std::size_t m_pendingBytes = 0;     // their Cost
  std::uint64_t m_handed = 0;         // lines queued so far
  std::uint64_t m_handled = 0;        // lines marked done so far
  bool m_taken = false;               // a line is being handled
  bool m_interrupted = false;
  bool m_closed = false;
};

#endif  // BESEDKA_WINDOW_CORE_LINE_HAND_OVER_H_
