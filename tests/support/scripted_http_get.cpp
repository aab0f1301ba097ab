/*
 * Plays a script of pieces through the HttpGet interface and records the calls. WaitAvailable
 * loads a piece into m_current and Read drains it, so a reader alternates the two until
 * WaitAvailable gives 0. The factory shares each transfer between its own list and the wrapper it
 * returns, so a test can still look at one its user has destroyed.
 */
#include "tests/support/scripted_http_get.h"

#include <algorithm>
#include <utility>

CScriptedHttpGet::CScriptedHttpGet(HttpScript script) : m_script(std::move(script)) {}

bool CScriptedHttpGet::Open(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_url = url;
  // Nothing resets m_aborted, so an Abort that came first makes this fail too; the URL is kept
  // either way.
  return !m_script.failOpen && !m_aborted;
}

std::size_t CScriptedHttpGet::WaitAvailable() {
  std::unique_lock<std::mutex> lock(m_mutex);
  ++m_waitCalls;
  if (m_aborted) return 0;
  // Unread bytes come before a new piece: after Read(2) of a 5-byte piece, this gives 3 and m_next
  // stays put.
  if (!m_current.empty()) return m_current.size();
  if (m_next < m_script.pieces.size()) {
    // An empty piece gives 0, just as the end of the script does, but the next call goes on to the
    // piece after it.
    m_current = m_script.pieces[m_next++];
    return m_current.size();
  }
  if (m_script.holdOpen) {
    m_blocked = true;
    // Waiting releases the mutex, which lets Abort set the flag and Blocked see true; Close
    // doesn't end this wait.
    m_abortCv.wait(lock, [this] { return m_aborted; });
    m_blocked = false;
  }
  return 0;
}

std::string CScriptedHttpGet::Read(std::size_t n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::size_t count = std::min(n, m_current.size());
  std::string out = m_current.substr(0, count);
  m_current.erase(0, count);
  return out;
}

void CScriptedHttpGet::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_closed = true;
}

void CScriptedHttpGet::Abort() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aborted = true;
  }
  m_abortCv.notify_all();
}

std::string CScriptedHttpGet::Url() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_url;
}

bool CScriptedHttpGet::Closed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

int CScriptedHttpGet::WaitCalls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waitCalls;
}

bool CScriptedHttpGet::Blocked() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_blocked;
}

namespace {

// Lets the factory keep its transfers while the caller owns a unique_ptr.
class SharedScriptedGet : public HttpGet {
 public:
  explicit SharedScriptedGet(std::shared_ptr<CScriptedHttpGet> get) : m_get(std::move(get)) {}
  bool Open(const std::string& url) override { return m_get->Open(url); }
  bool OpenStream(const std::string& url) override { return m_get->OpenStream(url); }
  std::size_t WaitAvailable() override { return m_get->WaitAvailable(); }
  std::string Read(std::size_t n) override { return m_get->Read(n); }
  void Close() override { m_get->Close(); }
  void Abort() override { m_get->Abort(); }
  HttpFailure Failure() const override { return m_get->Failure(); }

 private:
  std::shared_ptr<CScriptedHttpGet> m_get;
};

}  // namespace

CScriptedHttpFactory::CScriptedHttpFactory(HttpScript script)
    : m_shared(std::make_shared<Shared>()) {
  m_shared->script = std::move(script);
}

HttpFactory CScriptedHttpFactory::Factory() {
  // The lambda holds the shared state itself, so it can outlive the CScriptedHttpFactory.
  std::shared_ptr<Shared> shared = m_shared;
  return [shared]() -> std::unique_ptr<HttpGet> {
    // Read without the lock, since the script doesn't change once the constructor has set it.
    auto get = std::make_shared<CScriptedHttpGet>(shared->script);
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->made.push_back(get);
    }
    return std::make_unique<SharedScriptedGet>(get);
  };
}

std::vector<std::shared_ptr<CScriptedHttpGet>> CScriptedHttpFactory::Made() const {
  std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->made;
}

std::vector<std::string> CScriptedHttpFactory::Urls() const {
  std::vector<std::string> urls;
  for (const auto& get : Made()) urls.push_back(get->Url());
  return urls;
}
