// besedka-kb ask: the knowledge-base console, in its line modes (one
// output line per input line, for scripts) and interactively.
#ifndef BESEDKA_TOOLS_KB_KB_ASK_H_
#define BESEDKA_TOOLS_KB_KB_ASK_H_

#include <iosfwd>
#include <string>
#include <vector>

#include "engine/knowledge_base.h"
#include "window/core/reply_policy.h"

struct AskOptions {
  bool raw = false;      // Windows-1251 bytes in and out instead of UTF-8
  bool lines = false;    // each input line is a chat line; output the bot's reply
  bool explain = false;  // show the scores behind each answer
  int answerAll = 1;
  std::string login;     // Windows-1251
  std::vector<int> recordLines;  // source line of each record, for explanations
  LocalClock clock;      // empty: the system's local time
};

// Line mode: for every input line (the bytes before each byte 10; a last
// line without one counts too) one output line and a flush: the engine's
// answer with macros unexpanded, or with lines set the reply the bot would
// send; an empty line for none. Explanations go to explainOut.
void RunAskLines(CKnowledgeBase& kb, const AskOptions& options, std::istream& in,
                 std::ostream& out, std::ostream& explainOut);

// The console for a person at a terminal: a prompt, UTF-8, the answer with
// its macros expanded, and ":" commands (see ":help").
void RunAskInteractive(CKnowledgeBase& kb, const AskOptions& options, std::istream& in,
                       std::ostream& out);

// The nick and remark that ReplyFor hands the engine for a chat line; false
// when it stops before asking the engine (not addressed, no bracket, ...).
bool RemarkForLine(const std::string& line, const ReplySettings& settings, std::string* nick,
                   std::string* remark);

// UTF-8 to Windows-1251, "?" standing for what the code page lacks.
std::string Utf8ToWinLossy(std::string_view utf8);

#endif  // BESEDKA_TOOLS_KB_KB_ASK_H_
