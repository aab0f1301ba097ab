#include "platform/windows/console_utf8.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The C runtime writes an unbuffered stream (stderr, and stdout on a
// console) a byte or two per system call, and the console then decodes the
// halves of a Cyrillic letter apart; it has no line buffering (_IOLBF is
// full buffering there). With a buffer, output goes out when the program
// flushes (the bot after each line, std::cerr after each insertion,
// std::cout when std::cin is read and at exit): whole lines. This holds any
// line a program writes (a stream piece is cut at about 20 KB, twice that in
// UTF-8).
constexpr std::size_t kStreamBuffer = 64 * 1024;

// The console's code pages as the program found them (0: none attached, or
// already put back). The console outlives the program.
std::atomic<UINT> g_inputCodePage{0};
std::atomic<UINT> g_outputCodePage{0};

// A standard handle a program of the GUI subsystem started without
// redirection has: none.
bool LeadsNowhere(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

bool PrepareUtf8Console(bool input) {
  if (input) _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::setvbuf(stdout, nullptr, _IOFBF, kStreamBuffer);
  std::setvbuf(stderr, nullptr, _IOFBF, kStreamBuffer);
  // Zero when no console is attached; then there is nothing to set.
  const UINT inputCodePage = input ? GetConsoleCP() : 0;
  const UINT outputCodePage = GetConsoleOutputCP();
  if (inputCodePage == 0 && outputCodePage == 0) return false;
  g_inputCodePage = inputCodePage;
  g_outputCodePage = outputCodePage;
  if (inputCodePage != 0) SetConsoleCP(CP_UTF8);
  if (outputCodePage != 0) SetConsoleOutputCP(CP_UTF8);
  std::atexit(RestoreConsoleCodePages);
  return true;
}

bool AttachParentConsole() {
  const bool output = LeadsNowhere(STD_OUTPUT_HANDLE);
  const bool error = LeadsNowhere(STD_ERROR_HANDLE);
  if ((output || error) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (output) std::freopen("CONOUT$", "w", stdout);
    if (error) std::freopen("CONOUT$", "w", stderr);
  }
  return PrepareUtf8Console(false);
}

void RestoreConsoleCodePages() {
  if (const UINT cp = g_inputCodePage.exchange(0); cp != 0) SetConsoleCP(cp);
  if (const UINT cp = g_outputCodePage.exchange(0); cp != 0) SetConsoleOutputCP(cp);
}
