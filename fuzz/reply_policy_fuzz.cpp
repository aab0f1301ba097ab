// The reply policy on any chat line, login and settings. Checks that what
// must stay silent does, that a reply is addressed or a command, that the
// window's handler shows the line and says exactly what ReplyFor decides,
// and that stripping markup is idempotent and keeps the line's first bytes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "engine/text.h"
#include "fuzz/fuzz_check.h"
#include "server/http_get.h"
#include "server/requests.h"
#include "window/core/chat_session.h"
#include "window/core/chat_view.h"
#include "window/core/reply_policy.h"

namespace {

// The URLs of the requests a session sends, as its transport is asked to
// open them (the session converts them to KOI8-R; the say URL's bytes are
// all below 128).
struct SentUrls {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> urls;  // Guarded by mutex.

  // The nth URL once it has come (5 s at most), or empty.
  std::string WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return urls.size() >= n; });
    return urls.size() >= n ? urls[n - 1] : std::string();
  }
};

class CRecordingGet : public HttpGet {
 public:
  explicit CRecordingGet(std::shared_ptr<SentUrls> sent) : m_sent(std::move(sent)) {}
  bool Open(const std::string& url) override {
    std::lock_guard<std::mutex> lock(m_sent->mutex);
    m_sent->urls.push_back(url);
    m_sent->cv.notify_all();
    return false;
  }
  std::size_t WaitAvailable() override { return 0; }
  std::string Read(std::size_t) override { return {}; }
  void Close() override {}
  void Abort() override {}

 private:
  std::shared_ptr<SentUrls> m_sent;
};

HttpFactory RecordingFactory(const std::shared_ptr<SentUrls>& sent) {
  return [sent]() -> std::unique_ptr<HttpGet> { return std::make_unique<CRecordingGet>(sent); };
}

// A small knowledge base whose records answer common words, with every
// macro and a command among the variants.
std::string Plain() {
  return Win("\x0bПроба|fuzz|1|x|y"
             "\x01привет|бот|a|b\x02\x03\x04автор\x0aПривет, _NAME_!|/me машет|_TIME_ _AUTHOR_ _ABUSE_"
             "\x01как|дела|c\x02нет\x03\x04другой\x0aХорошо _CLOSE_|_NAME_ _NAME_|");
}

std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 107;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 4;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReplySettings settings;
  settings.keepTalking = input[0] & 1;
  settings.answerAll = (input[0] >> 1) & 1;
  std::string_view rest = input.substr(1);
  const std::size_t newline = rest.find('\n');
  settings.login = newline == std::string_view::npos ? "bot" : std::string(rest.substr(0, newline));
  const std::string line(newline == std::string_view::npos ? rest : rest.substr(newline + 1));
  const LocalClock clock = FixedTime;

  CKnowledgeBase a;
  FUZZ_CHECK(a.LoadPlain(Plain()) && a.RecordCount() >= 2);

  const std::optional<std::string> reply = ReplyFor(line, settings, a, clock);
  if (line == kDisconnectLine || !settings.keepTalking ||
      !IsAddressed(line, settings.login, settings.answerAll)) {
    FUZZ_CHECK(!reply);
  }
  if (reply) {
    FUZZ_CHECK(!reply->empty());
    FUZZ_CHECK((*reply)[0] == '/' || reply->find(": ") != std::string::npos);
  }

  // The window's handler, on a session connected as the login (without a
  // stream: it has no transport for one) whose replies go out at once to a
  // transport that records them.
  auto sent = std::make_shared<SentUrls>();
  CLineListView view;
  CChatSession session(view, ChatSessionEnv{"chat.test", RecordingFactory(sent), "", clock, {},
                                            [](std::chrono::milliseconds) {}});
  FUZZ_CHECK(session.KnowledgeBase().LoadPlain(Plain()));
  session.SetKeepTalking(settings.keepTalking != 0);
  session.SetAnswerAll(settings.answerAll != 0);
  session.Connect(settings.login, "", "", nullptr);
  FUZZ_CHECK(session.Connected() && view.RowCount() == 1);
  session.OnIncomingLine(line);
  FUZZ_CHECK(view.RowCount() == 2 && session.SelectedLine() == 1 && view.SelectedRow() == 1);
  if (line == kDisconnectLine) {
    FUZZ_CHECK(!session.Connected() && view.Row(1) == Win("[Соединение разорвано!]"));
  } else {
    FUZZ_CHECK(session.Connected() && view.Row(1) == ReplaceControlBytes(line, kControlByteStandIn));
  }
  FUZZ_CHECK(session.NextRequestNumber() == kFirstRequestNumber + (reply ? 1u : 0u));
  if (reply) {
    FUZZ_CHECK(sent->WaitFor(1) ==
               ComposeSayUrl("chat.test", settings.login, "", "", kFirstRequestNumber, *reply));
  }

  std::string stripped = line;
  StripMarkup(stripped);
  std::string twice = stripped;
  StripMarkup(twice);
  FUZZ_CHECK(twice == stripped);
  FUZZ_CHECK(stripped.size() <= line.size());
  FUZZ_CHECK(stripped.compare(0, 2, line, 0, 2) == 0);

  if (line.find('_') == std::string::npos) {
    FUZZ_CHECK(ExpandMacros(line, "nick", "", clock) == line);
  }
  return 0;
}
