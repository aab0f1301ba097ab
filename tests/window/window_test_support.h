// Helpers of the window tests: a fake chat server at the HttpGet level
// (transfers chosen by the URL they open, a stream page the test feeds),
// a small knowledge base on disk and printers for Qt types.
#ifndef BESEDKA_TESTS_WINDOW_WINDOW_TEST_SUPPORT_H_
#define BESEDKA_TESTS_WINDOW_WINDOW_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <QSize>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "server/http_get.h"
#include "tests/support/scripted_http_get.h"

class QLabel;

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// A UTF-8 literal as QString.
inline QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// The channel stream page of one reader: the test pushes pieces and ends it.
class CFeedStream {
 public:
  void Push(std::string piece);
  void End();
  // Waits until the reader has read at least count pieces / closed its
  // transfer; false after timeoutMs.
  bool WaitReads(int count, int timeoutMs = 10000);
  bool WaitClosed(int timeoutMs = 10000);

  // The transfer's side.
  std::size_t WaitAvailable();
  std::string Read();
  void Close();
  void Abort();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Guarded by m_mutex.
  std::deque<std::string> m_pieces;
  bool m_ended = false;
  bool m_aborted = false;
  bool m_closed = false;
  int m_reads = 0;
};

// The chat server as the client's transfers meet it. Login transfers play
// the queued login scripts in turn (then an unreachable server), stream
// transfers read a new CFeedStream each, and say and leave transfers get a
// short answer. Every URL opened is recorded. Thread-safe.
class CFakeChatHttp {
 public:
  CFakeChatHttp();
  HttpFactory Factory();

  void QueueLogin(HttpScript script);
  // The stream of the next stream transfer not handed out yet; waits for
  // it to open (null after timeoutMs).
  std::shared_ptr<CFeedStream> NextStream(int timeoutMs = 10000);
  std::vector<std::string> Urls() const;
  // Waits until a URL containing part has been opened count times.
  bool WaitForUrl(const std::string& part, int count = 1, int timeoutMs = 10000);
  int CountUrls(const std::string& part) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> m_shared;
};

// A login page with this ticket and these channels, KOI8-R, as one piece.
HttpScript LoginPage(const std::string& ticket, const std::vector<std::string>& channelsWin);

// The first piece of a stream (the reader skips it) and one chat message,
// both KOI8-R.
std::string StreamHeadPiece();
std::string MessagePiece(const std::string& nickWin, const std::string& textWin,
                         const std::string& time = "(12:34:56)");

// Whether a dialog's picture label shows its whole pixmap inside its frame
// and the label lies wholly inside the dialog; the failure says why.
::testing::AssertionResult ShowsWholePicture(const QLabel* picture, QSize pixmap);

// Writes a knowledge base named "Тест" with one record: key "привет",
// author "Автор", answer "Привет, _NAME_!". Returns false on failure.
bool WriteTestKnowledgeBase(const std::string& path);

#endif  // BESEDKA_TESTS_WINDOW_WINDOW_TEST_SUPPORT_H_
