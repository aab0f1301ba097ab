// POSIX streams are bytes already and a terminal's encoding is the user's
// locale (UTF-8), so only the terminal checks are needed.
#include "tools/kb/console.h"

#include <unistd.h>

struct CConsole::Saved {};

CConsole::CConsole()
    : m_inputIsTerminal(isatty(STDIN_FILENO) == 1), m_errorIsTerminal(isatty(STDERR_FILENO) == 1) {}

CConsole::~CConsole() = default;
