#include "tools/bot/bot.h"

#include <algorithm>
#include <mutex>
#include <optional>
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

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// How often the loop looks whether the reader has ended without the
// end-of-stream notice, or a reload has been asked for.
constexpr int kReaderCheckMs = 250;

enum class SessionEnd { kStreamEnded, kInterrupted, kStreamFailed };

// Handles what the reader hands over until the stream has ended, the loop is
// interrupted or the reader has ended without a word (its stream could not
// be opened). A reload comes between two lines, never during an answer.
SessionEnd RunSession(CChatSession& session, CBotControl& control, const std::string& kbPath) {
  CLineHandOver& handOver = *control.HandOver();
  for (;;) {
    if (control.TakeReload()) session.LoadKnowledgeBase(kbPath, LoadCheck::kSound);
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

void PrintError(std::FILE* err, const std::string& win) {
  std::fprintf(err, "%s\n", WinToUtf8(win).c_str());
  std::fflush(err);
}

}  // namespace

CBotControl::CBotControl() : m_handOver(std::make_shared<CLineHandOver>()) {}

CBotControl::~CBotControl() = default;

void CBotControl::SetLogin(ChatLogin* login) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_login = login;
  if (m_stopped && m_login != nullptr) m_login->Abort();
}

void CBotControl::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    if (m_login != nullptr) m_login->Abort();
  }
  m_handOver->Interrupt();
}

bool CBotControl::Stopped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopped;
}

void CBotControl::Reload() { m_reload.store(true); }

bool CBotControl::TakeReload() { return m_reload.exchange(false); }

int RunBot(const BotOptions& options, std::string password, HttpFactory http,
           const std::shared_ptr<CBotControl>& control, std::FILE* out, std::FILE* err) {
  CPrintingView view(out, err);
  ChatSessionEnv env;
  env.host = options.host;
  env.http = http;
  env.chatLogPath = options.logPath;
  CChatSession session(view, std::move(env));
  session.m_answerAll = options.answerAll;
  session.m_knowledgeBase.SetFilterAbuse(options.filter);
  // A file that is no sound knowledge base never replaces the one the bot
  // answers from (on a reload) or makes it answer nonsense (at its start).
  session.LoadKnowledgeBase(options.kbPath, LoadCheck::kSound);

  int status = kBotExitOk;
  ChatLogin login(options.host, http);
  control->SetLogin(&login);
  const LoginResult result = login.RequestChannelList(options.login, password);
  control->SetLogin(nullptr);
  std::fill(password.begin(), password.end(), '\0');
  password.clear();
  if (!result.ok) {
    // A stop ends the login as a failure; it is no failure of the login.
    if (!control->Stopped()) {
      PrintError(err, result.error);
      status = kBotExitLoginFailed;
    }
  } else {
    const std::vector<std::string>& names = result.channels;
    if (std::find(names.begin(), names.end(), options.channel) == names.end()) {
      PrintError(err, Win("Ошибка! Канала ") + options.channel +
                          Win(" нет в списке каналов сервера: ") + Joined(names) + ".");
      status = kBotExitLoginFailed;
    } else if (!control->Stopped()) {
      session.Connect(options.login, result.ticket, options.channel, control->HandOver());
      if (RunSession(session, *control, options.kbPath) == SessionEnd::kStreamFailed) {
        PrintError(err, Win("Ошибка! Не могу открыть поток канала."));
        status = kBotExitLoginFailed;
      }
    }
  }
  const bool logged = session.OnCancel();
  control->HandOver()->Close();
  return logged ? status : kBotExitLogFailed;
}
