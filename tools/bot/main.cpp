// besedka-bot: the talking bot without a window. See bot.h and its manual page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "docs/man/help_text.h"
#include "engine/cp1251.h"
#include "engine/text_file.h"
#include "server/default_http.h"
#include "tools/bot/bot.h"
#include "tools/bot/bot_options.h"
#include "tools/bot/bot_platform.h"

#ifndef BESEDKA_CHAT_HOST
#define BESEDKA_CHAT_HOST "127.0.0.1:8631"
#endif

namespace {

// Paths go on as UTF-8, the text every platform's file calls here take
// (Windows through the program's code page).
std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Programs live in <prefix>/bin and data in <prefix>/share/besedka, in the
// build tree as in an installation.
std::string DefaultKbPath() {
  return Utf8Path(ProgramFolder() / ".." / "share" / "besedka" / u8"Вертун.zn");
}

std::string DefaultLogPath() { return Utf8Path(HomeFolder() / "ChatLog.txt"); }

constexpr char kNotWindows1251[] =
    "besedka-bot: the password is not text that Windows-1251 can hold\n";

}  // namespace

int main(int argc, char** argv) {
  PrepareBotProcess();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("besedka-bot %s\n", kBesedkaVersion);
    return 0;
  }
  BotOptions options;
  bool help = false;
  std::string error;
  if (!ParseBotCommandLine(argc, argv, BESEDKA_CHAT_HOST, &options, &help, &error)) {
    std::fprintf(stderr, "besedka-bot: %s\n%s", error.c_str(), UsageOf(kBesedkaBotHelp, "besedka-bot").c_str());
    return kBotExitUsage;
  }
  if (help) {
    std::fputs(kBesedkaBotHelp, stdout);
    return 0;
  }
  if (options.kbPath.empty()) options.kbPath = DefaultKbPath();
  if (options.logPath.empty()) options.logPath = DefaultLogPath();

  std::string password;
  if (!options.passwordFile.empty()) {
    switch (ReadPasswordFile(options.passwordFile, &password)) {
      case PasswordFileResult::kOk:
        break;
      case PasswordFileResult::kCannotRead:
        std::fprintf(stderr, "besedka-bot: cannot read the password file %s\n",
                     options.passwordFile.c_str());
        return kBotExitUsage;
      case PasswordFileResult::kNotWindows1251:
        std::fputs(kNotWindows1251, stderr);
        return kBotExitUsage;
    }
  } else {
    std::string passwordUtf8;
    if (!AskPassword(&passwordUtf8)) {
      std::fprintf(stderr, "besedka-bot: no terminal to ask for the password; use --password-file\n");
      return kBotExitUsage;
    }
    const bool converted = Utf8ToWin(passwordUtf8, &password);
    passwordUtf8.assign(passwordUtf8.size(), '\0');
    if (!converted) {
      std::fputs(kNotWindows1251, stderr);
      return kBotExitUsage;
    }
  }

  auto control = std::make_shared<CBotControl>();
  if (!WatchStopRequests(control)) {
    std::fprintf(stderr, "besedka-bot: cannot start a thread\n");
    return kBotExitUsage;
  }
  HttpFactory http = DefaultHttpFactory();
  const int status = RunBot(options, std::move(password), std::move(http), control, stdout, stderr);
  if (control->OutputStuck()) {
    // The output thread is still in a write nobody reads; exit would wait
    // for it while flushing stdout. The chat log is closed by now.
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}
