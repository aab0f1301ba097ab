// The headless bot: the window's session core driven from a plain loop. The
// calling thread plays the window's thread: it handles each line the stream
// reader hands over, loads the knowledge base again when asked, and it is
// the only one that touches the session and its engine.
#ifndef BESEDKA_TOOLS_BOT_BOT_H_
#define BESEDKA_TOOLS_BOT_BOT_H_

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "server/http_get.h"
#include "tools/bot/bot_options.h"
#include "window/core/chat_view.h"
#include "window/core/line_hand_over.h"

// The bot's line list: every row also goes to out as a UTF-8 line, flushed
// at once; reports go to err.
class CPrintingView : public CLineListView {
 public:
  CPrintingView(std::FILE* out, std::FILE* err) : m_out(out), m_err(err) {}
  void AppendRow(const std::string& row) override;
  void ReportError(const std::string& message) override;

 private:
  std::FILE* m_out;
  std::FILE* m_err;
};

// Exit statuses of besedka-bot.
inline constexpr int kBotExitOk = 0;
inline constexpr int kBotExitLoginFailed = 1;  // login, channel or stream failed
inline constexpr int kBotExitUsage = 2;        // bad arguments, no password
inline constexpr int kBotExitLogFailed = 3;    // the chat log could not be written

class ChatLogin;

// What reaches a running bot from other threads (its signal watcher): the
// request to stop, which also ends a login under way, and the request to
// load the knowledge base again. Shared by the bot and those threads; every
// method may be called from any thread.
class CBotControl {
 public:
  CBotControl();
  ~CBotControl();
  CBotControl(const CBotControl&) = delete;
  CBotControl& operator=(const CBotControl&) = delete;

  // The hand-over that brings the stream reader's lines to the bot.
  const std::shared_ptr<CLineHandOver>& HandOver() const { return m_handOver; }

  // The login that Stop ends, null when none is under way; a login set
  // after Stop is aborted at once, so that it fails without starting.
  void SetLogin(ChatLogin* login);

  // Ends a login under way and makes the bot's loop stop (it then closes as
  // the window does).
  void Stop();
  bool Stopped() const;

  // Asks for the knowledge base to be loaded again; TakeReload, on the
  // bot's thread, answers true once for any number of requests since.
  void Reload();
  bool TakeReload();

 private:
  std::shared_ptr<CLineHandOver> m_handOver;
  mutable std::mutex m_mutex;
  bool m_stopped = false;        // Guarded by m_mutex.
  ChatLogin* m_login = nullptr;  // Guarded by m_mutex.
  std::atomic<bool> m_reload{false};
};

// Loads the knowledge base, logs in with password (Windows-1251; emptied
// here), joins the channel and answers until the stream ends or control
// stops it, loading the knowledge base again between lines when asked; then
// closes as the window does: the chat log is appended whatever ended the
// run, and during a session the channel is left and the bot waits.
// options.kbPath and options.logPath must be set. Returns the exit status:
// kBotExitOk after a normal end, a stop included (also one during the
// login); kBotExitLoginFailed when the login fails, the channel is not
// listed, or the channel's stream cannot be opened (the reason on err);
// kBotExitLogFailed when the chat log cannot be written (reported on err),
// whatever else happened.
int RunBot(const BotOptions& options, std::string password, HttpFactory http,
           const std::shared_ptr<CBotControl>& control, std::FILE* out, std::FILE* err);

#endif  // BESEDKA_TOOLS_BOT_BOT_H_
