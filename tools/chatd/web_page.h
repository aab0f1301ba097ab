// The browser's chat page: the channel's growing stream and an input line.
// Its script speaks the chat protocol itself (the stream, say and leave
// requests exactly as the chat client composes them), reading the KOI8-R
// stream with TextDecoder and encoding remarks to KOI8-R with a table the
// page carries.
#ifndef BESEDKA_TOOLS_CHATD_WEB_PAGE_H_
#define BESEDKA_TOOLS_CHATD_WEB_PAGE_H_

#include <string>
#include <string_view>

// Windows-1251, like the other pages. nick and channel are valid names.
std::string ChatPage(std::string_view nick, std::string_view ticket, std::string_view channel);

#endif  // BESEDKA_TOOLS_CHATD_WEB_PAGE_H_
