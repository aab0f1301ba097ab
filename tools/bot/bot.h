// The headless bot: the window's session core driven from a plain loop. The
// calling thread plays the window's thread: it handles each line the stream
// reader hands over, and it is the only one that touches the session.
#ifndef BESEDKA_TOOLS_BOT_BOT_H_
#define BESEDKA_TOOLS_BOT_BOT_H_

#include <cstdio>
#include <memory>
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

// Loads the knowledge base, logs in with password (Windows-1251; emptied
// here), joins the channel and answers until the stream ends or handOver is
// interrupted; then closes as the window does. options.kbPath and
// options.logPath must be set. Returns the exit status: 0 after a normal
// end; 1 when the login fails, the channel is not listed, or the channel's
// stream cannot be opened (the reason on err; in the last case the bot
// still closes as the window does: chat log, leave request, wait).
int RunBot(const BotOptions& options, std::string password, HttpFactory http,
           const std::shared_ptr<CLineHandOver>& handOver, std::FILE* out, std::FILE* err);

#endif  // BESEDKA_TOOLS_BOT_BOT_H_
