#include "window/qt/window_line_sink.h"

#include <QMetaObject>
#include <QObject>
#include <utility>

namespace {

// Lives on the window's thread as a child of the window and handles the
// waiting line whenever the reader wakes it. Queued calls to it die with it,
// and going with the window closes the hand-over, so no wake-up reaches it
// afterwards.
class CLineWakeTarget : public QObject {
 public:
  CLineWakeTarget(QObject* parent, CLineHandOver::Handler handler)
      : QObject(parent), m_handler(std::move(handler)) {}
  ~CLineWakeTarget() override {
    if (m_lines) m_lines->Close();
  }

  void Watch(std::shared_ptr<CLineHandOver> lines) { m_lines = std::move(lines); }

  // Reader's thread, under the hand-over's lock: posts the handling to the
  // window's thread, which picks it up from whatever event loop runs.
  void Wake() {
    QMetaObject::invokeMethod(this, [this] { m_lines->HandleWaiting(m_handler); },
                              Qt::QueuedConnection);
  }

 private:
  const CLineHandOver::Handler m_handler;
  std::shared_ptr<CLineHandOver> m_lines;
};

}  // namespace

CWindowLineSink::CWindowLineSink(QObject* context, Handler handler)
    : m_handler(handler), m_windowThread(std::this_thread::get_id()) {
  auto* target = new CLineWakeTarget(context, std::move(handler));
  m_lines = std::make_shared<CLineHandOver>([target] { target->Wake(); });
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
