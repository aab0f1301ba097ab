#include "tools/bot/chat_log.h"

#include <utility>

CChatLog::CChatLog(std::string path, std::function<void()> onFailure, Now now)
    : m_path(std::move(path)),
      m_onFailure(std::move(onFailure)),
      m_now(now ? std::move(now) : Now([] { return Clock::now(); })),
      m_lastSync(m_now()),
      m_lastCheck(m_lastSync) {}

bool CChatLog::Append(const std::string& row) {
  Tick();
  if (Write(row + "\r\n")) return true;
  Lapse();
  return false;
}

bool CChatLog::Write(const std::string& bytes) {
  if (!m_file.IsOpen() && !m_file.Open(m_path)) return false;
  if (!m_file.Write(bytes)) {
    // Opened afresh at the next row: the file may have gone or the disk
    // may have room again by then.
    m_file.Close();
    return false;
  }
  m_failing = false;
  m_unsynced = true;
  return true;
}

void CChatLog::Lapse() {
  m_failed = true;
  if (m_failing) return;
  m_failing = true;
  if (m_onFailure) m_onFailure();
}

void CChatLog::Tick() {
  const Clock::time_point now = m_now();
  if (m_unsynced && now - m_lastSync >= kChatLogSyncInterval) {
    if (!m_file.Sync()) Lapse();
    m_unsynced = false;
    m_lastSync = now;
  }
  if (m_file.IsOpen() && now - m_lastCheck >= kChatLogCheckInterval) {
    m_lastCheck = now;
    if (!m_file.StillAt(m_path)) {
      // What went before is complete in the old file; make it durable there.
      if (m_unsynced && !m_file.Sync()) Lapse();
      m_unsynced = false;
      m_file.Close();
    }
  }
}

bool CChatLog::Close() {
  if (m_unsynced && !m_file.Sync()) Lapse();
  m_unsynced = false;
  m_file.Close();
  return !m_failed;
}
