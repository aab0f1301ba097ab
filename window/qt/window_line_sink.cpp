#include "window/qt/window_line_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <condition_variable>
#include <mutex>
#include <utility>

// What the reader's thread and the window's thread share. The line itself
// passes under the mutex; a byte written to a pipe only wakes the window's
// event loop, so no Qt object is touched from the reader's thread.
struct CWindowLineSink::Shared {
  explicit Shared(Handler h) : handler(std::move(h)) {
    if (::pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) wakeFds[0] = wakeFds[1] = -1;
  }
  ~Shared() {
    for (int fd : wakeFds) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Wake() const {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[1], &byte, 1);
  }

  // Window's thread: runs the handler for a waiting line, if any.
  void Deliver() {
    char drain[64];
    while (::read(wakeFds[0], drain, sizeof drain) > 0) {
    }
    std::string line;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (closed || pending == nullptr || handled) return;
      line = *pending;
    }
    handler(line);
    std::lock_guard<std::mutex> lock(mutex);
    handled = true;
    cv.notify_all();
  }

  const Handler handler;  // called on the window's thread only
  int wakeFds[2] = {-1, -1};
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex.
  const std::string* pending = nullptr;  // the line of the hand-over under way
  bool handled = false;
  bool closed = false;
};

namespace {

// Lives on the window's thread as a child of the window, and reads the
// wake-ups. Going with the window closes the sink.
class CWakeReader : public QObject {
 public:
  CWakeReader(QObject* parent, std::shared_ptr<CWindowLineSink::Shared> shared)
      : QObject(parent), m_shared(std::move(shared)) {
    if (m_shared->wakeFds[0] < 0) return;
    m_notifier = new QSocketNotifier(m_shared->wakeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { m_shared->Deliver(); });
  }
  ~CWakeReader() override {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->closed = true;
    m_shared->cv.notify_all();
  }

 private:
  std::shared_ptr<CWindowLineSink::Shared> m_shared;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace

CWindowLineSink::CWindowLineSink(QObject* context, Handler handler)
    : m_shared(std::make_shared<Shared>(std::move(handler))), m_windowThread(std::this_thread::get_id()) {
  m_wakeReader = new CWakeReader(context, m_shared);
  if (m_shared->wakeFds[0] < 0) Close();
}

CWindowLineSink::~CWindowLineSink() = default;

bool CWindowLineSink::HandOver(const std::string& line) {
  Shared& s = *m_shared;
  if (std::this_thread::get_id() == m_windowThread) {
    if (Closed()) return false;
    s.handler(line);
    return !Closed();
  }

  std::unique_lock<std::mutex> lock(s.mutex);
  s.cv.wait(lock, [&] { return s.pending == nullptr || s.closed; });
  if (s.closed) return false;
  s.pending = &line;
  s.handled = false;
  s.Wake();
  s.cv.wait(lock, [&] { return s.handled || s.closed; });
  const bool handled = s.handled && !s.closed;
  s.pending = nullptr;
  s.cv.notify_all();
  return handled;
}

void CWindowLineSink::Close() {
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->closed = true;
    m_shared->cv.notify_all();
  }
  delete m_wakeReader;
}

bool CWindowLineSink::Closed() const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->closed;
}
