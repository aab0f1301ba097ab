/*
 * Maps a console event, and whether a stop was already asked for, to the flags the handler acts
 * on.
 */
#include "tools/bot/console_events.h"

ConsoleEventAction DecideConsoleEvent(unsigned long event, bool stopAsked) {
  ConsoleEventAction action;
  // The enum's fixed underlying type makes any value valid here; 3 reaches default with every flag
  // false.
  switch (static_cast<ConsoleEvent>(event)) {
    case ConsoleEvent::kCtrlC:
    case ConsoleEvent::kCtrlBreak:
      action.handled = true;
      action.stopBot = !stopAsked;
      action.endNow = stopAsked;
      break;
    case ConsoleEvent::kClose:
    case ConsoleEvent::kLogoff:
    case ConsoleEvent::kShutdown:
      action.handled = true;
      action.stopBot = !stopAsked;
      action.holdProcess = true;
      break;
    default:
      // An event this program does not know is left to the system.
      break;
  }
  return action;
}
