// The command line of besedka-chatd and its users file. Command-line
// arguments and the file are UTF-8; the results are Windows-1251.
#ifndef BESEDKA_TOOLS_CHATD_OPTIONS_H_
#define BESEDKA_TOOLS_CHATD_OPTIONS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/chatd/chat_server.h"

// "Общий,Флудилка": names separated by commas, blanks around each removed.
// False, with a one-line error, for an empty list, a duplicate or a name
// that is not a valid channel name.
bool ParseChannelList(std::string_view utf8, std::vector<std::string>* out, std::string* error);

// Lines "login:password" (the first colon separates), after a byte-order
// mark if the file has one; empty lines and lines beginning with "#" are
// skipped. False, with an error naming the line, for a
// line without a colon, an invalid login, a duplicate login or a character
// Windows-1251 lacks.
bool ParseUsers(std::string_view utf8, std::map<std::string, std::string>* out, std::string* error);

// "HOST:PORT", the port 0 to 65535 (0: any free port).
bool ParseListen(std::string_view text, std::string* host, int* port);

// A count of 1 to 999999 in decimal digits.
bool ParseCount(std::string_view text, std::size_t* count);

// [--listen HOST:PORT] [--channels LIST] [--users FILE]
// [--streams-per-address N] [--accounts-per-address N]. Fills options
// (reading the users file). False with an error for bad arguments; *help
// set (and true returned) for --help.
bool ParseCommandLine(int argc, const char* const* argv, ChatServerOptions* options, bool* help,
                      std::string* error);

#endif  // BESEDKA_TOOLS_CHATD_OPTIONS_H_
