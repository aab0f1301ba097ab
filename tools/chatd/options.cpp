/*
 * Turns the server's command line and users file into the ChatServerOptions the server starts
 * with. ParseCommandLine walks the arguments once, storing the address and the limits as it meets
 * them but only remembering the channel list and the users file's name. Both are parsed after the
 * loop, so a repeated option simply replaces the earlier value. Names and passwords are converted
 * to Windows-1251 before they are checked and stored. The first error ends the parsing, and what
 * was stored before it stays in the outputs, so a caller must not use them after false.
 */
#include "tools/chatd/options.h"

#include <fstream>
#include <set>
#include <sstream>

#include "engine/cp1251.h"
#include "engine/text_file.h"

namespace {

// The result points into the caller's text and lives no longer than that does. A text of blanks
// alone gives an empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool ParseChannelList(std::string_view utf8, std::vector<std::string>* out, std::string* error) {
  out->clear();
  std::set<std::string> seen;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = utf8.find(',', start);
    // For "A, B" the comma is at 1, giving "A"; the next round starts at 2 and trims " B" to "B".
    const std::string_view item = Trim(utf8.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    std::string win;
    if (!Utf8ToWin(item, &win) || !IsValidChannelName(win)) {
      *error = "bad channel name \"" + std::string(item) +
               "\" (1 to 60 characters of Windows-1251 and KOI8-R, none of , \" & < > ')";
      return false;
    }
    // Compared after trimming and conversion, byte for byte, so names differing in letter case
    // count as different.
    if (!seen.insert(win).second) {
      *error = "channel \"" + std::string(item) + "\" given twice";
      return false;
    }
    out->push_back(win);
    // Tested only after the item is handled, so "A," still yields a second, empty item to be
    // judged.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return true;
}

bool ParseUsers(std::string_view utf8, std::map<std::string, std::string>* out, std::string* error) {
  out->clear();
  return ForEachTextLine(utf8, [&](int lineNo, std::string_view line) {
    // Only the very first character counts: a line of blanks, or one with a blank before "#", is
    // read as an entry.
    if (line.empty() || line.front() == '#') return true;
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    // "ann:a:b" gives the login "ann" and the password "a:b". Nothing is trimmed, and an empty
    // password is accepted.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      *error = where + "no colon between login and password";
      return false;
    }
    std::string login, password;
    if (!Utf8ToWin(line.substr(0, colon), &login) || !Utf8ToWin(line.substr(colon + 1), &password)) {
      *error = where + "not UTF-8 text of Windows-1251 characters";
      return false;
    }
    if (!IsValidNick(login)) {
      *error = where + "bad login (1 to 30 characters of Windows-1251 and KOI8-R)";
      return false;
    }
    if (!out->emplace(login, password).second) {
      *error = where + "login given twice";
      return false;
    }
    return true;
  });
}

// The last colon separates, so "[::1]:8080" gives the host "[::1]", brackets kept. The outputs are
// written only on success.
bool ParseListen(std::string_view text, std::string* host, int* port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view digits = text.substr(colon + 1);
  // Five digits make at most 99999, which cannot overflow the int; the range check below then
  // refuses 65536 and up.
  if (digits.empty() || digits.size() > 5) return false;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  *host = std::string(text.substr(0, colon));
  *port = value;
  return true;
}

bool ParseCount(std::string_view text, std::size_t* count) {
  // Six digits at most and nothing but digits, so std::stoul cannot throw.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  *count = std::stoul(std::string(text));
  // A zero has already been stored in *count when this returns false.
  return *count > 0;
}

bool ParseCommandLine(int argc, const char* const* argv, ChatServerOptions* options, bool* help,
                      std::string* error) {
  *help = false;
  std::string channels = "Общий,Флудилка";
  std::string usersFile;
  // Kept apart from the name, so an empty name given with --users is still tried as a file instead
  // of being ignored.
  bool haveUsers = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      *help = true;
      // Returns before the channels and users are parsed, so the caller must look at *help before
      // using the options.
      return true;
    }
    const bool counted = arg == "--streams-per-address" || arg == "--accounts-per-address";
    // Every option but help needs a value, so a known option standing last fails here too.
    if (i + 1 >= argc || (arg != "--listen" && arg != "--channels" && arg != "--users" && !counted)) {
      *error = "unknown or incomplete option " + std::string(arg);
      return false;
    }
    // Taken whatever it looks like: in "--users --help" the second word is the file's name.
    const std::string value = argv[++i];
    if (arg == "--listen") {
      if (!ParseListen(value, &options->host, &options->port)) {
        *error = "bad --listen " + value + " (want HOST:PORT)";
        return false;
      }
    } else if (counted) {
      ChatLimits& limits = options->core.limits;
      if (!ParseCount(value, arg == "--streams-per-address" ? &limits.maxStreamsPerAddress
                                                            : &limits.accountsPerAddressPerMinute)) {
        *error = "bad " + std::string(arg) + " " + value + " (want a number from 1 to 999999)";
        return false;
      }
    } else if (arg == "--channels") {
      channels = value;
    } else {
      usersFile = value;
      haveUsers = true;
    }
  }
  if (!ParseChannelList(channels, &options->core.channels, error)) return false;
  if (haveUsers) {
    std::ifstream in(usersFile, std::ios::binary);
    if (!in) {
      *error = "cannot read users file " + usersFile;
      return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // A local map, so the options receive the users only once the whole file has parsed.
    std::map<std::string, std::string> users;
    if (!ParseUsers(text.str(), &users, error)) {
      *error = usersFile + ": " + *error;
      return false;
    }
    options->core.users = std::move(users);
  }
  return true;
}
