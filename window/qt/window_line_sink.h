// CWindowLineSink: hands the stream reader's lines to the window's thread.
// HandOver runs the handler on that thread and returns only when it has
// finished (directly when called on that thread). Close, on the window's
// thread, makes every waiting and later hand-over return false without the
// handler running, so no reader touches the window after it; the reader's
// thread shares the sink, so the sink itself may outlive the window.
#ifndef BESEDKA_WINDOW_QT_WINDOW_LINE_SINK_H_
#define BESEDKA_WINDOW_QT_WINDOW_LINE_SINK_H_

#include <atomic>
#include <functional>
#include <string>

#include "server/stream_reader.h"

class QObject;
class QThread;

class CWindowLineSink : public LineSink {
 public:
  using Handler = std::function<void(const std::string&)>;

  // context lives on the window's thread; the handler runs in that thread's
  // event loop (also inside modal dialogs).
  CWindowLineSink(QObject* context, Handler handler);
  CWindowLineSink(const CWindowLineSink&) = delete;
  CWindowLineSink& operator=(const CWindowLineSink&) = delete;

  // Any thread. False once the sink is closed: the reader should stop.
  bool HandOver(const std::string& line) override;

  // Window's thread: closes the sink, then processes events until no
  // hand-over is under way any more, so a reader blocked in one has left.
  void Close();

  bool Closed() const { return m_closed.load(); }

 private:
  QThread* const m_thread;
  const Handler m_handler;  // called on the window's thread only
  std::atomic<bool> m_closed{false};
  std::atomic<int> m_busy{0};  // hand-overs under way from other threads
};

#endif  // BESEDKA_WINDOW_QT_WINDOW_LINE_SINK_H_
