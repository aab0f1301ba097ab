// The wait of besedka-chatd's main thread for the user or the system to end
// the server: SIGINT or SIGTERM, or on Windows Ctrl-C, Ctrl-Break and the
// closing of the console window. stop_signal_posix.cpp and
// stop_signal_win.cpp implement it.
#ifndef BESEDKA_TOOLS_CHATD_STOP_SIGNAL_H_
#define BESEDKA_TOOLS_CHATD_STOP_SIGNAL_H_

// One per process, made on the main thread before any other thread starts
// (threads started later do not take the stop signals away from Wait).
// Destroy it once the server has stopped: on Windows a closing console
// waits for that before it ends the process.
class CStopSignal {
 public:
  CStopSignal();
  ~CStopSignal();
  CStopSignal(const CStopSignal&) = delete;
  CStopSignal& operator=(const CStopSignal&) = delete;

  // Blocks until a stop is asked for.
  void Wait();
};

#endif  // BESEDKA_TOOLS_CHATD_STOP_SIGNAL_H_
