// Windows: a console shows the OEM code page unless told otherwise, and the
// C runtime writes an unbuffered stream (stderr always, stdout on a
// console) a byte or two per system call, so the console decodes the
// halves of a Cyrillic letter apart and shows replacement characters.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tools/chatd/console.h"

namespace {

// Holds any line the server writes (a log line is well under 1 KiB);
// std::cerr flushes it after each insertion, so a line is written whole
// and at once.
constexpr std::size_t kStreamBuffer = 64 * 1024;

// The console's output code page as the program found it (0: no console).
// The console outlives the program, so it is put back when main returns.
std::atomic<UINT> g_outputCodePage{0};

void RestoreCodePage() {
  if (const UINT cp = g_outputCodePage.exchange(0); cp != 0) SetConsoleOutputCP(cp);
}

}  // namespace

void PrepareConsole() {
  // The same bytes as on Linux: no CR added before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::setvbuf(stdout, nullptr, _IOFBF, kStreamBuffer);
  std::setvbuf(stderr, nullptr, _IOFBF, kStreamBuffer);
  g_outputCodePage = GetConsoleOutputCP();
  if (g_outputCodePage.load() != 0) {
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(RestoreCodePage);
  }
}
