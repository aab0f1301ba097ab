#include "tools/bot/console_events.h"

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const ConsoleEventAction& a, std::ostream* os) {
  *os << "{stop " << a.stopBot << ", end now " << a.endNow << ", hold " << a.holdProcess
      << ", handled " << a.handled << "}";
}

namespace {

// The first event of any kind stops the bot the way SIGTERM does (it leaves
// and writes its log); the events after which the system ends the process
// also hold it until then. A second Ctrl-C or Ctrl-Break ends the program at
// once; a second close only waits for the leaving under way.
TEST(ConsoleEventsTest, EachEventStopsOrEndsTheBot) {
  constexpr bool kFirst = false;
  constexpr bool kAgain = true;
  static const struct {
    unsigned long event;
    bool stopAsked;
    ConsoleEventAction want;  // stop, end now, hold, handled
  } kCases[] = {
      {0, kFirst, {true, false, false, true}},   // Ctrl-C
      {1, kFirst, {true, false, false, true}},   // Ctrl-Break
      {2, kFirst, {true, false, true, true}},    // the console closed
      {5, kFirst, {true, false, true, true}},    // logging off
      {6, kFirst, {true, false, true, true}},    // shutting down
      {0, kAgain, {false, true, false, true}},
      {1, kAgain, {false, true, false, true}},
      {2, kAgain, {false, false, true, true}},
      {6, kAgain, {false, false, true, true}},
      {3, kFirst, {false, false, false, false}},  // no such event: the system's
      {7, kAgain, {false, false, false, false}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "event " << c.event << (c.stopAsked ? " again" : ""));
    EXPECT_EQ(c.want, DecideConsoleEvent(c.event, c.stopAsked));
  }
}

}  // namespace
