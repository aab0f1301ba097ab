// The system's local time, for the "_TIME_" macro of the bot's answers and
// the time field of besedka-chatd's messages. The build picks the platform's
// thread-safe call: local_time_posix.cpp (localtime_r) or local_time_win.cpp
// (localtime_s). Any thread.
#ifndef BESEDKA_ENGINE_LOCAL_TIME_H_
#define BESEDKA_ENGINE_LOCAL_TIME_H_

#include <ctime>

// The local time now, broken down; all fields zero when the system cannot
// give it.
std::tm SystemLocalTime();

#endif  // BESEDKA_ENGINE_LOCAL_TIME_H_
