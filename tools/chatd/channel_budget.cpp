#include "tools/chatd/channel_budget.h"

#include <algorithm>
#include <cmath>

namespace {

// How long a poster's use is remembered (the time constant of its decay):
// long enough that one who posts every second stays counted as busy, short
// enough that one who has stopped soon counts as quiet again.
constexpr double kMemorySeconds = 5.0;
// An entry decayed below this is forgotten.
constexpr double kForgottenBytes = 1.0;

double Seconds(CChannelBudget::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

CChannelBudget::CChannelBudget(ChannelBudgetLimits limits)
    : m_limits(limits), m_tokens(static_cast<double>(limits.burstBytes)) {}

void CChannelBudget::Refill(Clock::time_point now) {
  if (!m_started) {
    m_started = true;
    m_refilled = now;
  }
  if (now <= m_refilled) return;
  m_tokens = std::min(static_cast<double>(m_limits.burstBytes),
                      m_tokens + Seconds(now - m_refilled) * static_cast<double>(m_limits.bytesPerSecond));
  m_refilled = now;
}

double CChannelBudget::Decayed(const Use& use, Clock::time_point now) {
  return now <= use.at ? use.bytes : use.bytes * std::exp(-Seconds(now - use.at) / kMemorySeconds);
}

bool CChannelBudget::TakeRemark(const std::string& poster, std::size_t bytes, Clock::time_point now) {
  Refill(now);
  double mine = 0, all = 0;
  for (auto it = m_use.begin(); it != m_use.end();) {
    const double used = Decayed(it->second, now);
    if (used < kForgottenBytes) {
      it = m_use.erase(it);
      continue;
    }
    if (it->first == poster) mine = used;
    all += used;
    ++it;
  }
  // Past half the mean a poster counts as busy. When the channel is full,
  // those who flood take about equal parts, each near the mean, from the
  // first moment on; one who talks at a human pace stays well below it.
  const std::size_t posters = m_use.size() + (mine == 0 ? 1 : 0);
  const bool busy = mine > all / static_cast<double>(posters) / 2;
  const double keep = busy ? static_cast<double>(m_limits.reserveBytes) : 0.0;
  if (m_tokens < static_cast<double>(bytes) + keep) return false;
  m_tokens -= static_cast<double>(bytes);
  Use& use = m_use[poster];
  use.bytes = mine + static_cast<double>(bytes);
  use.at = now;
  return true;
}

void CChannelBudget::Charge(std::size_t bytes, Clock::time_point now) {
  Refill(now);
  m_tokens = std::max(0.0, m_tokens - static_cast<double>(bytes));
}
