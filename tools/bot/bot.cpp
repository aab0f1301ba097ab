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

// Handles what the reader hands over until the stream has ended (true) or
// the loop is interrupted (false).
bool RunSession(CChatSession& session, CLineHandOver& handOver) {
  while (const std::optional<std::string> line = handOver.Take()) {
    session.OnIncomingLine(*line);
    handOver.Done();
    if (*line == kDisconnectLine) return true;
  }
  return false;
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

  if (!handOver->Interrupted()) {
    session.Connect(options.login, login.Ticket(), options.channel, handOver);
    RunSession(session, *handOver);
  }
  session.OnCancel();
  handOver->Close();
  return 0;
}
