// An HttpGet for tests that delivers exactly the pieces it was given, one
// piece per WaitAvailable, and records what was asked of it.
#ifndef BESEDKA_TESTS_SUPPORT_SCRIPTED_HTTP_GET_H_
#define BESEDKA_TESTS_SUPPORT_SCRIPTED_HTTP_GET_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/http_get.h"

struct HttpScript {
  std::vector<std::string> pieces;
  bool failOpen = false;  // Open returns false
  // After the last piece, WaitAvailable blocks until Abort instead of giving 0
  // (a stream the server keeps open and silent).
  bool holdOpen = false;
};

// One scripted transfer. Abort may come from any thread; everything else is
// used by one thread.
class CScriptedHttpGet : public HttpGet {
 public:
  explicit CScriptedHttpGet(HttpScript script);
  CScriptedHttpGet(const CScriptedHttpGet&) = delete;
  CScriptedHttpGet& operator=(const CScriptedHttpGet&) = delete;

  bool Open(const std::string& url) override;
  std::size_t WaitAvailable() override;
  std::string Read(std::size_t n) override;
  void Close() override;
  void Abort() override;

  std::string Url() const;        // the URL given to Open, empty before
  bool Closed() const;            // Close has been called
  int WaitCalls() const;          // how many times WaitAvailable ran
  bool Blocked() const;           // a WaitAvailable waits in holdOpen now

 private:
  const HttpScript m_script;
  mutable std::mutex m_mutex;
  std::condition_variable m_abortCv;
  // Guarded by m_mutex.
  std::string m_url;
  std::size_t m_next = 0;  // index of the piece the next WaitAvailable gives
  std::string m_current;   // the unread rest of the piece given last
  bool m_closed = false;
  bool m_aborted = false;
  bool m_blocked = false;
  int m_waitCalls = 0;
};

// Hands out scripted transfers that all play the same script and keeps them,
// so a test can look at every transfer made (the URL opened, ...). Safe to
// use from several threads.
class CScriptedHttpFactory {
 public:
  explicit CScriptedHttpFactory(HttpScript script);
  HttpFactory Factory();
  std::vector<std::shared_ptr<CScriptedHttpGet>> Made() const;
  std::vector<std::string> Urls() const;

 private:
  struct Shared {
    HttpScript script;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<CScriptedHttpGet>> made;  // Guarded by mutex.
  };
  std::shared_ptr<Shared> m_shared;
};

#endif  // BESEDKA_TESTS_SUPPORT_SCRIPTED_HTTP_GET_H_
