// The pages and stream fragments of the chat server. Everything here is
// composed in Windows-1251 and converted to KOI8-R by the caller right before
// it goes out (the user's texts are already limited to characters both code
// pages share, so nothing is lost). User text is always HTML-escaped here;
// markup comes from these functions alone. Stateless; any thread.
#ifndef BESEDKA_TOOLS_CHATD_PAGES_H_
#define BESEDKA_TOOLS_CHATD_PAGES_H_

#include <string>
#include <string_view>
#include <vector>

#include "engine/text.h"  // HtmlEscape, used with the pages

// A copy of a Windows-1251 text in KOI8-R, the form of everything on the
// wire, and back.
std::string ToKoi(std::string_view win);
std::string FromKoi(std::string_view koi);

// "(HH:MM:SS)": the 10-character time field of every message.
std::string TimeField(int hour, int minute, int second);

// One message of the channel stream, one line ending in "\n". The chat
// client reads it as time " [" nick "] " text, with the private mark making
// the line private. The fragment never begins with its colour marker, so a
// fragment at the very start of a piece is still found.
enum class MessageKind { kPublic, kAction, kPrivate };
struct MessageFragmentArgs {
  MessageKind kind = MessageKind::kPublic;
  std::string time;  // TimeField()
  std::string nick;
  std::string text;
  // For kPrivate: the addressee, shown in the sender's own copy (empty in
  // the addressee's copy).
  std::string to;
};
std::string MessageFragment(const MessageFragmentArgs& m);

// A notice of the server (joins, leaves, refusals): shown by browsers, never
// read as a message by the chat client (it carries no message markers).
std::string NoticeFragment(std::string_view time, std::string_view text);

// The first piece of a stream: the page head, the channel's recent
// fragments (already composed, oldest first) and a welcome notice. The
// recent fragments are shown without the colour marker, so the chat client
// never reads them as messages, however the piece is cut.
std::string StreamHead(std::string_view nick, std::string_view channel,
                       const std::vector<std::string>& recent, std::string_view welcome);
// The last piece of a stream: a notice and the end of the page.
std::string StreamTail(std::string_view notice);

// The login form shown at "/" without a query.
std::string LoginFormPage();

// The answer to a failed login: holds "Error auth page".
std::string LoginErrorPage(std::string_view reason);

// The answer to a good login: "ticket=" + ticket + "'" early in the page and
// one form per channel holding name="channel" value="NAME". The client finds
// the first channel marker at least 200 characters after "ticket=" and each
// further one at least 222 characters after the previous one; the page keeps
// its markers that far apart whatever the names.
// The nick is left out: a page holding it could hold the client's markers.
std::string ChannelListPage(std::string_view ticket, const std::vector<std::string>& channels);

// A short page with a title and one paragraph (answers to say and leave,
// errors).
std::string MessagePage(std::string_view title, std::string_view text);

#endif  // BESEDKA_TOOLS_CHATD_PAGES_H_
