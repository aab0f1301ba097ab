/*
 * Turns argv into a BotOptions in one pass from left to right, stopping at the first bad argument
 * with a line of error text. The login and channel must convert to Windows-1251 and the host must
 * pass a character check, while paths are taken as typed. A repeated option keeps its last value,
 * so whether a login and a channel were given is judged only after the whole line is read.
 */
#include "tools/bot/bot_options.h"

#include <cctype>

#include "engine/cp1251.h"

bool IsValidHost(std::string_view host) {
  // Only the first colon splits: "chat:8080" gives "chat" and "8080", "::1" has an empty name and
  // is refused, and "a:1:2" fails on the colon in its port.
  const std::size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '.' && c != '-') return false;
  }
  if (colon == std::string_view::npos) return true;
  const std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

namespace {

bool ToWin(std::string_view utf8, const char* what, std::string* out, std::string* error) {
  if (Utf8ToWin(utf8, out)) return true;
  *error = std::string(what) + " is not UTF-8 text that Windows-1251 can hold";
  return false;
}

}  // namespace

bool ParseBotCommandLine(int argc, const char* const* argv, const std::string& defaultHost,
                         BotOptions* options, bool* help, std::string* error) {
  *options = BotOptions{};
  options->host = defaultHost;
  *help = false;
  bool haveLogin = false;
  bool haveChannel = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      *help = true;
      // Ends the parse before the check for required options, so --help works alone and whatever
      // follows it is not looked at.
      return true;
    }
    if (arg == "--filter") {
      options->filter = true;
      continue;
    }
    if (arg != "--host" && arg != "--login" && arg != "--channel" && arg != "--password-file" &&
        arg != "--kb" && arg != "--answer-all" && arg != "--log") {
      *error = "unknown argument " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      *error = arg + " needs a value";
      return false;
    }
    const std::string value = argv[++i];
    if (arg == "--host") {
      if (!IsValidHost(value)) {
        *error = "--host must be a host name or address with an optional :port";
        return false;
      }
      options->host = value;
    } else if (arg == "--login") {
      if (!ToWin(value, "--login", &options->login, error)) return false;
      haveLogin = !options->login.empty();
    } else if (arg == "--channel") {
      if (!ToWin(value, "--channel", &options->channel, error)) return false;
      haveChannel = !options->channel.empty();
    } else if (arg == "--password-file") {
      options->passwordFile = value;
    } else if (arg == "--kb") {
      options->kbPath = value;
    } else if (arg == "--log") {
      options->logPath = value;
    } else if (value == "on" || value == "off") {
      // Only --answer-all gets this far, as the name check above turned unknown arguments away.
      options->answerAll = value == "on" ? 1 : 0;
    } else {
      *error = "--answer-all takes on or off";
      return false;
    }
  }
  if (!haveLogin || !haveChannel) {
    *error = "--login and --channel are required";
    return false;
  }
  return true;
}
