/*
 * Runs one chat session for a window or a bot: it turns remarks into scheduled requests and stream
 * lines into rows, and lets the engine answer them. Connect stores the login, ticket and channel
 * that every later URL is composed from, then starts the reader whose lines come back through
 * OnIncomingLine. A line is shown first and only then considered for a reply, which leaves by the
 * same SayRemark path as the user's own remarks and draws on the same request numbers. OnCancel
 * writes the log before it leaves the channel.
 */
#include "window/core/chat_session.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

#include "engine/cp1251.h"
#include "engine/text.h"

// m_requests is built from m_env, not from env, which has been moved from by then; this relies on
// m_env being declared before m_requests.
CChatSession::CChatSession(ChatView& view, ChatSessionEnv env)
    : m_view(view), m_env(std::move(env)), m_requests(m_env.http, m_env.requestSleep) {}

CChatSession::~CChatSession() {
  if (m_reader) m_reader->Stop();
}

void CChatSession::Say(const std::string& remark) { SayRemark(remark, nullptr); }

void CChatSession::SayRemark(const std::string& remark, const std::string* addressee) {
  if (remark.empty()) return;
  const std::uint32_t number = m_reqNum++;
  // The URL is composed now, not when the delay ends, so a remark still waiting keeps the ticket
  // and channel it was said under even if Connect changes them.
  std::string url = ComposeSayUrl(m_env.host, m_login, m_ticket, m_channel, number, remark);
  if (addressee != nullptr)
    m_requests.Schedule(std::move(url), SayDelayMs(remark), true, *addressee);
  else
    m_requests.Schedule(std::move(url), SayDelayMs(remark));
}

void CChatSession::ShowRow(const std::string& row) {
  m_view.AppendRow(ReplaceControlBytes(row, kControlByteStandIn));
}

void CChatSession::OnLeaveChannel() {
  m_requests.Schedule(ComposeLeaveUrl(m_env.host, m_login, m_ticket, m_channel), 0);
}

void CChatSession::Connect(const std::string& login, const std::string& ticket,
                           const std::string& channel, std::shared_ptr<LineSink> sink) {
  // A reader of an earlier session ends once its server closes the stream;
  // until then it must not hand lines to the new one.
  if (m_reader) m_reader->Stop();
  m_login = login;
  m_ticket = ticket;
  m_channel = channel;
  // The reader may have a line at once, but the sink brings it to this same thread, so it is
  // handled only after Connect has returned and the entry row stands first.
  m_reader = CStreamReader::Start(ComposeStreamUrl(m_env.host, m_login, m_ticket, m_channel),
                                  m_env.http, std::move(sink));
  m_connected = true;
  m_view.Relayout();
  m_view.SetTitle("[" + channel + "] - Besedka");
  ShowRow(Win("[Вход на канал ") + channel + "]");
}

bool CChatSession::ReaderRunning() const { return m_reader && !m_reader->Join(0); }

void CChatSession::OnIncomingLine(const std::string& line) {
  if (line == kDisconnectLine) {
    m_connected = false;
    m_view.Relayout();
    ShowRow(Win("[Соединение разорвано!]"));
    SelectNewestRow();
    m_view.SetTitle("Besedka");
    return;
  }
  ShowRow(line);
  SelectNewestRow();
  // Only this thread adds replies, so there is still room when the reply
  // comes.
  if (!m_keepTalking || m_requests.WaitingReplies() >= kMaxWaitingReplies) return;
  const ReplySettings settings{1, m_answerAll ? 1 : 0, m_login};
  // The nick is found before the engine is asked, because ReplyFor may move the engine on. With
  // two replies to a nick waiting, its third remark stops here.
  const std::optional<LineRemark> cut = RemarkFor(line, settings);
  if (!cut || m_requests.WaitingRepliesTo(cut->nick) >= kMaxWaitingRepliesPerNick) return;
  if (const std::optional<std::string> reply =
          ReplyFor(line, settings, m_knowledgeBase, m_env.clock))
    SayRemark(*reply, &cut->nick);
}

void CChatSession::SelectNewestRow() {
  // Rows count from 0: with five rows the newest is 4, and an empty list gives -1, no selection.
  m_selectedLine = m_view.RowCount() - 1;
  m_view.SelectRow(m_selectedLine);
}

bool CChatSession::LoadKnowledgeBase(const std::string& path, LoadCheck check) {
  const LoadResult result = m_knowledgeBase.Load(path, check);
  if (result) {
    ShowRow(m_knowledgeBase.LoadedLine());
    return true;
  }
  // The failure line stays as it always was; the reason follows on a row of
  // its own.
  ShowRow(Win("[Не удалось загрузить базу знаний: ") + PathToWin(path) + "]");
  ShowRow(Win("[Причина: ") + LoadFailureReasonWin(result) + "]");
  return false;
}

bool CChatSession::AppendChatLog() {
  {
    // Binary mode keeps the two bytes written after each row as they are on Windows too, where
    // text mode would turn LF into CR LF.
    std::ofstream log(m_env.chatLogPath, std::ios::binary | std::ios::app);
    if (log) {
      const int rows = m_view.RowCount();
      for (int i = 0; i < rows && log; ++i) {
        const std::string row = m_view.Row(i);
        log.write(row.data(), static_cast<std::streamsize>(row.size()));
        log.write("\r\n", 2);
      }
      // Closing flushes what is still buffered, so a full disk may show only here; the stream is
      // therefore tested after it.
      log.close();
      if (log) return true;
    }
  }
  m_view.ReportError(Win("Не удалось записать журнал чата в файл ") + PathToWin(m_env.chatLogPath));
  return false;
}

bool CChatSession::OnCancel() {
  // A log that cannot be written is reported, and closing goes on: the
  // channel is still left.
  const bool logged = m_env.logAtClose ? AppendChatLog() : true;
  if (!m_connected) return logged;
  OnLeaveChannel();
  // The leave request runs apart from this thread, so the wait gives it time to go out before the
  // caller ends the window.
  const std::chrono::milliseconds wait(kCloseWaitMs);
  if (m_env.sleep)
    m_env.sleep(wait);
  else
    std::this_thread::sleep_for(wait);
  return logged;
}

std::string PathToWin(const std::string& path) { return Win(path); }
