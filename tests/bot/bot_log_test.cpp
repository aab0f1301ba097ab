// besedka-bot's chat log as it goes (CChatLog) and its output queue
// (COutputQueue), in-process with the clock and the writer under the
// test's hand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/bot/bot_folder.h"
#include "tools/bot/chat_log.h"
#include "tools/bot/output_queue.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChatLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = FreshTestFolder("besedka_chatlog");
  }
  void TearDown() override { fs::remove_all(m_dir); }

  CChatLog::Now Clock() {
    return [this] { return m_now; };
  }

  fs::path m_dir;
  CChatLog::Clock::time_point m_now{};
  int m_failures = 0;
};

// Each row is in the file as soon as it is appended, with CR LF; a log moved
// away (rotated) or removed goes on in a new file once the check interval
// has passed, and the moved file keeps what came before.
TEST_F(ChatLogTest, RowsGoOutAtOnceAndAMovedLogGoesOnInANewFile) {
  const fs::path path = m_dir / "ChatLog.txt";
  std::ofstream(path, std::ios::binary) << "old\r\n";
  CChatLog log(path.string(), [this] { ++m_failures; }, Clock());
  ASSERT_TRUE(log.Append("a"));
  EXPECT_EQ("old\r\na\r\n", ReadFile(path));

  fs::rename(path, m_dir / "ChatLog.txt.1");
  ASSERT_TRUE(log.Append("b"));  // within the interval: still the old file
  m_now += kChatLogCheckInterval;
  ASSERT_TRUE(log.Append("c"));
  EXPECT_EQ("old\r\na\r\nb\r\n", ReadFile(m_dir / "ChatLog.txt.1"));
  EXPECT_EQ("c\r\n", ReadFile(path));

#ifndef _WIN32
  // A removed log. (Windows keeps the name of a file removed while a handle
  // is open unless it removes with POSIX semantics, as current Windows does
  // and wine does not; the bot then sees a delete pending. Checked here.)
  fs::remove(path);
  m_now += kChatLogCheckInterval;
  log.Tick();  // the loop's tick notices it too
  ASSERT_TRUE(log.Append("d"));
  EXPECT_EQ("d\r\n", ReadFile(path));
#endif
  EXPECT_TRUE(log.Close());
  EXPECT_EQ(0, m_failures);
}

// A log that cannot be written is reported once while it stays so, and
// again once it has been written and fails anew (here: moved away, and a
// folder put in its place); Close then says it failed.
TEST_F(ChatLogTest, AnUnwritableLogIsReportedOncePerLapse) {
  const fs::path folder = m_dir / "missing";
  const fs::path path = folder / "ChatLog.txt";
  CChatLog log(path.string(), [this] { ++m_failures; }, Clock());
  EXPECT_FALSE(log.Append("a"));
  EXPECT_FALSE(log.Append("b"));
  EXPECT_EQ(1, m_failures);
  fs::create_directories(folder);
  EXPECT_TRUE(log.Append("c"));
  fs::rename(path, folder / "ChatLog.txt.1");
  fs::create_directories(path);
  m_now += kChatLogCheckInterval;
  EXPECT_FALSE(log.Append("d"));
  EXPECT_FALSE(log.Append("e"));
  EXPECT_EQ(2, m_failures);
  EXPECT_EQ("c\r\n", ReadFile(folder / "ChatLog.txt.1"));
  EXPECT_FALSE(log.Close());
  EXPECT_TRUE(log.Failed());
}

// The null device as the log (a user who wants none): every row goes, the
// syncs and the rotation checks find nothing wrong, and closing succeeds.
TEST_F(ChatLogTest, TheNullDeviceTakesEveryRowWithoutAFailure) {
#ifdef _WIN32
  const char* nullDevice = "nul";
#else
  const char* nullDevice = "/dev/null";
#endif
  CChatLog log(nullDevice, [this] { ++m_failures; }, Clock());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(log.Append("row"));
    m_now += kChatLogSyncInterval + kChatLogCheckInterval;
  }
  EXPECT_TRUE(log.Close());
  EXPECT_EQ(0, m_failures);
}

// A writer that blocks until the test lets it go, recording what it wrote.
class CHeldWriter {
 public:
  std::function<void(const std::string&)> Write() {
    return [this](const std::string& text) {
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_calls;
      m_cv.notify_all();
      m_cv.wait(lock, [&] { return m_released; });
      m_written += text;
    };
  }
  bool AwaitCall() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, 5s, [&] { return m_calls > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }
  std::string Written() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_calls = 0;           // Guarded by m_mutex.
  bool m_released = false;   // Guarded by m_mutex.
  std::string m_written;     // Guarded by m_mutex.
};

// While the output is stuck, Push never waits; lines beyond the queue's
// bound are counted, and once output flows the count stands where they
// would have been. Finish waits a bounded time for a writer that never
// returns.
TEST(OutputQueueTest, LinesBeyondTheBoundAreCountedAndTheCountShownWhenOutputFlows) {
  CHeldWriter writer;
  auto queue = std::make_unique<COutputQueue>(writer.Write());
  queue->Push("first\n");
  ASSERT_TRUE(writer.AwaitCall());  // stuck in writing "first"
  const std::string line(1000, 'x');
  const std::size_t fit = kMaxQueuedOutputBytes / (kQueuedLineOverheadBytes + line.size() + 1);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < fit + 100; ++i) queue->Push(line + "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(100u, queue->Dropped());
  EXPECT_FALSE(queue->Finish(100ms));

  writer.Release();
  EXPECT_TRUE(queue->Finish(5s));
  std::string want = "first\n";
  for (std::size_t i = 0; i < fit; ++i) want += line + "\n";
  want += DroppedOutputLine(100);
  EXPECT_EQ(want, writer.Written());
}

TEST(OutputQueueTest, TheCountComesBeforeTheNextLineThatFits) {
  CHeldWriter writer;
  COutputQueue queue(writer.Write());
  queue.Push("a\n");
  ASSERT_TRUE(writer.AwaitCall());
  const std::string big(kMaxQueuedOutputBytes - kQueuedLineOverheadBytes, 'x');
  queue.Push(big);    // fills the queue
  queue.Push("b\n");  // dropped
  writer.Release();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (writer.Written().size() < 2 + big.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  queue.Push("c\n");
  EXPECT_TRUE(queue.Finish(5s));
  EXPECT_EQ("a\n" + big + DroppedOutputLine(1) + "c\n", writer.Written());
}

}  // namespace
