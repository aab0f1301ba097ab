// The standard streams and the console of a Besedka program on Windows, set
// up as Linux has them: bytes pass unchanged (binary streams), the console
// shows (and reads) UTF-8, and output reaches it as whole lines. Each
// program's platform file calls it; linked into every program by
// besedka_windows_program.
#ifndef BESEDKA_PLATFORM_WINDOWS_CONSOLE_UTF8_H_
#define BESEDKA_PLATFORM_WINDOWS_CONSOLE_UTF8_H_

// First thing in main, before any output or thread. Sets the console's
// output code page (and with input, its input code page and a binary
// stdin) to UTF-8; the code pages are put back when the program exits.
// True when a console is attached.
bool PrepareUtf8Console(bool input);

// For a program of its own window (the GUI subsystem), which Windows gives
// no console, before it answers --help or --version: a standard stream
// (output, error) that leads nowhere, as when the program is started from
// cmd, is pointed at the console of the process that started it, if that
// has one; a stream redirected to a file or a pipe keeps its redirection.
// Then sets the console up as PrepareUtf8Console(false) does. True when a
// console is attached. cmd does not wait for such a program: its prompt may
// come before the text.
bool AttachParentConsole();

// Puts the console's code pages back as the program found them, now; for
// the handlers of console events, after which the process ends without
// running exit's handlers. Safe on any thread and more than once.
void RestoreConsoleCodePages();

#endif  // BESEDKA_PLATFORM_WINDOWS_CONSOLE_UTF8_H_
