// The chat server's pages as the client reads them: the markers it searches
// for and the offsets it searches from, and the chat line it composes from a
// message. The client's readers (the login, the stream's message extractor,
// the reply policy) and besedka-chatd's page writer take them from here, so
// what the server writes and what the client finds are the same bytes.
// Header only, constants only.
#ifndef BESEDKA_SERVER_WIRE_FORMAT_H_
#define BESEDKA_SERVER_WIRE_FORMAT_H_

#include <cstddef>
#include <string_view>

namespace wire {

// --- The login page -------------------------------------------------------

// A page holding this anywhere is a failed login, whatever else it holds.
inline constexpr std::string_view kLoginFailed = "Error auth page";
// The ticket follows this marker at once and ends at kTicketEnd, which is
// looked for from kTicketEndSearch past the marker's start: an apostrophe
// less than 3 bytes after the marker's end is not seen.
inline constexpr std::string_view kTicketMarker = "ticket=";
inline constexpr char kTicketEnd = '\'';
inline constexpr std::size_t kTicketEndSearch = 10;
// One form per channel holds this marker; the channel's name begins
// kChannelNameOffset past the marker's start (8 past its end) and ends at
// the next kChannelNameEnd.
inline constexpr std::string_view kChannelMarker = "name=\"channel\"";
inline constexpr std::size_t kChannelNameOffset = 22;
inline constexpr char kChannelNameEnd = '"';
// The first channel marker is looked for from this far past the ticket
// marker's start, each further one from this far past the previous name's
// start: markers closer together are not seen.
inline constexpr std::size_t kChannelSearchGap = 200;

// --- One message of the channel stream ------------------------------------
// In order: the colour marker, the time, "')>", the nick, "</a>: ", the
// first "\">" after it, the text, "</FONT>". Each search begins at the
// previous marker's start plus the offset given here, or plus that marker's
// length where none is given.

// A message's private mark, standing somewhere before its colour marker.
inline constexpr std::string_view kPrivateMark = "<font color=yellow size=-1>&gt;</font>";
// The colour marker (it begins with the space after "<font"); the time's
// bytes follow it at once.
inline constexpr std::string_view kColourMarker = " size=-1 color=\"#cfcfff\">";
inline constexpr std::size_t kTimeBytes = 10;
// The nick follows the first kNickStart at least this far past the colour
// marker's start, and ends at the first kNickEnd after it.
inline constexpr std::size_t kNickSearchOffset = 70;
inline constexpr std::string_view kNickStart = "')>";
inline constexpr std::string_view kNickEnd = "</a>: ";
// The text follows the first kTextStart at least this far past kNickEnd's
// start, and ends at the first kTextEnd after it.
inline constexpr std::size_t kTextSearchOffset = 10;
inline constexpr std::string_view kTextStart = "\">";
inline constexpr std::string_view kTextEnd = "</FONT>";

// --- The chat line the client composes from a message ----------------------
// [kLinePrivateMark] time " [" nick "] " text. Without the private mark the
// time takes positions 0 to 9 and "[" stands at 11; with it everything is
// one further on.

inline constexpr char kLinePrivateMark = '>';
inline constexpr std::size_t kLineTimeBytes = kTimeBytes;
inline constexpr std::string_view kLineNickOpen = " [";
inline constexpr std::string_view kLineNickClose = "] ";
// Where the nick of a line with the private mark begins. The positions
// before it hold only the mark, the time and " [", and in a line without
// the mark also the nick's first byte.
inline constexpr std::size_t kLineNickStartMarked = 1 + kLineTimeBytes + kLineNickOpen.size();

}  // namespace wire

// The end-of-stream notice: the last line a reader hands over. It never
// equals a chat line, which has " [" at position 10 or 11.
inline constexpr const char* kDisconnectLine = "Disconnect!";

#endif  // BESEDKA_SERVER_WIRE_FORMAT_H_
