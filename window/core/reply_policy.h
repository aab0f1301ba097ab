// The reply policy: what the window does with each line the stream reader
// hands over. It shows the line and, while the conversation mode is on and
// the addressing rules accept the line, asks the knowledge base for an
// answer, expands its macros and hands the reply to Say. Pure code on the
// window's thread; it keeps no state between calls.
#ifndef BESEDKA_WINDOW_CORE_REPLY_POLICY_H_
#define BESEDKA_WINDOW_CORE_REPLY_POLICY_H_

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "engine/knowledge_base.h"
#include "window/core/chat_view.h"

// The end-of-stream notice of the stream reader.
inline constexpr const char* kDisconnectLine = "Disconnect!";

// The current local time, broken down. An empty clock means the system's.
using LocalClock = std::function<std::tm()>;

// Hands a finished reply to the say request.
using SayFunction = std::function<void(const std::string&)>;

// The window's settings the policy reads. Flags hold 0 or 1.
struct ReplySettings {
  int keepTalking = 1;  // off: nothing is answered
  int answerAll = 1;    // also answer remarks addressed to everybody
  std::string login;    // the name the bot is logged in with, Windows-1251
};

// The system's local time now.
std::tm SystemLocalTime();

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
// Asks the engine (which moves on as with every answer). This is all of
// OnIncomingLine but the view and Say.
std::optional<std::string> ReplyFor(const std::string& line, const ReplySettings& settings,
                                    CKnowledgeBase& knowledgeBase, const LocalClock& clock = {});

// The window's handler of one handed-over line. On "Disconnect!" exactly it
// clears connected, relayouts, appends "[Соединение разорвано!]", selects it
// and sets the title "Besedka". Any other line is appended as received and
// selected (selectedLine follows the selection); then ReplyFor decides and a
// reply goes to say.
void OnIncomingLine(const std::string& incomingLine, const ReplySettings& settings,
                    int& connected, int& selectedLine, CKnowledgeBase& knowledgeBase,
                    ChatView& view, const LocalClock& clock, const SayFunction& say);

#endif  // BESEDKA_WINDOW_CORE_REPLY_POLICY_H_
