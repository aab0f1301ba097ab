// besedka-kb: the knowledge-base compiler, decompiler, linter and console.
#include <iostream>
#include <string>
#include <vector>

#include "docs/man/help_text.h"
#include "tools/kb/console.h"
#include "tools/kb/kb_commands.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const CConsole console;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")) {
    if (args[0] != "--version") std::cout << kBesedkaKbHelp;
    else std::cout << "besedka-kb " << kBesedkaVersion << '\n';
    return 0;
  }
  KbToolIo io{std::cin, std::cout, std::cerr, console.InputIsTerminal(), console.ErrorIsTerminal()};
  const int status = RunKbTool(args, io);
  std::cout.flush();
  return status;
}
