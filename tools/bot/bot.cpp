#include "tools/bot/bot.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/cp1251.h"
#include "server/chat_login.h"
#include "tools/bot/chat_log.h"
#include "tools/bot/output_queue.h"
#include "window/core/chat_session.h"

void CBotView::AppendRow(const std::string& row) {
  ++m_rows;
  m_log.Append(row);
  m_out.Push(WinToUtf8(row) + "\n");
}

namespace {

void ReportTo(std::FILE* err, const std::string& win) {
  std::fprintf(err, "besedka-bot: %s\n", WinToUtf8(win).c_str());
  std::fflush(err);
}

}  // namespace

void CBotView::ReportError(const std::string& message) { ReportTo(m_err, message); }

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
// end-of-stream notice, or a reload has been asked for, and lets the chat
// log sync.
constexpr int kReaderCheckMs = 250;

enum class SessionEnd { kStreamEnded, kInterrupted, kStreamFailed };

// Loads the knowledge base again when asked, at most once per
// kMinReloadInterval.
class CReloads {
 public:
  void TakeBetweenLines(CBotControl& control, CChatSession& session, const std::string& kbPath) {
    const auto now = std::chrono::steady_clock::now();
    if (now < m_next || !control.TakeReload()) return;
    session.LoadKnowledgeBase(kbPath, LoadCheck::kSound);
    m_next = std::chrono::steady_clock::now() + kMinReloadInterval;
  }

 private:
  std::chrono::steady_clock::time_point m_next{};
};

// Handles what the reader hands over until the stream has ended, the loop is
// interrupted or the reader has ended without a word (its stream could not
// be opened). A reload comes between two lines, never during an answer.
SessionEnd RunSession(CChatSession& session, CBotControl& control, CChatLog& log,
                      const std::string& kbPath) {
  CLineHandOver& handOver = *control.HandOver();
  CReloads reloads;
  for (;;) {
    reloads.TakeBetweenLines(control, session, kbPath);
    if (const std::optional<std::string> line = handOver.Take(kReaderCheckMs)) {
      session.OnIncomingLine(*line);
      handOver.Done();
      if (*line == kDisconnectLine) return SessionEnd::kStreamEnded;
      continue;
    }
    log.Tick();
    if (handOver.Interrupted()) return SessionEnd::kInterrupted;
    // A reader that has ended has queued every line it read; once they are
    // all handled, it ended without its notice.
    if (!session.ReaderRunning() && handOver.Empty()) return SessionEnd::kStreamFailed;
  }
}

// After a stop: the lines the reader had already queued are shown and
// logged, not answered (the bot is leaving); those that come meanwhile are
// not waited for.
void ShowWaitingLines(CChatSession& session, CLineHandOver& handOver) {
  session.SetKeepTalking(false);
  for (std::size_t n = handOver.Waiting(); n > 0; --n) {
    const std::optional<std::string> line = handOver.TakeWaiting();
    if (!line) return;
    session.OnIncomingLine(*line);
    handOver.Done();
  }
}

void PrintError(std::FILE* err, const std::string& win) {
  std::fprintf(err, "%s\n", WinToUtf8(win).c_str());
  std::fflush(err);
}

}  // namespace

CBotControl::CBotControl()
    : m_handOver(std::make_shared<CLineHandOver>(CLineHandOver::Wake(), kBotLineQueueBytes)) {}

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
  COutputQueue output(FileWriter(out));
  CChatLog log(options.logPath, [&] {
    ReportTo(err, Win("Не удалось записать журнал чата в файл ") + PathToWin(options.logPath));
  });
  CBotView view(output, log, err);
  ChatSessionEnv env;
  env.host = options.host;
  env.http = http;
  env.chatLogPath = options.logPath;
  env.logAtClose = false;
  CChatSession session(view, std::move(env));
  session.SetAnswerAll(options.answerAll != 0);
  session.KnowledgeBase().SetFilterAbuse(options.filter);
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
      const SessionEnd end = RunSession(session, *control, log, options.kbPath);
      if (end == SessionEnd::kInterrupted) ShowWaitingLines(session, *control->HandOver());
      if (end == SessionEnd::kStreamFailed) {
        PrintError(err, Win("Ошибка! Не могу открыть поток канала."));
        status = kBotExitLoginFailed;
      }
    }
  }
  // Durable before the channel is left: a second signal during the wait
  // ends the program at once.
  const bool logged = log.Close();
  session.OnCancel();
  control->HandOver()->Close();
  if (!output.Finish()) control->SetOutputStuck();
  return logged ? status : kBotExitLogFailed;
}
