// The version of the whole project and the --help text of each program,
// made at build time: the version from the CMake project, each help text
// from the SYNOPSIS and OPTIONS sections of the program's manual page, so
// that the two cannot tell different stories. UTF-8, lines ending in "\n".
#ifndef BESEDKA_DOCS_MAN_HELP_TEXT_H_
#define BESEDKA_DOCS_MAN_HELP_TEXT_H_

#include <string>

extern const char kBesedkaVersion[];  // "MAJOR.MINOR"
extern const char kBesedkaHelp[];
extern const char kBesedkaKbHelp[];
extern const char kBesedkaBotHelp[];
extern const char kBesedkaChatdHelp[];

// The first block of a help text (its "Usage:" lines, up to the first empty
// line) followed by a line that points to --help: what a program prints
// after a message about bad arguments.
std::string UsageOf(const char* help, const char* program);

#endif  // BESEDKA_DOCS_MAN_HELP_TEXT_H_
