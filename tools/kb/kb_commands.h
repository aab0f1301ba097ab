// besedka-kb's subcommands, callable from tests with their own streams.
#ifndef BESEDKA_TOOLS_KB_KB_COMMANDS_H_
#define BESEDKA_TOOLS_KB_KB_COMMANDS_H_

#include <iosfwd>
#include <string>
#include <vector>

// The streams a run uses. interactive: stdin is a terminal (ask then shows a
// prompt); progress: stderr is a terminal (replay then shows progress).
struct KbToolIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool interactive = false;
  bool progress = false;
};

// Runs one command line (args without the program name, UTF-8). Returns
// the exit status; every failure writes one line naming its file to io.err.
int RunKbTool(const std::vector<std::string>& args, KbToolIo& io);

#endif  // BESEDKA_TOOLS_KB_KB_COMMANDS_H_
