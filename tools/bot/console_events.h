// What besedka-bot does with each control event a Windows console sends it:
// Ctrl-C, Ctrl-Break, the console window closed, the user logging off, the
// system shutting down. The decision is pure code, so that it is checked on
// every platform; bot_platform_win.cpp carries it out.
#ifndef BESEDKA_TOOLS_BOT_CONSOLE_EVENTS_H_
#define BESEDKA_TOOLS_BOT_CONSOLE_EVENTS_H_

// The events, with the values the console gives them.
enum class ConsoleEvent : unsigned long {
  kCtrlC = 0,
  kCtrlBreak = 1,
  kClose = 2,
  kLogoff = 5,
  kShutdown = 6,
};

struct ConsoleEventAction {
  // Stop the bot as SIGTERM does on Linux: it leaves the channel, writes
  // its chat log and the program ends with its usual status.
  bool stopBot = false;
  // End the program at once, as the event's default handling would.
  bool endNow = false;
  // The system ends the process as soon as the handler returns, so the
  // handler holds it while main finishes the bot's leaving.
  bool holdProcess = false;
  // The handler answers that it has dealt with the event; otherwise the
  // next handler (in the end the system's, which ends the process) gets it.
  bool handled = false;
  bool operator==(const ConsoleEventAction&) const = default;
};

// event: the value the console handler was called with. stopAsked: an
// earlier event has already stopped the bot. The first event of any kind
// stops the bot; a second Ctrl-C or Ctrl-Break ends it at once, while a
// second close waits for the leaving the first one started.
ConsoleEventAction DecideConsoleEvent(unsigned long event, bool stopAsked);

#endif  // BESEDKA_TOOLS_BOT_CONSOLE_EVENTS_H_
