// besedka-bot's platform calls on Windows: the console's control events,
// the module's file name, the user's profile and a console read without
// echo.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/console_utf8.h"
#include "tools/bot/bot_platform.h"
#include "tools/bot/console_events.h"

namespace fs = std::filesystem;

namespace {

// How long the handler of the console's close (or of logging off, or of
// shutting down) holds the process while the bot writes its chat log and
// leaves; Windows ends the process by itself soon after such an event in
// any case (5 s by default), and main returning ends it at once.
constexpr DWORD kCloseHoldMs = 20000;

std::shared_ptr<CBotControl>* g_control = nullptr;  // set once, never freed
std::atomic<bool> g_stopping{false};

static_assert(static_cast<DWORD>(ConsoleEvent::kCtrlC) == CTRL_C_EVENT);
static_assert(static_cast<DWORD>(ConsoleEvent::kCtrlBreak) == CTRL_BREAK_EVENT);
static_assert(static_cast<DWORD>(ConsoleEvent::kClose) == CTRL_CLOSE_EVENT);
static_assert(static_cast<DWORD>(ConsoleEvent::kLogoff) == CTRL_LOGOFF_EVENT);
static_assert(static_cast<DWORD>(ConsoleEvent::kShutdown) == CTRL_SHUTDOWN_EVENT);

// Runs on a thread the system starts for each event, so two events may be
// handled at once: only one of them stops the bot.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  ConsoleEventAction action = DecideConsoleEvent(event, g_stopping.load());
  if (action.stopBot && g_stopping.exchange(true)) action = DecideConsoleEvent(event, true);
  if (action.endNow) {
    RestoreConsoleCodePages();
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  if (action.stopBot) (*g_control)->Stop();
  // main returning ends the process before this hold does.
  if (action.holdProcess) Sleep(kCloseHoldMs);
  return action.handled ? TRUE : FALSE;
}

// The console's input mode while the password is asked for with echo off,
// so that Ctrl-C then gives the echo back before the process ends.
HANDLE g_echoInput = INVALID_HANDLE_VALUE;
DWORD g_echoMode = 0;

BOOL WINAPI RestoreEchoOnEvent(DWORD) {
  if (g_echoInput != INVALID_HANDLE_VALUE) SetConsoleMode(g_echoInput, g_echoMode);
  RestoreConsoleCodePages();
  return FALSE;  // the default handling (ending the process) follows
}

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

void WriteConsoleText(HANDLE console, const wchar_t* text) {
  DWORD written = 0;
  WriteConsoleW(console, text, static_cast<DWORD>(wcslen(text)), &written, nullptr);
}

}  // namespace

void PrepareBotProcess() {
  // The bot's messages and the chat log's lines are the same UTF-8 bytes as
  // on Linux, shown as such, a whole line at a time; the password is read
  // from the console as UTF-16 (AskPassword).
  PrepareUtf8Console(false);
}

fs::path ProgramFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return fs::path(".");
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    if (name.size() >= 32768) return fs::path(".");  // longer than any Windows path
    name.resize(name.size() * 2);
  }
  return fs::path(name).parent_path();
}

fs::path HomeFolder() {
  // The variables as wide text: the profile's path may hold any letter.
  const wchar_t* profile = _wgetenv(L"USERPROFILE");
  if (profile != nullptr && *profile != L'\0') return fs::path(profile);
  const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
  const wchar_t* path = _wgetenv(L"HOMEPATH");
  if (drive != nullptr && *drive != L'\0' && path != nullptr && *path != L'\0') {
    return fs::path(std::wstring(drive) + path);
  }
  return fs::path(".");
}

// Reads a line from the console itself (not from redirected standard
// input) with echo off, as UTF-16, and gives it as UTF-8.
bool AskPassword(std::string* utf8) {
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    return false;
  }
  g_echoMode = mode;
  g_echoInput = input;
  SetConsoleCtrlHandler(RestoreEchoOnEvent, TRUE);
  SetConsoleMode(input, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  if (output != INVALID_HANDLE_VALUE) WriteConsoleText(output, L"Пароль: ");
  std::wstring line;
  wchar_t chunk[256];
  DWORD got = 0;
  bool ended = false;
  while (!ended && ReadConsoleW(input, chunk, 256, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got && !ended; ++i) {
      if (chunk[i] == L'\n' || chunk[i] == L'\r') {
        ended = true;
      } else {
        line.push_back(chunk[i]);
      }
    }
  }
  // The rest of the line (its "\n" after "\r") stays unread: nothing else
  // reads the console.
  SetConsoleMode(input, mode);
  SetConsoleCtrlHandler(RestoreEchoOnEvent, FALSE);
  g_echoInput = INVALID_HANDLE_VALUE;
  if (output != INVALID_HANDLE_VALUE) {
    WriteConsoleText(output, L"\r\n");
    CloseHandle(output);
  }
  CloseHandle(input);
  *utf8 = ToUtf8(line);
  SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  SecureZeroMemory(chunk, sizeof chunk);
  return true;
}

bool WatchStopRequests(std::shared_ptr<CBotControl> control) {
  g_control = new std::shared_ptr<CBotControl>(std::move(control));
  return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}
