// besedka-kb: the knowledge-base compiler, decompiler, linter, console and
// workbench.
#include <iostream>
#include <string>
#include <vector>

#include "docs/man/help_text.h"
#include "tools/kb/console.h"
#include "tools/kb/kb_commands.h"
#include "tools/kb/kb_workbench_page.h"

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
  // serve runs the workbench on the HTTP front, which the other commands
  // do without.
  const int status = !args.empty() && args[0] == "serve" ? RunServe(args, io) : RunKbTool(args, io);
  std::cout.flush();
  return status;
}
