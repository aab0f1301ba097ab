#include <pthread.h>

#include <csignal>

#include "tools/chatd/stop_signal.h"

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

// Threads inherit this mask, so the signals reach only the sigwait below.
CStopSignal::CStopSignal() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CStopSignal::~CStopSignal() = default;

void CStopSignal::Wait() {
  const sigset_t set = StopSignals();
  int signal = 0;
  sigwait(&set, &signal);
}
