// The command line of besedka-bot. Arguments are UTF-8; names are converted
// to Windows-1251 here, paths stay in the file system's encoding.
#ifndef BESEDKA_TOOLS_BOT_BOT_OPTIONS_H_
#define BESEDKA_TOOLS_BOT_BOT_OPTIONS_H_

#include <string>
#include <string_view>

struct BotOptions {
  std::string host;          // "name[:port]"
  std::string login;         // Windows-1251
  std::string channel;       // Windows-1251
  std::string passwordFile;  // empty: ask on the terminal
  std::string kbPath;        // empty: the bundled knowledge base
  int answerAll = 1;
  bool filter = false;
  std::string logPath;       // empty: ~/ChatLog.txt
};

// A host name or address with an optional port: letters, digits, "." and
// "-", then ":" and 1 to 5 digits. Nothing that could change what a URL
// built on it asks for.
bool IsValidHost(std::string_view host);

// Fills options from argv; host starts as defaultHost. False with a
// one-line error for bad arguments; *help set (and true returned) for
// --help.
bool ParseBotCommandLine(int argc, const char* const* argv, const std::string& defaultHost,
                         BotOptions* options, bool* help, std::string* error);

#endif  // BESEDKA_TOOLS_BOT_BOT_OPTIONS_H_
