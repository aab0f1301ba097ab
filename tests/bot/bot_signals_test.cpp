// besedka-bot as a program against a server that accepts the login and
// never answers it: a stop signal ends the login, and the chat log is
// written whatever ends the bot.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "tests/bot/bot_folder.h"
#include "tests/bot/child_process.h"
#include "tests/faults/raw_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kBinDir = std::string(BESEDKA_BINARY_DIR) + "/bin/";
const std::string kLoaded = "[База знаний  загружена (название: TestKb, размер: 1)]";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BotSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = FreshTestFolder("besedka_botsig");
    WriteBotFiles(m_dir);
    ASSERT_TRUE(m_server.Start());
  }

  void TearDown() override {
    m_server.Stop();
    fs::remove_all(m_dir);
  }

  // Starts the bot and waits until its login request has reached the server.
  void StartBot(CChildProcess& bot, const fs::path& log) {
    const int before = Logins();
    ASSERT_TRUE(bot.Start({kBinDir + "besedka-bot", "--host", m_server.Host(), "--login", "bot",
                           "--channel", "Общий", "--password-file", (m_dir / "pw").string(),
                           "--kb", (m_dir / "kb.zn").string(), "--log", log.string()}));
    std::unique_lock<std::mutex> lock(m_mutex);
    ASSERT_TRUE(m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_logins > before; }))
        << bot.ErrText();
  }

  int Logins() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logins;
  }

  fs::path m_dir;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_logins = 0;  // Guarded by m_mutex.
  // Holds each login unanswered until the bot closes its connection.
  RawServer m_server{[this](int fd, const std::string&) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_logins;
    }
    m_cv.notify_all();
    pollfd closed{fd, POLLIN, 0};
    while (::poll(&closed, 1, 100) == 0) {
    }
  }};
};

TEST_F(BotSignalsTest, AStopSignalDuringTheLoginEndsTheBotWithTheLogWritten) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const fs::path log = m_dir / ("ChatLog" + std::to_string(signal) + ".txt");
    CChildProcess bot;
    StartBot(bot, log);
    const Clock::time_point signalled = Clock::now();
    bot.Signal(signal);
    EXPECT_EQ(0, bot.Wait(5000)) << bot.ErrText();
    // Without the signal reaching the login, the bot would wait for the
    // server's answer for as long as the server holds it.
    EXPECT_LT(bot.ExitTime() - signalled, std::chrono::seconds(3));
    EXPECT_EQ(std::vector<std::string>{kLoaded}, bot.OutLines());
    EXPECT_EQ("", bot.ErrText());
    EXPECT_EQ(Win(kLoaded) + "\r\n", ReadFile(log));
  }
}

TEST_F(BotSignalsTest, AChatLogThatCannotBeWrittenGivesStatusThree) {
  const fs::path log = m_dir / "missing" / "ChatLog.txt";
  CChildProcess bot;
  StartBot(bot, log);
  bot.Signal(SIGTERM);
  EXPECT_EQ(3, bot.Wait(5000));
  EXPECT_EQ("besedka-bot: Не удалось записать журнал чата в файл " + log.string() + "\n",
            bot.ErrText());
}

}  // namespace
