// besedka-bot's platform calls on Linux and other POSIX systems: signals,
// /proc/self/exe, the password database and termios.
#include <pthread.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "tools/bot/bot_platform.h"

namespace fs = std::filesystem;

namespace {

// The terminal's settings while the password is asked for with echo off, so
// that a signal that ends the program then gives the echo back.
int g_ttyFd = -1;
termios g_ttySaved{};

void RestoreEchoAndDie(int signal) {
  if (g_ttyFd >= 0) tcsetattr(g_ttyFd, TCSANOW, &g_ttySaved);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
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

void PrepareBotProcess() {
  // A reload asked for this early is taken once the bot runs; it must not
  // end the program, as SIGUSR1 would by default.
  sigset_t reload;
  sigemptyset(&reload);
  sigaddset(&reload, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &reload, nullptr);
}

fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(".") : exe.parent_path();
}

fs::path HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : ".";
  }
  return fs::path(home);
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

bool WatchStopRequests(std::shared_ptr<CBotControl> control) {
  // Threads started from here on inherit the blocked signals, so they reach
  // only the watcher. A reader of our output that goes away must not end
  // the bot before it has written its chat log.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t watched;
  sigemptyset(&watched);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&watched, signal);
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  try {
    std::thread(WatchSignals, watched, std::move(control)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}
