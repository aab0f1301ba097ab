// The version of the whole project and the --help text of each program,
// made at build time: the version from the CMake project, each help text
// from the SYNOPSIS and OPTIONS sections of the program's manual page, so
// that the two cannot tell different stories. UTF-8, lines ending in "\n".
#ifndef BESEDKA_DOCS_MAN_HELP_TEXT_H_
#define BESEDKA_DOCS_MAN_HELP_TEXT_H_

extern const char kBesedkaVersion[];  // "MAJOR.MINOR"
extern const char kBesedkaKbHelp[];
extern const char kBesedkaBotHelp[];
extern const char kBesedkaChatdHelp[];

#endif  // BESEDKA_DOCS_MAN_HELP_TEXT_H_
