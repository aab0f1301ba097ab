// besedka-bot: the talking bot without a window. See bot.h and kBotUsage.
#include <pthread.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "docs/man/help_text.h"
#include "engine/cp1251.h"
#include "server/curl_http_get.h"
#include "tools/bot/bot.h"
#include "tools/bot/bot_options.h"

#ifndef BESEDKA_CHAT_HOST
#define BESEDKA_CHAT_HOST "127.0.0.1:8631"
#endif

namespace {

namespace fs = std::filesystem;

// Programs live in <prefix>/bin and data in <prefix>/share/besedka, in the
// build tree as in an installation.
std::string DefaultKbPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::path(".") : exe.parent_path();
  return (dir / ".." / "share" / "besedka" / "Вертун.zn").string();
}

std::string DefaultLogPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : ".";
  }
  return (fs::path(home) / "ChatLog.txt").string();
}

// The first line of the file, without its line end.
bool ReadPasswordFile(const std::string& path, std::string* utf8) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, *utf8);
  if (!utf8->empty() && utf8->back() == '\r') utf8->pop_back();
  return !in.bad();
}

// The terminal's settings while the password is asked for with echo off, so
// that a signal that ends the program then gives the echo back.
int g_ttyFd = -1;
termios g_ttySaved{};

void RestoreEchoAndDie(int signal) {
  if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSANOW, &g_ttySaved);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Asks on the controlling terminal with echo off.
bool AskPassword(std::string* utf8) {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return false;
  const int fd = fileno(tty);
  const bool haveTermios = tcgetattr(fd, &g_ttySaved) == 0;
  if (haveTermios) {
    g_ttyFd = fd;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, RestoreEchoAndDie);
    termios quiet = g_ttySaved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::fputs("Пароль: ", tty);
  std::fflush(tty);
  utf8->clear();
  int c;
  while ((c = std::fgetc(tty)) != EOF && c != '\n') utf8->push_back(static_cast<char>(c));
  if (!utf8->empty() && utf8->back() == '\r') utf8->pop_back();
  if (haveTermios) {
    tcsetattr(fd, TCSAFLUSH, &g_ttySaved);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, SIG_DFL);
    g_ttyFd = -1;
  }
  std::fputs("\n", tty);
  std::fclose(tty);
  return true;
}

// The first SIGINT, SIGTERM or SIGHUP (the terminal gone) ends the bot as
// closing the window does; a second one ends it at once, as the signal's
// default would. SIGUSR1 asks for the knowledge base to be loaded again.
void WatchSignals(sigset_t signals, std::shared_ptr<CBotControl> control) {
  bool stopping = false;
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal == SIGUSR1) {
      control->Reload();
    } else if (!stopping) {
      stopping = true;
      control->Stop();
    } else {
      std::signal(signal, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      std::raise(signal);
      std::_Exit(128 + signal);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("besedka-bot %s\n", kBesedkaVersion);
    return 0;
  }
  // A reload asked for this early is taken once the bot runs; it must not
  // end the program, as SIGUSR1 would by default.
  sigset_t reload;
  sigemptyset(&reload);
  sigaddset(&reload, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &reload, nullptr);

  BotOptions options;
  bool help = false;
  std::string error;
  if (!ParseBotCommandLine(argc, argv, BESEDKA_CHAT_HOST, &options, &help, &error)) {
    std::fprintf(stderr, "besedka-bot: %s\n%s", error.c_str(), kBotUsage);
    return kBotExitUsage;
  }
  if (help) {
    std::fputs(kBesedkaBotHelp, stdout);
    return 0;
  }
  if (options.kbPath.empty()) options.kbPath = DefaultKbPath();
  if (options.logPath.empty()) options.logPath = DefaultLogPath();

  std::string passwordUtf8;
  if (!options.passwordFile.empty()) {
    if (!ReadPasswordFile(options.passwordFile, &passwordUtf8)) {
      std::fprintf(stderr, "besedka-bot: cannot read the password file %s\n",
                   options.passwordFile.c_str());
      return kBotExitUsage;
    }
  } else if (!AskPassword(&passwordUtf8)) {
    std::fprintf(stderr, "besedka-bot: no terminal to ask for the password; use --password-file\n");
    return kBotExitUsage;
  }
  std::string password;
  if (!Utf8ToWin(passwordUtf8, &password)) {
    std::fprintf(stderr, "besedka-bot: the password is not text that Windows-1251 can hold\n");
    return kBotExitUsage;
  }
  passwordUtf8.assign(passwordUtf8.size(), '\0');

  // Threads started from here on inherit the blocked signals, so they reach
  // only the watcher. A reader of our output that goes away must not end
  // the bot before it has written its chat log.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t watched;
  sigemptyset(&watched);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&watched, signal);
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  CurlGlobalInit();

  auto control = std::make_shared<CBotControl>();
  try {
    std::thread(WatchSignals, watched, control).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "besedka-bot: cannot start a thread\n");
    return kBotExitUsage;
  }
  return RunBot(options, std::move(password), CurlHttpFactory(), control, stdout, stderr);
}
