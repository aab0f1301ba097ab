#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tools/chatd/stop_signal.h"

namespace {

// The console's handler runs on a thread the system starts for each event.
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_stopAsked = false;  // Guarded by g_mutex.
bool g_stopped = false;    // Guarded by g_mutex.

// How long a closing console waits for the server to stop; the system
// ends the process itself a few seconds after the event in any case.
constexpr auto kCloseWait = std::chrono::seconds(10);

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  std::unique_lock lock(g_mutex);
  g_stopAsked = true;
  g_changed.notify_all();
  // For Ctrl-C and Ctrl-Break the process lives on after the handler
  // returns; for the others it ends then, so the handler holds it until
  // the server has stopped and written what it keeps.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    g_changed.wait_for(lock, kCloseWait, [] { return g_stopped; });
  }
  return TRUE;
}

}  // namespace

CStopSignal::CStopSignal() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

CStopSignal::~CStopSignal() {
  {
    std::lock_guard lock(g_mutex);
    g_stopped = true;
  }
  g_changed.notify_all();
}

void CStopSignal::Wait() {
  std::unique_lock lock(g_mutex);
  g_changed.wait(lock, [] { return g_stopAsked; });
}
