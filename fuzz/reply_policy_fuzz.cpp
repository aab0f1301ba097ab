// The reply policy on any chat line, login and settings. Checks that what
// must stay silent does, that a reply is addressed or a command, that the
// window's handler shows the line and says exactly what ReplyFor decides,
// and that stripping markup is idempotent and keeps the line's first bytes.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "fuzz/fuzz_check.h"
#include "server/requests.h"
#include "window/core/chat_session.h"
#include "window/core/chat_view.h"
#include "window/core/reply_policy.h"

namespace {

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

  // The window's handler, on a session whose replies wait for their delay
  // in real time and go with it: nothing is sent.
  CLineListView view;
  CChatSession session(view, ChatSessionEnv{"chat.test", {}, "", clock, {}, {}});
  FUZZ_CHECK(session.m_knowledgeBase.LoadPlain(Plain()));
  session.m_keepTalking = settings.keepTalking;
  session.m_answerAll = settings.answerAll;
  session.m_login = settings.login;
  session.m_connected = 1;
  session.OnIncomingLine(line);
  FUZZ_CHECK(view.RowCount() == 1 && session.m_selectedLine == 0 && view.SelectedRow() == 0);
  if (line == kDisconnectLine) {
    FUZZ_CHECK(session.m_connected == 0 && view.Row(0) == Win("[Соединение разорвано!]"));
  } else {
    FUZZ_CHECK(session.m_connected == 1 && view.Row(0) == line);
  }
  FUZZ_CHECK(session.m_reqNum == kFirstRequestNumber + (reply ? 1u : 0u));
  if (reply) {
    FUZZ_CHECK(session.m_requestUrl == ComposeSayUrl("chat.test", settings.login, "", "",
                                                     kFirstRequestNumber, *reply));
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
