// The reply policy: whether and how the bot answers a chat line. While the
// conversation mode is on and the addressing rules accept the line, it asks
// the knowledge base for an answer and expands its macros into the reply
// (CChatSession::OnIncomingLine shows the line and says the reply). Also the
// nick rule of a double-click on a row, which finds the nick as the policy
// does. Pure code on the window's thread; it keeps no state between calls.
#ifndef BESEDKA_WINDOW_CORE_REPLY_POLICY_H_
#define BESEDKA_WINDOW_CORE_REPLY_POLICY_H_

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "engine/knowledge_base.h"
#include "engine/local_time.h"
#include "server/wire_format.h"

// The current local time, broken down. An empty clock means the system's
// (SystemLocalTime).
using LocalClock = std::function<std::tm()>;

// The window's settings the policy reads. Flags hold 0 or 1.
struct ReplySettings {
  int keepTalking = 1;  // off: nothing is answered
  int answerAll = 1;    // also answer remarks addressed to everybody
  std::string login;    // the name the bot is logged in with, Windows-1251
};

// "%d.%m.%y %H:%M", e.g. "05.03.07 09:04".
std::string FormatChatTime(const std::tm& time);

// True when the addressing rules accept the line for that login.
bool IsAddressed(const std::string& line, const std::string& login, int answerAll);

// Removes, pass by pass, the span from the first "<" at position 2 or later
// through the first ">" after it, until a pass finds no such pair.
void StripMarkup(std::string& line);

// Expands "_ABUSE_", "_CLOSE_", "_AUTHOR_", "_TIME_" and "_NAME_" in this
// order, the first occurrence of each. An empty previousAuthor becomes
// "ну не помню я..". The clock is read only when "_TIME_" is there.
std::string ExpandMacros(std::string answer, const std::string& nick,
                         const std::string& previousAuthor, const LocalClock& clock);

// What the engine is asked for a chat line the bot answers: the nick and the
// remark, both cut from the line with its markup stripped.
struct LineRemark {
  std::string nick;
  std::string remark;
};

// The nick and remark of a line, or none when the bot does not answer it
// ("Disconnect!", conversation mode off, refused by the addressing rules,
// neither bracket). Does not ask the engine.
std::optional<LineRemark> RemarkFor(const std::string& line, const ReplySettings& settings);

// The reply the bot sends for one chat line, or none: none for
// "Disconnect!", with the conversation mode off, for a line the addressing
// rules refuse, one with neither bracket, and when the engine has no answer.
// Asks the engine (which moves on as with every answer). The window's
// handler says exactly this reply; the console and replay print it.
std::optional<std::string> ReplyFor(const std::string& line, const ReplySettings& settings,
                                    CKnowledgeBase& knowledgeBase, const LocalClock& clock = {});

// The input line's text after a double-click on row: input, then the nick
// (the bytes between the first "[" at position 10 or later and the first
// "]" after it), then ": ". None when the row has no such pair; the input
// line then stays as it is.
std::optional<std::string> AddressedInput(const std::string& row, const std::string& input);

#endif  // BESEDKA_WINDOW_CORE_REPLY_POLICY_H_
