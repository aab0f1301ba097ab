// besedka-chatd: the replacement chat server. Runs until SIGINT or SIGTERM,
// then closes every stream and exits.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "docs/man/help_text.h"
#include "tools/chatd/chat_server.h"
#include "tools/chatd/options.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "besedka-chatd " << kBesedkaVersion << '\n';
    return 0;
  }
  ChatServerOptions options;
  bool help = false;
  std::string error;
  if (!ParseCommandLine(argc, argv, &options, &help, &error)) {
    std::cerr << "besedka-chatd: " << error << '\n' << kChatdUsage;
    return 2;
  }
  if (help) {
    std::cout << kBesedkaChatdHelp;
    return 0;
  }
  // The server's threads inherit this mask, so the signals reach only the
  // sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const std::string host = options.host;
  const int port = options.port;
  CChatServer server(std::move(options));
  if (!server.Start()) {
    std::cerr << "besedka-chatd: cannot listen on " << host << ':' << port << '\n';
    return 1;
  }
  std::cerr << "besedka-chatd: serving http://" << host << ':' << server.Port() << "/\n";
  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::cerr << "besedka-chatd: stopping\n";
  server.Stop();
  return 0;
}
