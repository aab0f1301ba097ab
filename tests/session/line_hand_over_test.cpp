#include "window/core/line_hand_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A woken window thread: the wake-up only counts, as a posted event would,
// and the test's thread plays the event loop.
class LineHandOverTest : public ::testing::Test {
 protected:
  int Wakes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wakes;
  }
  bool WaitForWakes(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, 5s, [&] { return m_wakes >= n; });
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_wakes = 0;  // Guarded by m_mutex.
  CLineHandOver m_lines{[this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_wakes;
    m_cv.notify_all();
  }};
  std::vector<std::string> m_handled;
  const CLineHandOver::Handler m_handler = [this](const std::string& line) {
    m_handled.push_back(line);
  };
};

// Each line wakes the window once; the reader goes on only when the woken
// thread has handled it, and a wake-up with nothing waiting does nothing.
TEST_F(LineHandOverTest, EachLineWakesOnceAndIsHandledBeforeTheReaderGoesOn) {
  EXPECT_FALSE(m_lines.HandleWaiting(m_handler));
  std::future<bool> first = std::async(std::launch::async, [&] { return m_lines.HandOver("a"); });
  ASSERT_TRUE(WaitForWakes(1));
  EXPECT_EQ(std::future_status::timeout, first.wait_for(50ms));
  EXPECT_TRUE(m_lines.HandleWaiting(m_handler));
  EXPECT_TRUE(first.get());

  std::future<bool> second = std::async(std::launch::async, [&] { return m_lines.HandOver("b"); });
  ASSERT_TRUE(WaitForWakes(2));
  EXPECT_TRUE(m_lines.HandleWaiting(m_handler));
  EXPECT_FALSE(m_lines.HandleWaiting(m_handler));
  EXPECT_TRUE(second.get());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), m_handled);
  EXPECT_EQ(2, Wakes());
}

// Closing lets a waiting reader go at once with false, its line unhandled;
// afterwards no hand-over wakes anybody.
TEST_F(LineHandOverTest, ClosingReleasesAWaitingReaderAndWakesNoMore) {
  std::future<bool> waiting = std::async(std::launch::async, [&] { return m_lines.HandOver("a"); });
  ASSERT_TRUE(WaitForWakes(1));
  m_lines.Close();
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(5s));
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(m_lines.HandleWaiting(m_handler));
  EXPECT_FALSE(m_lines.HandOver("late"));
  EXPECT_TRUE(m_handled.empty());
  EXPECT_EQ(1, Wakes());
  EXPECT_TRUE(m_lines.Closed());
}

// With a queue, the reader goes on at once while there is room and waits
// only while the queue is full; a line longer than the whole queue still
// passes an empty one. After Interrupt the waiting lines can still be
// taken; Close releases a waiting reader.
TEST(LineHandOverQueueTest, TheReaderWaitsOnlyWhileTheQueueIsFull) {
  CLineHandOver lines({}, 2 * (kHandOverLineOverheadBytes + 1));
  EXPECT_TRUE(lines.HandOver("a"));
  EXPECT_TRUE(lines.HandOver("b"));
  std::future<bool> third = std::async(std::launch::async, [&] { return lines.HandOver("c"); });
  EXPECT_EQ(std::future_status::timeout, third.wait_for(50ms));
  EXPECT_EQ("a", lines.Take(1000).value_or(""));
  lines.Done();
  ASSERT_EQ(std::future_status::ready, third.wait_for(5s));
  EXPECT_TRUE(third.get());
  EXPECT_EQ(2u, lines.Waiting());

  lines.Interrupt();
  EXPECT_FALSE(lines.Take(10));
  EXPECT_EQ("b", lines.TakeWaiting().value_or(""));
  lines.Done();
  EXPECT_EQ("c", lines.TakeWaiting().value_or(""));
  lines.Done();
  EXPECT_FALSE(lines.TakeWaiting());
  EXPECT_TRUE(lines.Empty());

  const std::string huge(4 * kHandOverLineOverheadBytes, 'x');
  EXPECT_TRUE(lines.HandOver(huge));
  std::future<bool> blocked = std::async(std::launch::async, [&] { return lines.HandOver("d"); });
  EXPECT_EQ(std::future_status::timeout, blocked.wait_for(50ms));
  lines.Close();
  ASSERT_EQ(std::future_status::ready, blocked.wait_for(5s));
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(lines.TakeWaiting());
}

}  // namespace
