// besedka-chatd's standard streams, set up once by the platform's own calls
// (console_posix.cpp, console_win.cpp): the log and --help are UTF-8 and
// reach a terminal as whole lines.
#ifndef BESEDKA_TOOLS_CHATD_CONSOLE_H_
#define BESEDKA_TOOLS_CHATD_CONSOLE_H_

// First thing in main, before any output or thread.
void PrepareConsole();

#endif  // BESEDKA_TOOLS_CHATD_CONSOLE_H_
