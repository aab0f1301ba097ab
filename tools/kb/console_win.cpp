// Windows: the C runtime opens the standard streams in text mode (LF becomes
// CR LF on the way out, CR LF becomes LF and Ctrl-Z ends a file on the way
// in), and a console shows and reads the OEM code page. Both are switched
// to what Linux does: binary streams and UTF-8 in the console.
#include "tools/kb/console.h"

#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/windows/console_utf8.h"
#include "tools/kb/console_input.h"

namespace {

// Reads a console's typed lines as UTF-16 and hands them on as UTF-8 with
// LF line ends. Byte reads from a console set to UTF-8 drop non-ASCII
// letters on many Windows versions; the wide call does not.
class CConsoleInputBuf : public std::streambuf {
 public:
  explicit CConsoleInputBuf(HANDLE console) : m_console(console) {}

 protected:
  int_type underflow() override {
    while (gptr() == egptr()) {
      if (!Refill()) return traits_type::eof();
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr DWORD kUnits = 4096;

  // Reads the next piece of typed input; false at its end (Ctrl-Z or an
  // error).
  bool Refill() {
    char16_t units[kUnits];
    DWORD got = 0;
    if (!ReadConsoleW(m_console, units, kUnits, &got, nullptr) || got == 0) return false;
    // Ctrl-Z typed at the start of a line ends the input, as the C runtime's
    // own console reading does.
    if (m_atLineStart && units[0] == 0x1A) return false;
    m_atLineStart = units[got - 1] == u'\n';
    m_text.clear();
    m_decoder.Feed(std::u16string_view(units, got), &m_text);
    setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    return true;
  }

  HANDLE m_console;
  CConsoleInputDecoder m_decoder;
  std::string m_text;
  bool m_atLineStart = true;
};

bool IsConsole(DWORD stdHandle, DWORD* mode) {
  return GetConsoleMode(GetStdHandle(stdHandle), mode) != 0;
}

// Ctrl-C, Ctrl-Break and closing the console end the process without
// running destructors; the code pages are put back first, on the thread
// the console starts for the event.
BOOL WINAPI RestoreOnConsoleEvent(DWORD) {
  RestoreConsoleCodePages();
  return FALSE;  // the default handling (ending the process) follows
}

}  // namespace

struct CConsole::Saved {
  DWORD errorMode = 0;
  bool errorModeChanged = false;
  std::unique_ptr<CConsoleInputBuf> input;
  std::streambuf* oldInput = nullptr;
};

CConsole::CConsole() : m_saved(std::make_unique<Saved>()) {
  if (PrepareUtf8Console(true)) SetConsoleCtrlHandler(RestoreOnConsoleEvent, TRUE);

  DWORD mode = 0;
  m_inputIsTerminal = IsConsole(STD_INPUT_HANDLE, &mode);
  m_errorIsTerminal = IsConsole(STD_ERROR_HANDLE, &mode);
  // Replay's progress line redraws itself with ANSI escapes.
  if (m_errorIsTerminal && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    m_saved->errorMode = mode;
    m_saved->errorModeChanged = true;
  }

  if (m_inputIsTerminal) {
    m_saved->input = std::make_unique<CConsoleInputBuf>(GetStdHandle(STD_INPUT_HANDLE));
    m_saved->oldInput = std::cin.rdbuf(m_saved->input.get());
  }
}

CConsole::~CConsole() {
  if (m_saved->oldInput != nullptr) std::cin.rdbuf(m_saved->oldInput);
  RestoreConsoleCodePages();
  SetConsoleCtrlHandler(RestoreOnConsoleEvent, FALSE);
  if (m_saved->errorModeChanged) SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), m_saved->errorMode);
}
