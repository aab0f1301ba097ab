// Every Besedka program on Windows relies on its manifest making UTF-8 the
// ANSI code page: command-line arguments, file names and the bytes of text
// files pass through the narrow calls as UTF-8. Windows before 10 version
// 1903 ignores that setting, and the program would then mangle every
// Cyrillic name; it says so and exits instead, before main runs.
#include <windows.h>

#include <cstring>

namespace {

constexpr char kMessage[] =
    "This program needs Windows 10 version 1903 or later, or Windows 11: this "
    "Windows does not let it use UTF-8 for file names and text.\r\n";

void ExitUnlessUtf8() {
  if (GetACP() == CP_UTF8) return;
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE ||
      !WriteFile(err, kMessage, static_cast<DWORD>(std::strlen(kMessage)), &written, nullptr)) {
    // A program started without a console (the window) shows it instead.
    MessageBoxA(nullptr, kMessage, "Besedka", MB_OK | MB_ICONERROR);
  }
  ExitProcess(1);
}

const bool g_checked = (ExitUnlessUtf8(), true);

}  // namespace
