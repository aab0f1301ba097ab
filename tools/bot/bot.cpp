#include "tools/bot/bot.h"

#include <algorithm>
#include <vector>

#include "engine/cp1251.h"
#include "server/chat_login.h"
#include "window/core/chat_session.h"

void CPrintingView::AppendRow(const std::string& row) {
  CLineListView::AppendRow(row);
  const std::string utf8 = WinToUtf8(row) + "\n";
  std::fwrite(utf8.data(), 1, utf8.size(), m_out);
  std::fflush(m_out);
}

void CPrintingView::ReportError(const std::string& message) {
  CLineListView::ReportError(message);
  std::fprintf(m_err, "besedka-bot: %s\n", WinToUtf8(message).c_str());
  std::fflush(m_err);
}

namespace {

class CChannelNames : public ChannelListView {
 public:
  void Clear() override { m_names.clear(); }
  void Add(const std::string& win) override { m_names.push_back(win); }
  const std::vector<std::string>& Names() const { return m_names; }

 private:
  std::vector<std::string> m_names;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// How often the loop looks whether the reader has ended without the
// end-of-stream notice.
constexpr int kReaderCheckMs = 250;

enum class SessionEnd { kStreamEnded, kInterrupted, kStreamFailed };

// Handles what the reader hands over until the stream has ended, the loop is
// interrupted or the reader has ended without a word (its stream could not
// be opened).
SessionEnd RunSession(CChatSession& session, CLineHandOver& handOver) {
  for (;;) {
    if (const std::optional<std::string> line = handOver.Take(kReaderCheckMs)) {
      session.OnIncomingLine(*line);
      handOver.Done();
      if (*line == kDisconnectLine) return SessionEnd::kStreamEnded;
      continue;
    }
    if (handOver.Interrupted()) return SessionEnd::kInterrupted;
    // A reader that has ended has had every line it handed over handled.
    if (!session.ReaderRunning()) return SessionEnd::kStreamFailed;
  }
}

}  // namespace

int RunBot(const BotOptions& options, std::string password, HttpFactory http,
           const std::shared_ptr<CLineHandOver>& handOver, std::FILE* out, std::FILE* err) {
  CPrintingView view(out, err);
  ChatSessionEnv env;
  env.host = options.host;
  env.http = http;
  env.chatLogPath = options.logPath;
  CChatSession session(view, std::move(env));
  session.m_answerAll = options.answerAll;
  session.m_knowledgeBase.SetFilterAbuse(options.filter);
  session.LoadKnowledgeBase(options.kbPath);

  ChatLogin login(options.host, http);
  CChannelNames channels;
  const int loggedIn = login.RequestChannelList(options.login, password, channels);
  if (!loggedIn) {
    // The login leaves its error text where the password was.
    std::fprintf(err, "%s\n", WinToUtf8(password).c_str());
    return 1;
  }
  std::fill(password.begin(), password.end(), '\0');
  password.clear();
  const std::vector<std::string>& names = channels.Names();
  if (std::find(names.begin(), names.end(), options.channel) == names.end()) {
    std::fprintf(err, "%s\n",
                 WinToUtf8(Win("Ошибка! Канала ") + options.channel +
                           Win(" нет в списке каналов сервера: ") + Joined(names) + ".")
                     .c_str());
    return 1;
  }

  int status = 0;
  if (!handOver->Interrupted()) {
    session.Connect(options.login, login.Ticket(), options.channel, handOver);
    if (RunSession(session, *handOver) == SessionEnd::kStreamFailed) {
      std::fprintf(err, "%s\n", WinToUtf8(Win("Ошибка! Не могу открыть поток канала.")).c_str());
      status = 1;
    }
  }
  session.OnCancel();
  handOver->Close();
  return status;
}
