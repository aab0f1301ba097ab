// The bytes a second one channel sends each of its readers, shared fairly
// among those who post. Every reader of a channel gets every public
// message, so this rate is what a reader must keep up with; a reader
// faster than it is never cut off by the channel's traffic. Pure code, no
// lock: the owner (the chat core) guards it.
//
// A token bucket of burstBytes filling at bytesPerSecond. A remark takes
// its bytes from it or is refused. So that posters who flood (new accounts
// among them) cannot starve those who talk at a human pace, each poster's
// recent use is compared with the mean of the recent posters: one past half
// the mean may not take the bucket's last reserveBytes, which are kept for
// those who post less.
#ifndef BESEDKA_TOOLS_CHATD_CHANNEL_BUDGET_H_
#define BESEDKA_TOOLS_CHATD_CHANNEL_BUDGET_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

struct ChannelBudgetLimits {
  // Below what a slow reader on a poor line still takes (100 KiB/s and
  // more), and far above a busy human channel (a remark of 200 bytes makes
  // a fragment of about 300: over 200 remarks a second).
  std::size_t bytesPerSecond = 64 * 1024;
  // What may go out at once after a quiet moment. The chat client ends its
  // stream on a piece of 20024 bytes or more; a full burst leaves it well
  // over 100 ms at the full rate before anything it has not read could
  // reach that.
  std::size_t burstBytes = 12 * 1024;
  // Of the burst, kept for those who post less than the rest. What is left
  // above it (8 KiB) still holds the longest fragment, a remark of 1000
  // characters each escaped to 6 bytes (about 6.3 KB), so a busy poster is
  // slowed, never shut out.
  std::size_t reserveBytes = 4 * 1024;
};

class CChannelBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit CChannelBudget(ChannelBudgetLimits limits = {});

  // A remark of bytes from poster: true, charging it, when the channel has
  // room for it now; false, charging nothing, when it must be refused.
  bool TakeRemark(const std::string& poster, std::size_t bytes, Clock::time_point now);
  // A notice (a join, a leave) goes out whatever the budget; it uses what is
  // left, so that remarks after a wave of notices wait their turn.
  void Charge(std::size_t bytes, Clock::time_point now);

 private:
  struct Use {
    double bytes = 0;  // decayed with the time constant kMemory
    Clock::time_point at;
  };
  void Refill(Clock::time_point now);
  static double Decayed(const Use& use, Clock::time_point now);

  ChannelBudgetLimits m_limits;
  double m_tokens;
  Clock::time_point m_refilled;
  bool m_started = false;
  // Recent use by poster; an entry goes once it has decayed to nothing, so
  // there are never more than the channel's recent posters.
  std::unordered_map<std::string, Use> m_use;
};

#endif  // BESEDKA_TOOLS_CHATD_CHANNEL_BUDGET_H_
