// CWindowLineSink: hands the stream reader's lines to the window's thread
// through a CLineHandOver with a queue of kWindowLineQueueBytes. HandOver
// queues the line and returns at once while there is room (it waits only
// while the queue is full), so the reader keeps reading the stream while
// the window's thread is held up (a reload, a slow answer); a direct call of
// the handler when made on the window's thread. Each queued line wakes the
// window's event loop with a posted event, which handles it, so lines keep
// arriving while a modal dialog is open. Close, on the window's thread,
// drops the lines still queued and makes every waiting and later hand-over
// return false at once, without the handler; no reader touches the window
// after it. The reader's thread shares the sink, which may therefore
// outlive the window; it then only refuses lines.
#ifndef BESEDKA_WINDOW_QT_WINDOW_LINE_SINK_H_
#define BESEDKA_WINDOW_QT_WINDOW_LINE_SINK_H_

#include <QPointer>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "server/stream_reader.h"
#include "window/core/line_hand_over.h"

class QObject;

// The lines read and not yet shown: 4 MiB holds some 20 s of a flood of
// 1,000 lines a second (about 200 KB/s) and hours of a busy channel, the
// same as besedka-bot's. Beyond it the reader waits, the socket fills and
// the stream's stop rule ends the stream.
inline constexpr std::size_t kWindowLineQueueBytes = std::size_t{4} << 20;

class CWindowLineSink : public LineSink {
 public:
  using Handler = CLineHandOver::Handler;

  // Create on the window's thread; context (a window object) must live on
  // it, and the handler runs only while context does.
  CWindowLineSink(QObject* context, Handler handler);
  ~CWindowLineSink() override;
  CWindowLineSink(const CWindowLineSink&) = delete;
  CWindowLineSink& operator=(const CWindowLineSink&) = delete;

  // Any thread. False once the sink is closed: the reader should stop.
  bool HandOver(const std::string& line) override;

  // Window's thread.
  void Close();
  bool Closed() const;

 private:
  std::shared_ptr<CLineHandOver> m_lines;
  const Handler m_handler;  // window's thread only
  const std::thread::id m_windowThread;
  QPointer<QObject> m_wakeTarget;  // window's thread only
};

#endif  // BESEDKA_WINDOW_QT_WINDOW_LINE_SINK_H_
