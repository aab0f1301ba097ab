// The headless bot: the window's session core driven from a plain loop. The
// calling thread plays the window's thread: it handles each line the stream
// reader hands over, loads the knowledge base again when asked, and it is
// the only one that touches the session and its engine.
#ifndef BESEDKA_TOOLS_BOT_BOT_H_
#define BESEDKA_TOOLS_BOT_BOT_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "server/http_get.h"
#include "tools/bot/bot_options.h"
#include "window/core/chat_view.h"
#include "window/core/line_hand_over.h"

class CChatLog;
class COutputQueue;

// The bot's line list. It keeps no rows: each row goes to the chat log as it
// is shown and to the output queue as a UTF-8 line; only the count and the
// selection are kept, so memory stays flat over any number of lines.
// Reports go to err at once. Used on the bot's thread.
class CBotView : public ChatView {
 public:
  CBotView(COutputQueue& out, CChatLog& log, std::FILE* err) : m_out(out), m_log(log), m_err(err) {}
  void AppendRow(const std::string& row) override;
  int RowCount() const override { return m_rows; }
  // Rows are not kept: empty for every index.
  std::string Row(int) const override { return {}; }
  int SelectedRow() const override { return m_selected; }
  void SelectRow(int index) override { m_selected = index >= 0 && index < m_rows ? index : -1; }
  void Relayout() override {}
  void SetTitle(const std::string&) override {}
  void ReportError(const std::string& message) override;

 private:
  COutputQueue& m_out;
  CChatLog& m_log;
  std::FILE* m_err;
  int m_rows = 0;
  int m_selected = -1;
};

// How many bytes of lines may wait between the stream reader and the bot's
// loop (each line counted with kHandOverLineOverheadBytes). The reader
// keeps reading while a line is handled slowly (an answer, a reload, a
// full disk): 4 MiB is some 25,000 lines, seconds of the fastest stream a
// server sends and hours of a busy channel, in little memory.
inline constexpr std::size_t kBotLineQueueBytes = std::size_t{4} << 20;

// The least time between two loads of the knowledge base: requests that
// come faster are taken together at the next, so reloads never take more
// than a small share of the bot's time however often they are asked for.
inline constexpr std::chrono::milliseconds kMinReloadInterval{1000};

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

  // Set by RunBot when its output could not be written out at the end (a
  // reader that never reads): the program should then end without
  // flushing the standard streams, which would wait for that reader.
  void SetOutputStuck() { m_outputStuck.store(true); }
  bool OutputStuck() const { return m_outputStuck.load(); }

 private:
  std::shared_ptr<CLineHandOver> m_handOver;
  mutable std::mutex m_mutex;
  bool m_stopped = false;        // Guarded by m_mutex.
  ChatLogin* m_login = nullptr;  // Guarded by m_mutex.
  std::atomic<bool> m_reload{false};
  std::atomic<bool> m_outputStuck{false};
};

// Loads the knowledge base, logs in with password (Windows-1251; emptied
// here), joins the channel and answers until the stream ends or control
// stops it, loading the knowledge base again between lines when asked; then
// closes as the window does, and during a session the channel is left and
// the bot waits. Every line shown is appended to the chat log as it is
// shown (CChatLog), and the log is synced and closed before the channel is
// left. out is written from a queue of its own (COutputQueue).
// options.kbPath and options.logPath must be set. Returns the exit status:
// kBotExitOk after a normal end, a stop included (also one during the
// login); kBotExitLoginFailed when the login fails, the channel is not
// listed, or the channel's stream cannot be opened (the reason on err);
// kBotExitLogFailed when a line could not be written to the chat log
// (reported on err when it happens), whatever else happened.
int RunBot(const BotOptions& options, std::string password, HttpFactory http,
           const std::shared_ptr<CBotControl>& control, std::FILE* out, std::FILE* err);

#endif  // BESEDKA_TOOLS_BOT_BOT_H_
