// Many readers on one channel, each through the client's own stream reader:
// every remark posted at a steady rate must reach every stream. Bounded in
// time; BESEDKA_CHATD_LOAD_SECONDS makes the posting phase longer.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "tests/chatd/server_fixture.h"
#include "tests/support/sanitizers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records, per remark number, when this reader got it.
class TimingSink : public LineSink {
 public:
  // Keeps a reference to the send times, so that vector must outlive the sink. The number of
  // remarks fixes which indexes are counted.
  TimingSink(std::size_t remarks, const std::vector<std::atomic<std::int64_t>>& sentAt)
      : m_sentAt(sentAt), m_seen(remarks, false) {}

  // Takes the remark number from the text: in "[p3] L43 remark number 43" the search stops at the
  // bracket, three characters are skipped, and strtoul reads 43 up to the space. Lines without the
  // marker are accepted but not counted.
  bool HandOver(const std::string& line) override {
    const std::size_t at = line.find("] L");
    if (at == std::string::npos) return true;
    const std::size_t index = std::strtoul(line.c_str() + at + 3, nullptr, 10);
    // Read before the lock is taken, so that waiting for the mutex does not count as latency.
    const std::int64_t now = Clock::now().time_since_epoch().count();
    std::lock_guard lock(m_mutex);
    // A repeated remark or a number out of range is ignored. Count is therefore the number of
    // distinct remarks, and a duplicate cannot hide a lost one.
    if (index < m_seen.size() && !m_seen[index]) {
      m_seen[index] = true;
      ++m_count;
      const std::int64_t latency = now - m_sentAt[index].load();
      m_maxLatency = std::max(m_maxLatency, latency);
      m_totalLatency += latency;
    }
    return true;
  }
  std::size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_count;
  }
  std::int64_t MaxLatency() {
    std::lock_guard lock(m_mutex);
    return m_maxLatency;
  }
  std::int64_t TotalLatency() {
    std::lock_guard lock(m_mutex);
    return m_totalLatency;
  }

 private:
  const std::vector<std::atomic<std::int64_t>>& m_sentAt;
  std::mutex m_mutex;
  std::vector<bool> m_seen;          // Guarded by m_mutex.
  std::size_t m_count = 0;           // Guarded by m_mutex.
  std::int64_t m_maxLatency = 0;     // Guarded by m_mutex.
  std::int64_t m_totalLatency = 0;   // Guarded by m_mutex.
};

// The variable overrides the built-in length. Text that is not a number makes atof return 0, and
// then no remarks are posted.
double PostingSeconds() {
  if (const char* env = std::getenv("BESEDKA_CHATD_LOAD_SECONDS")) return std::atof(env);
#if BESEDKA_SANITIZED
  return 1;
#else
  return 3;
#endif
}

class ChatdLoadTest : public ServerFixture {};

TEST_F(ChatdLoadTest, EveryRemarkReachesEveryStream) {
  constexpr int kStreams = 200;
  constexpr int kPerSecond = 50;
  constexpr int kPosters = 20;  // each well under the per-user rate limit
  // The fraction is cut off; 3 seconds at 50 per second make 150 remarks.
  const std::size_t remarks = static_cast<std::size_t>(PostingSeconds() * kPerSecond);
  const std::string channel = Win("Общий");
  // Every client comes from 127.0.0.1 here.
  ChatServerOptions options;
  // Streams and posters share one address, so both per-address limits must admit all 220 of them.
  options.core.limits.accountsPerAddressPerMinute = kStreams + kPosters;
  options.core.limits.maxStreamsPerAddress = kStreams + kPosters;
  StartServer(options);

  // Built at its full size because atomics can be neither copied nor moved, so the vector could
  // not grow later. Declared before the sinks and readers, it is also destroyed after them.
  std::vector<std::atomic<std::int64_t>> sentAt(remarks);
  std::vector<std::shared_ptr<TimingSink>> sinks;
  std::vector<std::unique_ptr<CStreamReader>> readers;
  for (int i = 0; i < kStreams; ++i) {
    const std::string nick = "r" + std::to_string(i);
    const std::string ticket = Login(nick, "pw");
    ASSERT_FALSE(ticket.empty());
    sinks.push_back(std::make_shared<TimingSink>(remarks, sentAt));
    readers.push_back(CStreamReader::Start(ComposeStreamUrl(host, nick, ticket, channel),
                                           CurlHttpFactory(), sinks.back()));
  }
  // Posting waits until every stream is counted, so that no expected delivery depends on a reader
  // still connecting. The count is compared for equality, so this must come before the posters
  // open their own streams on the channel.
  ASSERT_TRUE(WaitUntil([&] { return server->Core().StreamCount(channel) == kStreams; }));
  std::vector<std::string> posterTickets;
  std::vector<Reader> posterReaders;  // a remark is taken only from a member
  for (int i = 0; i < kPosters; ++i) {
    posterTickets.push_back(Login("p" + std::to_string(i), "pw"));
    posterReaders.push_back(Open("p" + std::to_string(i), posterTickets.back(), channel));
  }

  const auto start = Clock::now();
  const auto step = std::chrono::nanoseconds(1'000'000'000 / kPerSecond);
  for (std::size_t i = 0; i < remarks; ++i) {
    // Each remark is due at a fixed offset from the start, 20 ms apart, so a slow request does not
    // shift all later ones. Remark 50 is due after one second however long the earlier ones took.
    std::this_thread::sleep_until(start + step * static_cast<long>(i));
    const int p = static_cast<int>(i % kPosters);
    // Stored before the request goes out, because a stream may deliver the remark before Say
    // returns.
    sentAt[i] = Clock::now().time_since_epoch().count();
    ASSERT_EQ(0, Say("p" + std::to_string(p), posterTickets[p], channel, static_cast<std::uint32_t>(i),
                     "L" + std::to_string(i) + " remark number " + std::to_string(i)));
  }
  const auto posted = Clock::now();
  // Stops looking at the first sink that lags behind and asks again until the limit of 20 seconds.
  // The result is checked only after the report, so a failed run still prints its figures.
  const bool all = WaitUntil(
      [&] {
        for (auto& s : sinks) {
          if (s->Count() < remarks) return false;
        }
        return true;
      },
      std::chrono::seconds(20));
  const auto drained = Clock::now();

  // Counted afresh after the wait, so that a timed-out run shows how much did arrive.
  std::size_t delivered = 0;
  std::int64_t maxLatency = 0, totalLatency = 0;
  for (auto& s : sinks) {
    delivered += s->Count();
    maxLatency = std::max(maxLatency, s->MaxLatency());
    totalLatency += s->TotalLatency();
  }
  using std::chrono::duration;
  std::printf(
      "load: %d streams, %zu remarks in %.2f s (%d/s), %zu of %zu deliveries, mean latency %.2f ms, "
      "max %.2f ms, last delivery %.0f ms after the last post\n",
      kStreams, remarks, duration<double>(posted - start).count(), kPerSecond, delivered,
      remarks * kStreams,
      delivered ? duration<double, std::milli>(Clock::duration(totalLatency)).count() / delivered : 0.0,
      duration<double, std::milli>(Clock::duration(maxLatency)).count(),
      duration<double, std::milli>(drained - posted).count());
  EXPECT_TRUE(all);
  EXPECT_EQ(remarks * kStreams, delivered);
  // The server is stopped before the readers are joined, and every reader must then finish within
  // its limit.
  server->Stop();
  for (auto& r : readers) EXPECT_TRUE(r->Join(10000));
}

}  // namespace
