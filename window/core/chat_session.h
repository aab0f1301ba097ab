// CChatSession: the window's session state and operations, free of Qt so
// that the window and besedka-bot share them. Its state (the window's
// settings, the session's login, ticket and channel, the request number,
// the engine) is its own, read and changed through its methods. Owned by
// the window and used only on the window's thread; the threads it starts
// (stream reader, requests) own copies of what they need and never touch
// it.
#ifndef BESEDKA_WINDOW_CORE_CHAT_SESSION_H_
#define BESEDKA_WINDOW_CORE_CHAT_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/knowledge_base.h"
#include "server/http_get.h"
#include "server/requests.h"
#include "server/stream_reader.h"
#include "window/core/chat_view.h"
#include "window/core/reply_policy.h"

inline constexpr std::uint32_t kFirstRequestNumber = 7222222;
inline constexpr int kCloseWaitMs = 2000;
// How many of the bot's replies may wait for their delay at once. A reply
// waits 300 ms per character, some ten seconds for a usual one, so this is
// more than a busy channel addresses to the bot in that time; a flood of
// lines beyond it is shown but not answered, and costs no thread, socket or
// request number.
inline constexpr std::size_t kMaxWaitingReplies = 16;
// How many of those may be addressed to one nick. Two let a participant
// have an answer under way and one more, so a quick exchange still flows,
// while one who floods the bot (or whose long nick makes every reply wait
// for minutes) holds two of the sixteen places at most and the others are
// still answered.
inline constexpr std::size_t kMaxWaitingRepliesPerNick = 2;
// What a control byte of a line (below 0x20, and 0x7F) is shown and logged
// as: a CR or LF must never start a line of the chat log, and an ESC must
// never reach a terminal. "?" rather than a space, so that a reader sees
// that something was there.
inline constexpr char kControlByteStandIn = '?';

// What the session is given from outside; tests put their own in.
struct ChatSessionEnv {
  std::string host;         // chat server, "name[:port]"
  HttpFactory http;         // makes every transfer (stream, say, leave)
  std::string chatLogPath;  // file system encoding
  LocalClock clock;         // for "_TIME_"; empty: the system's local time
  Sleeper sleep;            // the window thread's wait on closing; empty: real
  Sleeper requestSleep;     // the requests' time (CRequestScheduler); empty: real
  // OnCancel appends every row to the chat log (the window). Off: the log is
  // the view's business (besedka-bot writes each row as it is shown).
  bool logAtClose = true;
};

class CChatSession {
 public:
  // view must outlive the session.
  CChatSession(ChatView& view, ChatSessionEnv env);
  // Stops a running stream reader: it hands over nothing more.
  ~CChatSession();
  CChatSession(const CChatSession&) = delete;
  CChatSession& operator=(const CChatSession&) = delete;

  // Sends a remark of the user's own: nothing for an empty one; otherwise
  // takes the next request number, composes the say URL and schedules the
  // request with its delay of 300 ms per character. Never dropped.
  void Say(const std::string& remark);

  // Sends the leave request (no delay). Changes nothing else.
  void OnLeaveChannel();

  // Starts a session after a successful login: stores login, ticket and
  // channel, starts the stream reader on their stream URL handing its lines
  // to sink, becomes Connected, relayouts, sets the title and appends the
  // entry line. The sink must bring each line to OnIncomingLine on the
  // window's thread. A reader still running from an earlier session is
  // stopped first.
  void Connect(const std::string& login, const std::string& ticket, const std::string& channel,
               std::shared_ptr<LineSink> sink);

  // Handles one line from the stream reader. On kDisconnectLine exactly it
  // ends the session (no longer Connected), relayouts, appends
  // "[Соединение разорвано!]", selects it and sets the title "Besedka". Any
  // other line is appended as received (its control bytes shown as
  // kControlByteStandIn) and selected (SelectedLine follows the selection);
  // then ReplyFor decides on the line as received, and a reply is said as
  // Say does. While kMaxWaitingReplies replies wait, or
  // kMaxWaitingRepliesPerNick to the line's nick, the line is shown but the
  // engine is not asked: no reply, no request number, and the engine moves
  // on only for replies it says.
  void OnIncomingLine(const std::string& line);

  // The bot's replies scheduled and not yet under way.
  std::size_t WaitingReplies() const { return m_requests.WaitingReplies(); }

  // Loads a knowledge base (path in the file system's encoding) and appends
  // the loaded line, or "[Не удалось загрузить базу знаний: PATH]" and the
  // row "[Причина: REASON]" when it cannot be loaded (or, with kSound, is no
  // sound knowledge base); the engine then keeps what it had. Returns
  // success.
  bool LoadKnowledgeBase(const std::string& path, LoadCheck check = LoadCheck::kAnyReadable);

  // Closing: with logAtClose, appends every row to the chat log (each
  // followed by bytes 13 and 10), reporting a log that cannot be written
  // through the view; then during a session sends the leave request and
  // waits kCloseWaitMs. The caller ends the window afterwards. Returns
  // whether the log was written (true without logAtClose).
  bool OnCancel();

  // Appends the rows to the chat log; false (and a report) on failure.
  bool AppendChatLog();

  // True while the stream reader of the last Connect runs. A reader ends
  // after handing over "Disconnect!", or without handing over anything when
  // its stream cannot be opened.
  bool ReaderRunning() const;

  const std::string& Host() const { return m_env.host; }

  // The window's settings: the conversation mode and answering remarks to
  // everybody, both on at the start.
  bool KeepTalking() const { return m_keepTalking; }
  void SetKeepTalking(bool on) { m_keepTalking = on; }
  bool AnswerAll() const { return m_answerAll; }
  void SetAnswerAll(bool on) { m_answerAll = on; }

  // True from Connect until the end-of-stream notice.
  bool Connected() const { return m_connected; }

  // The login, ticket and channel of the last Connect; empty before it.
  const std::string& Login() const { return m_login; }
  const std::string& Ticket() const { return m_ticket; }
  const std::string& Channel() const { return m_channel; }

  // The number the next say request takes: kFirstRequestNumber at first,
  // one more for each request, across sessions.
  std::uint32_t NextRequestNumber() const { return m_reqNum; }

  // The row the window's data exchange saves the selection to and loads it
  // from; -1 for none.
  int SelectedLine() const { return m_selectedLine; }
  void SetSelectedLine(int row) { m_selectedLine = row; }

  CKnowledgeBase& KnowledgeBase() { return m_knowledgeBase; }
  const CKnowledgeBase& KnowledgeBase() const { return m_knowledgeBase; }

 private:
  void SayRemark(const std::string& remark, const std::string* addressee);
  // Every row reaches the view here, its control bytes replaced.
  void ShowRow(const std::string& row);
  void SelectNewestRow();

  bool m_keepTalking = true;
  bool m_answerAll = true;
  bool m_connected = false;
  std::uint32_t m_reqNum = kFirstRequestNumber;
  std::string m_login;
  std::string m_ticket;
  std::string m_channel;
  CKnowledgeBase m_knowledgeBase;
  int m_selectedLine = -1;
  ChatView& m_view;
  ChatSessionEnv m_env;
  CRequestScheduler m_requests;
  std::unique_ptr<CStreamReader> m_reader;
};

// A path in the file system's encoding (UTF-8) as Windows-1251 text for the
// line list; characters Windows-1251 lacks become "?".
std::string PathToWin(const std::string& path);

#endif  // BESEDKA_WINDOW_CORE_CHAT_SESSION_H_
