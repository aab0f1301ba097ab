// Fragments of a channel stream page as the chat server writes them, in
// Windows-1251 (convert with WinToKoi for the wire).
#ifndef BESEDKA_TESTS_SERVER_CHAT_FRAGMENTS_H_
#define BESEDKA_TESTS_SERVER_CHAT_FRAGMENTS_H_

#include <string>

inline const std::string kPrivateMark = "<font color=yellow size=-1>&gt;</font>";

// One message; time must be 10 characters.
inline std::string Message(const std::string& time, const std::string& nick,
                           const std::string& text, bool isPrivate = false) {
  return (isPrivate ? kPrivateMark : std::string()) + "<font size=-1 color=\"#cfcfff\">" + time +
         "</font> <a href=\"javascript:void(0)\" class=nick onclick=ins('" + nick + "')>" + nick +
         "</a>: <font color=\"#e0e0e0\">" + text + "</FONT><br>\n";
}

// The line the reader makes of Message(time, nick, text, isPrivate).
inline std::string Line(const std::string& time, const std::string& nick, const std::string& text,
                        bool isPrivate = false) {
  return (isPrivate ? ">" : "") + time + " [" + nick + "] " + text;
}

#endif  // BESEDKA_TESTS_SERVER_CHAT_FRAGMENTS_H_
