#include "window/qt/window_line_sink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <utility>

namespace {

// Lives on the window's thread as a child of the window and handles the
// next waiting line whenever the reader wakes it (once for every line).
// Wake-ups posted to it die with it, and going with the window closes the
// hand-over, so no wake-up reaches it afterwards.
class CLineWakeTarget : public QObject {
 public:
  CLineWakeTarget(QObject* parent, CLineHandOver::Handler handler)
      : QObject(parent), m_handler(std::move(handler)) {}
  ~CLineWakeTarget() override {
    if (m_lines) m_lines->Close();
  }

  void Watch(std::shared_ptr<CLineHandOver> lines) { m_lines = std::move(lines); }

  // Reader's thread, under the hand-over's lock: posts an event that the
  // window's thread picks up from whatever event loop runs (a modal
  // dialog's too).
  void Wake() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }

 protected:
  // Only wake-ups are posted here, so the event itself is never read: the
  // first thing done is taking the hand-over's lock, which orders all the
  // reader did before (the event included) before what follows.
  void customEvent(QEvent* /*wake*/) override { m_lines->HandleWaiting(m_handler); }

 private:
  const CLineHandOver::Handler m_handler;
  std::shared_ptr<CLineHandOver> m_lines;
};

}  // namespace

CWindowLineSink::CWindowLineSink(QObject* context, Handler handler)
    : m_handler(handler), m_windowThread(std::this_thread::get_id()) {
  auto* target = new CLineWakeTarget(context, std::move(handler));
  m_lines = std::make_shared<CLineHandOver>([target] { target->Wake(); }, kWindowLineQueueBytes);
  target->Watch(m_lines);
  m_wakeTarget = target;
}

CWindowLineSink::~CWindowLineSink() = default;

bool CWindowLineSink::HandOver(const std::string& line) {
  if (std::this_thread::get_id() == m_windowThread) {
    // Waiting here for the window's own thread would never end.
    if (Closed()) return false;
    m_handler(line);
    return !Closed();
  }
  return m_lines->HandOver(line);
}

void CWindowLineSink::Close() {
  m_lines->Close();
  delete m_wakeTarget;
}

bool CWindowLineSink::Closed() const { return m_lines->Closed(); }
