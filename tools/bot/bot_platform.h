// What besedka-bot needs from the operating system, one implementation per
// platform (bot_platform_posix.cpp, bot_platform_win.cpp): where the
// program lives, the user's home folder, the password asked for without
// echo, and the requests to stop (and on POSIX to reload) that arrive from
// outside as signals or console events.
#ifndef BESEDKA_TOOLS_BOT_BOT_PLATFORM_H_
#define BESEDKA_TOOLS_BOT_BOT_PLATFORM_H_

#include <filesystem>
#include <memory>
#include <string>

#include "tools/bot/bot.h"

// First thing in main, before any output or thread: the standard streams
// pass bytes unchanged, and a reload asked for before the bot runs waits
// for it instead of ending the program.
void PrepareBotProcess();

// The folder that holds the running program; "." when it cannot be told.
std::filesystem::path ProgramFolder();

// The user's home folder; "." when there is none.
std::filesystem::path HomeFolder();

// Asks for the password on the terminal (the console) with echo off and
// gives the line typed, UTF-8. False when there is no terminal to ask on.
bool AskPassword(std::string* utf8);

// From here on the stop requests from outside reach control: the first one
// stops the bot as closing the window does, a second one ends the program
// at once. Call before any other thread starts. False when the watch
// cannot be set up.
bool WatchStopRequests(std::shared_ptr<CBotControl> control);

#endif  // BESEDKA_TOOLS_BOT_BOT_PLATFORM_H_
