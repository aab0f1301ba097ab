#include "window/qt/window_line_sink.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <utility>

CWindowLineSink::CWindowLineSink(QObject* context, Handler handler)
    : m_thread(context->thread()), m_handler(std::move(handler)) {}

bool CWindowLineSink::HandOver(const std::string& line) {
  if (QThread::currentThread() == m_thread) {
    // Blocking-queued delivery to one's own thread would deadlock.
    if (m_closed.load()) return false;
    m_handler(line);
    return !m_closed.load();
  }

  ++m_busy;
  // The receiver is the application object, which outlives every window;
  // the closed flag, checked again on the window's thread, keeps the
  // handler from running once the window has begun to close.
  QCoreApplication* app = QCoreApplication::instance();
  if (!m_closed.load() && app != nullptr) {
    QMetaObject::invokeMethod(
        app,
        [this, &line] {
          if (!m_closed.load()) m_handler(line);
        },
        Qt::BlockingQueuedConnection);
  }
  const bool handled = !m_closed.load();
  --m_busy;
  // Wakes a Close that may be waiting for this hand-over to leave. The flag
  // is read after the count went down, so a Close that still saw the count
  // is woken.
  if (m_closed.load() && app != nullptr) QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
  return handled;
}

void CWindowLineSink::Close() {
  m_closed.store(true);
  while (m_busy.load() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
