/*
 * Plays the chat server in memory, with a test on one side and the client's transfers on the
 * other, usually on different threads. A transfer made by the factory picks its behaviour when it
 * opens: the URL decides between a live stream that the test feeds, a queued login script and a
 * fixed short answer. Opened URLs and streams go into one shared record, and the test waits on
 * that record or on a stream with a timeout instead of sleeping. The page helpers compose text in
 * Windows-1251 and convert it to KOI8-R last, ready to be queued or pushed.
 */
#include "tests/window/window_test_support.h"

#include <QLabel>
#include <QPixmap>
#include <fstream>
#include <utility>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "server/koi8.h"
#include "tools/chatd/pages.h"

void CFeedStream::Push(std::string piece) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pieces.push_back(std::move(piece));
  // Wakes everyone, because the reader and the test wait on the same condition variable for
  // different things; waking just one could pick the wrong waiter.
  m_cv.notify_all();
}

// Pieces still queued stay readable: the reader sees the end only once the queue is empty.
void CFeedStream::End() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ended = true;
  m_cv.notify_all();
}

// The count runs over the stream's whole life, so after a head piece and one message have been
// read, WaitReads(2) holds at once.
bool CFeedStream::WaitReads(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_reads >= count; });
}

bool CFeedStream::WaitClosed(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_closed; });
}

std::size_t CFeedStream::WaitAvailable() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // There is no timeout here: a silent stream holds the reader until Push, End or Abort. Close
  // does not release it.
  m_cv.wait(lock, [&] { return !m_pieces.empty() || m_ended || m_aborted; });
  // An abort wins over queued pieces, an end does not. As 0 means the end, an empty piece would
  // pass for one.
  if (m_aborted || m_pieces.empty()) return 0;
  return m_pieces.front().size();
}

// Never waits, and takes one whole piece, the one whose size WaitAvailable reported.
std::string CFeedStream::Read() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pieces.empty()) return {};
  std::string piece = std::move(m_pieces.front());
  m_pieces.pop_front();
  ++m_reads;
  m_cv.notify_all();
  return piece;
}

void CFeedStream::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
  m_cv.notify_all();
}

void CFeedStream::Abort() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_aborted = true;
  m_cv.notify_all();
}

// Owned jointly by the fake, its factories and their transfers, so a transfer still running on
// another thread can outlive the fake.
struct CFakeChatHttp::Shared {
  mutable std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex.
  std::deque<HttpScript> logins;
  std::vector<std::string> urls;
  std::vector<std::shared_ptr<CFeedStream>> streams;
  // Index of the first stream NextStream has not returned yet; never above streams.size().
  std::size_t streamsHandedOut = 0;
};

namespace {

// One transfer: what it plays is chosen when it opens. Abort may come from
// another thread at any time, even before Open.
class CRoutedHttpGet : public HttpGet {
 public:
  explicit CRoutedHttpGet(std::shared_ptr<CFakeChatHttp::Shared> shared) : m_shared(std::move(shared)) {}

  bool Open(const std::string& url) override {
    std::shared_ptr<CFeedStream> stream;
    std::shared_ptr<CScriptedHttpGet> scripted;
    {
      std::lock_guard<std::mutex> lock(m_shared->mutex);
      // Recorded before the outcome is known, so a login that fails to open is listed too.
      m_shared->urls.push_back(url);
      if (url.find("/pframe?") != std::string::npos) {
        stream = std::make_shared<CFeedStream>();
        m_shared->streams.push_back(stream);
      } else {
        HttpScript script;
        if (url.find("/?username=") != std::string::npos) {
          if (m_shared->logins.empty()) {
            script.failOpen = true;
          } else {
            script = std::move(m_shared->logins.front());
            m_shared->logins.pop_front();
          }
        } else {
          script.pieces = {"ok"};
        }
        scripted = std::make_shared<CScriptedHttpGet>(std::move(script));
      }
      // The URL and its stream are added under one lock, so a test that has seen a "/pframe?" URL
      // finds the stream already there.
      m_shared->cv.notify_all();
    }
    bool aborted;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stream = stream;
      m_scripted = scripted;
      // Read in the same locked step that publishes the pointers: an Abort from another thread
      // either finds them or leaves the flag for this check, so none is lost.
      aborted = m_aborted;
    }
    // Called after the lock is released, since Abort takes m_mutex itself.
    if (aborted) Abort();
    return stream ? true : scripted->Open(url);
  }
  std::size_t WaitAvailable() override {
    // Needs Open first, as both pointers are null until then. The wait runs on copies without
    // m_mutex, otherwise Abort could not get in to end it.
    auto [stream, scripted] = Current();
    return stream ? stream->WaitAvailable() : scripted->WaitAvailable();
  }
  std::string Read(std::size_t n) override {
    auto [stream, scripted] = Current();
    return stream ? stream->Read() : scripted->Read(n);
  }
  void Close() override {
    auto [stream, scripted] = Current();
    if (stream) stream->Close();
    if (scripted) scripted->Close();
  }
  void Abort() override {
    std::shared_ptr<CFeedStream> stream;
    std::shared_ptr<CScriptedHttpGet> scripted;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_aborted = true;
      stream = m_stream;
      scripted = m_scripted;
    }
    if (stream) stream->Abort();
    if (scripted) scripted->Abort();
  }

 private:
  std::pair<std::shared_ptr<CFeedStream>, std::shared_ptr<CScriptedHttpGet>> Current() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_stream, m_scripted};
  }

  std::shared_ptr<CFakeChatHttp::Shared> m_shared;
  std::mutex m_mutex;
  // Guarded by m_mutex.
  std::shared_ptr<CFeedStream> m_stream;
  std::shared_ptr<CScriptedHttpGet> m_scripted;
  bool m_aborted = false;
};

}  // namespace

CFakeChatHttp::CFakeChatHttp() : m_shared(std::make_shared<Shared>()) {}

HttpFactory CFakeChatHttp::Factory() {
  // The lambda holds the shared state, not this, so it stays usable after the fake is gone.
  std::shared_ptr<Shared> shared = m_shared;
  return [shared]() -> std::unique_ptr<HttpGet> { return std::make_unique<CRoutedHttpGet>(shared); };
}

// Scripts are used up in order, one per login transfer, and must be queued before that transfer
// opens.
void CFakeChatHttp::QueueLogin(HttpScript script) {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->logins.push_back(std::move(script));
}

std::shared_ptr<CFeedStream> CFakeChatHttp::NextStream(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_shared->mutex);
  Shared& s = *m_shared;
  if (!s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return s.streams.size() > s.streamsHandedOut; })) {
    return nullptr;
  }
  // With two streams opened and one handed out, this returns streams[1] and raises the counter to
  // 2.
  return s.streams[s.streamsHandedOut++];
}

std::vector<std::string> CFakeChatHttp::Urls() const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->urls;
}

int CFakeChatHttp::CountUrls(const std::string& part) const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  int count = 0;
  for (const std::string& url : m_shared->urls) count += url.find(part) != std::string::npos ? 1 : 0;
  return count;
}

bool CFakeChatHttp::WaitForUrl(const std::string& part, int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_shared->mutex);
  // Counts from the fake's creation, not from this call: after one earlier match, waiting for the
  // next needs count 2. CountUrls can't be used here, as it would lock the mutex already held.
  return m_shared->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    int seen = 0;
    for (const std::string& url : m_shared->urls) seen += url.find(part) != std::string::npos ? 1 : 0;
    return seen >= count;
  });
}

HttpScript LoginPage(const std::string& ticket, const std::vector<std::string>& channelsWin) {
  std::string page = ChannelListPage(ticket, channelsWin);
  WinToKoi(page);
  HttpScript script;
  script.pieces = {page};
  return script;
}

std::string StreamHeadPiece() {
  std::string head = StreamHead("bot", "channel", {}, "welcome");
  WinToKoi(head);
  return head;
}

std::string MessagePiece(const std::string& nickWin, const std::string& textWin, const std::string& time) {
  MessageFragmentArgs args;
  args.time = time;
  args.nick = nickWin;
  args.text = textWin;
  std::string piece = MessageFragment(args);
  WinToKoi(piece);
  return piece;
}

bool WriteTestKnowledgeBase(const std::string& path) {
  const std::string plain = "\x0B" + Win("Тест") + "\x01" + Win("привет") + "\x04" + Win("Автор") +
                            "\x0A" + Win("Привет, _NAME_!");
  // Binary mode keeps the scrambled bytes as they are, with no line-end translation.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::string stored = Scramble(plain);
  file.write(stored.data(), static_cast<std::streamsize>(stored.size()));
  return static_cast<bool>(file);
}

::testing::AssertionResult ShowsWholePicture(const QLabel* picture, QSize pixmap) {
  if (picture == nullptr) return ::testing::AssertionFailure() << "no picture label";
  const auto size = [](QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); };
  if (picture->pixmap().size() != pixmap) {
    return ::testing::AssertionFailure() << "pixmap " << size(picture->pixmap().size());
  }
  // contentsRect leaves out the frame: a label 100 wide with a 2-pixel frame has room for 96, so a
  // 100-wide pixmap fails.
  if (picture->contentsRect().width() < pixmap.width() || picture->contentsRect().height() < pixmap.height()) {
    return ::testing::AssertionFailure() << "room inside the frame " << size(picture->contentsRect().size());
  }
  const QWidget* dialog = picture->parentWidget();
  // The label's geometry is in its parent's coordinates, the same ones rect() uses, so the two
  // compare directly.
  if (!dialog->rect().contains(picture->geometry())) {
    return ::testing::AssertionFailure() << "label reaches past the dialog's " << size(dialog->size());
  }
  return ::testing::AssertionSuccess();
}
