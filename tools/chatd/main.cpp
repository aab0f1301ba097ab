// besedka-chatd: the replacement chat server. Runs until SIGINT or SIGTERM
// (on Windows Ctrl-C, Ctrl-Break or the console's closing), then closes
// every stream and exits.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "docs/man/help_text.h"
#include "tools/chatd/chat_server.h"
#include "tools/chatd/console.h"
#include "tools/chatd/options.h"
#include "tools/chatd/stop_signal.h"

int main(int argc, char** argv) {
  PrepareConsole();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "besedka-chatd " << kBesedkaVersion << '\n';
    return 0;
  }
  ChatServerOptions options;
  bool help = false;
  std::string error;
  if (!ParseCommandLine(argc, argv, &options, &help, &error)) {
    std::cerr << "besedka-chatd: " << error << '\n' << UsageOf(kBesedkaChatdHelp, "besedka-chatd");
    return 2;
  }
  if (help) {
    std::cout << kBesedkaChatdHelp;
    return 0;
  }
  // Before the server's threads start, so that the stop reaches only the
  // wait below.
  CStopSignal stopSignal;

  const std::string host = options.host;
  const int port = options.port;
  CChatServer server(std::move(options));
  if (!server.Start()) {
    std::cerr << "besedka-chatd: cannot listen on " << host << ':' << port << '\n';
    return 1;
  }
  std::cerr << "besedka-chatd: serving http://" << host << ':' << server.Port() << "/\n";
  stopSignal.Wait();
  std::cerr << "besedka-chatd: stopping\n";
  server.Stop();
  return 0;
}
