// besedka-bot's chat log, written as the lines are shown rather than at the
// end, so that a kill, a crash or a power cut loses at most the last second
// of it. Each row goes out with bytes 13 and 10 in one write on a file
// opened for appending (two bots on one log interleave whole lines only);
// the bytes are those the window appends at close: Windows-1251 rows, CR LF,
// in order. Owned and used by the bot's thread.
#ifndef BESEDKA_TOOLS_BOT_CHAT_LOG_H_
#define BESEDKA_TOOLS_BOT_CHAT_LOG_H_

#include <chrono>
#include <functional>
#include <string>

#include "tools/bot/append_file.h"

// How often the log is made durable (fsync) while lines come, and how often
// the bot looks whether the file at its path is still the one it writes: a
// log moved away or removed (logrotate) goes on in a new file from then on,
// with no signal needed. A second bounds what a power cut can take and costs
// one fsync and one stat a second.
inline constexpr std::chrono::milliseconds kChatLogSyncInterval{1000};
inline constexpr std::chrono::milliseconds kChatLogCheckInterval{1000};

class CChatLog {
 public:
  using Clock = std::chrono::steady_clock;

  using Now = std::function<Clock::time_point()>;

  // path in the file system's encoding. onFailure is called once each time
  // the log goes from writable to failing (the first row that is lost), so
  // a log that stays unwritable is reported once, not for every line. now
  // tells the time for the intervals (empty: the steady clock; tests pass
  // their own).
  CChatLog(std::string path, std::function<void()> onFailure, Now now = {});
  CChatLog(const CChatLog&) = delete;
  CChatLog& operator=(const CChatLog&) = delete;

  // Appends row (Windows-1251, no line end of its own). The file is opened
  // at the first row, and again after a failure or once it has been moved.
  // False when the row could not be written.
  bool Append(const std::string& row);

  // Called now and then while the bot waits for lines: syncs what has been
  // written once kChatLogSyncInterval has passed, and reopens a moved log.
  void Tick();

  // Syncs and closes; the end of every run. Returns !Failed().
  bool Close();

  // True once any row (or the final sync) could not be written.
  bool Failed() const { return m_failed; }

 private:
  bool Write(const std::string& bytes);
  void Lapse();

  const std::string m_path;
  const std::function<void()> m_onFailure;
  const Now m_now;
  CAppendFile m_file;
  bool m_failed = false;
  bool m_failing = false;  // the last attempt failed
  bool m_unsynced = false;
  Clock::time_point m_lastSync;
  Clock::time_point m_lastCheck;
};

#endif  // BESEDKA_TOOLS_BOT_CHAT_LOG_H_
