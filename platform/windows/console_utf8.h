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

// Puts the console's code pages back as the program found them, now; for
// the handlers of console events, after which the process ends without
// running exit's handlers. Safe on any thread and more than once.
void RestoreConsoleCodePages();

#endif  // BESEDKA_PLATFORM_WINDOWS_CONSOLE_UTF8_H_
