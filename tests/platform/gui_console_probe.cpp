// A program of its own window, as besedka.exe is, answering as its --help
// does. The test leads its output to a pipe: the text must arrive there
// whole, the redirection kept, not sent to some console instead.
#include <cstdio>

#include "platform/windows/console_utf8.h"

int main() {
  AttachParentConsole();
  std::fputs("Окно отвечает: --help\n", stdout);
  return 0;
}
