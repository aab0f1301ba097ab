#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tools/chatd/stop_signal.h"

namespace {

// The console's handler runs on a thread the system starts for each event,
// which may still be waiting as the process exits: the state is never
// destroyed.
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopAsked = false;  // Guarded by mutex.
  bool stopped = false;    // Guarded by mutex.
};
StopState& State() {
  static StopState* const state = new StopState;
  return *state;
}

// How long a closing console waits for the server to stop; the system
// ends the process itself a few seconds after the event in any case.
constexpr auto kCloseWait = std::chrono::seconds(10);

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;
  }
  StopState& state = State();
  std::unique_lock lock(state.mutex);
  state.stopAsked = true;
  state.changed.notify_all();
  // After Ctrl-C and Ctrl-Break the process lives on once the handler
  // returns; a closing console ends it then, so the handler holds it until
  // the server has stopped and said so.
  if (event == CTRL_CLOSE_EVENT) {
    state.changed.wait_for(lock, kCloseWait, [&state] { return state.stopped; });
  }
  return TRUE;
}

}  // namespace

CStopSignal::CStopSignal() {
  State();
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CStopSignal::~CStopSignal() {
  StopState& state = State();
  {
    std::lock_guard lock(state.mutex);
    state.stopped = true;
  }
  state.changed.notify_all();
}

void CStopSignal::Wait() {
  StopState& state = State();
  std::unique_lock lock(state.mutex);
  state.changed.wait(lock, [&state] { return state.stopAsked; });
}
