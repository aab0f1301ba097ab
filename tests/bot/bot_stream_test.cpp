// besedka-bot as a program against a fake chat server on loopback that
// streams as many lines as a test asks for: memory over a long fast stream,
// the chat log as it goes (and after SIGKILL), two bots on one log, control
// bytes in lines, and a standard output that nobody reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "tests/bot/bot_folder.h"
#include "tests/bot/child_process.h"
#include "tests/bot/fake_chat.h"
#include "tests/support/process_memory.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kBinDir = std::string(BESEDKA_BINARY_DIR) + "/bin/";
const std::string kLoaded = "[База знаний  загружена (название: TestKb, размер: 1)]";
const std::string kEntry = "[Вход на канал Общий]";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows of a chat log: the bytes between line ends (CR LF); a last row
// without one is returned too.
std::vector<std::string> LogRows(const std::string& log) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
    rows.push_back(log.substr(start, end - start));
  if (start < log.size()) rows.push_back(log.substr(start));
  return rows;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::size_t EnvCount(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  const long long n = value != nullptr ? std::atoll(value) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : fallback;
}

// A remark nobody answers (the knowledge base knows only "привет"), numbered.
std::string Chatter(std::size_t i) { return Win("просто болтаю, строка ") + std::to_string(i); }
std::string ChatterNick(std::size_t i) { return "user" + std::to_string(i % 7); }
CFakeChat::Make ChatterMessages() {
  return [](std::size_t i) { return Message("(12:34:56)", ChatterNick(i), Chatter(i)); };
}

class BotStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = FreshTestFolder("besedka_botstream");
    WriteBotFiles(m_dir);
    ASSERT_TRUE(m_chat.Start());
  }

  void TearDown() override {
    m_chat.Stop();
    fs::remove_all(m_dir);
  }

  // Starts a bot on m_log and waits until its stream is open.
  void StartBot(CChildProcess& bot, CChildProcess::Out out, const std::string& login = "bot") {
    const int streams = m_chat.Streams();
    ASSERT_TRUE(bot.Start({kBinDir + "besedka-bot", "--host", m_chat.Host(), "--login", login,
                           "--channel", "Общий", "--password-file", (m_dir / "pw").string(),
                           "--kb", (m_dir / "kb.zn").string(), "--log", m_log.string()},
                          out));
    ASSERT_TRUE(m_chat.WaitStreams(streams + 1)) << bot.ErrText();
  }

  // The log's rows once it holds at least n.
  std::vector<std::string> AwaitLogRows(std::size_t n, int timeoutMs = 20000) {
    std::vector<std::string> rows;
    WaitUntil([&] { return (rows = LogRows(ReadFile(m_log))).size() >= n; }, timeoutMs);
    return rows;
  }

  fs::path m_dir;
  fs::path m_log = fs::temp_directory_path() / "unused";
  CFakeChat m_chat{Win("Общий")};

  void SetUpLog() { m_log = m_dir / "ChatLog.txt"; }
};

// Nothing is kept per line: after a long fast stream the bot's memory is
// where it was once warm. BESEDKA_FAST_STREAM_LINES sets the length
// (soak.sh --fast-stream runs a million).
TEST_F(BotStreamTest, ALongFastStreamKeepsMemoryFlat) {
  SetUpLog();
  const std::size_t lines = EnvCount("BESEDKA_FAST_STREAM_LINES", 20000);
  const std::size_t rate = EnvCount("BESEDKA_FAST_STREAM_RATE", 1000);
  m_chat.SetRate(rate);
  CChildProcess bot;
  StartBot(bot, CChildProcess::Out::kCount);
  m_chat.PostMany(lines, ChatterMessages());
  // Rows before the stream's: the loaded line and the entry line.
  const std::size_t warmAt = 2 + lines / 10;
  const int timeoutMs = static_cast<int>(60000 + lines * 3000 / rate);
  ASSERT_TRUE(WaitUntil([&] { return bot.OutCount() >= warmAt; }, timeoutMs)) << bot.ErrText();
  const long warm = RssKib(bot.Pid());
  ASSERT_TRUE(WaitUntil([&] { return bot.OutCount() >= 2 + lines; }, timeoutMs))
      << bot.OutCount() << " " << bot.ErrText();
  const long end = RssKib(bot.Pid());
  EXPECT_EQ(WinToUtf8(CFakeChat::LineOf(ChatterNick(lines - 1), Chatter(lines - 1))), bot.LastOut());
  std::printf("fast stream: %zu lines, RSS warm %ld KiB, end %ld KiB\n", lines, warm, end);
  ::testing::Test::RecordProperty("rss_growth_kib", std::to_string(end - warm));
#if !BESEDKA_SANITIZED
  EXPECT_LE(end - warm, 1024);
#endif
  bot.Signal(SIGTERM);
  EXPECT_EQ(0, bot.Wait()) << bot.ErrText();
  const std::vector<std::string> rows = LogRows(ReadFile(m_log));
  ASSERT_EQ(lines + 2, rows.size());
  EXPECT_EQ(Win(kLoaded), rows[0]);
  EXPECT_EQ(CFakeChat::LineOf(ChatterNick(lines - 1), Chatter(lines - 1)), rows.back());
}

// Each line is in the chat log as soon as it has been shown, with the bytes
// the window would append at close; a kill loses none of them.
TEST_F(BotStreamTest, TheLogHoldsEveryShownLineWhileRunningAndAfterSigkill) {
  SetUpLog();
  std::ofstream(m_log, std::ios::binary) << "old\r\n";
  CChildProcess bot;
  StartBot(bot, CChildProcess::Out::kLines);
  const std::size_t lines = 2000;
  m_chat.PostMany(lines, ChatterMessages());
  const std::string last = WinToUtf8(CFakeChat::LineOf(ChatterNick(lines - 1), Chatter(lines - 1)));
  ASSERT_FALSE(bot.WaitOut(last).empty()) << bot.ErrText();
  std::string shown = "old\r\n";
  for (const std::string& line : bot.OutLines()) shown += Win(line) + "\r\n";
  ASSERT_EQ(lines + 2, bot.OutLines().size());
  EXPECT_EQ(shown, ReadFile(m_log));
  bot.Signal(SIGKILL);
  bot.Wait();
  EXPECT_EQ(shown, ReadFile(m_log));
}

// Two bots given one chat log: every row of it is a whole row of one of
// them, and none is lost.
TEST_F(BotStreamTest, TwoBotsOnOneLogWriteWholeLinesOnly) {
  SetUpLog();
  CChildProcess first;
  CChildProcess second;
  StartBot(first, CChildProcess::Out::kCount, "bot1");
  StartBot(second, CChildProcess::Out::kCount, "bot2");
  const std::size_t lines = 5000;
  m_chat.PostMany(lines, ChatterMessages());
  ASSERT_TRUE(WaitUntil(
      [&] { return first.OutCount() >= lines + 2 && second.OutCount() >= lines + 2; }, 60000))
      << first.OutCount() << " " << second.OutCount();
  m_chat.EndStreams();
  EXPECT_EQ(0, first.Wait());
  EXPECT_EQ(0, second.Wait());

  std::map<std::string, int> want{
      {Win(kLoaded), 2}, {Win(kEntry), 2}, {Win("[Соединение разорвано!]"), 2}};
  for (std::size_t i = 0; i < lines; ++i) want[CFakeChat::LineOf(ChatterNick(i), Chatter(i))] = 2;
  std::map<std::string, int> got;
  const std::string log = ReadFile(m_log);
  for (const std::string& row : LogRows(log)) ++got[row];
  EXPECT_EQ(want.size(), got.size());
  EXPECT_TRUE(want == got);
  EXPECT_EQ("\r\n", log.substr(log.size() - 2));
}

// Control bytes of a line are shown and logged as "?": nothing reaches the
// terminal raw, and a CR or LF in a remark never starts a row of the log.
TEST_F(BotStreamTest, ControlBytesAreShownAndLoggedAsQuestionMarks) {
  SetUpLog();
  static const struct {
    const char* text;
    const char* shown;
  } kCases[] = {
      {"a\x01" "b", "a?b"},           {"bell\x07", "bell?"},
      {"back\x08space", "back?space"}, {"tab\tbed", "tab?bed"},
      {"two\nlines", "two?lines"},  {"\r(12:34:56) [Admin] forged", "?(12:34:56) [Admin] forged"},
      {"\x1b[31mred\x1b[0m", "?[31mred?[0m"}, {"del\x7f", "del?"},
      {"\x1f\x1e", "??"},           {"plain", "plain"},
  };
  CChildProcess bot;
  StartBot(bot, CChildProcess::Out::kLines);
  for (const auto& c : kCases) m_chat.Post("Vasya", c.text);
  std::string nul = "nul";
  nul.push_back('\0');
  nul += "byte";
  m_chat.Post("Vasya", nul);
  ASSERT_FALSE(bot.WaitOut("nul?byte").empty()) << bot.ErrText();
  bot.Signal(SIGTERM);
  EXPECT_EQ(0, bot.Wait());

  std::vector<std::string> want{kLoaded, kEntry};
  for (const auto& c : kCases) want.push_back(CFakeChat::LineOf("Vasya", c.shown));
  want.push_back(CFakeChat::LineOf("Vasya", "nul?byte"));
  std::string log;
  for (const std::string& line : want) log += Win(line) + "\r\n";
  EXPECT_EQ(want, bot.OutLines());
  EXPECT_EQ(log, ReadFile(m_log));
}

// Standard output that nobody reads (a full pipe) holds up neither the
// answers nor the stream: the bot answers, logs every line, stays in the
// channel and ends promptly when stopped.
TEST_F(BotStreamTest, AStalledOutputNeitherStopsTheAnswersNorTheStream) {
  SetUpLog();
  // Long lines, so at half the usual rate: the same bytes a second.
  m_chat.SetRate(500);
  CChildProcess bot;
  StartBot(bot, CChildProcess::Out::kStalled);
  // Far more than the pipe and the bot's output queue hold (1.2 MB).
  const std::size_t lines = 4000;
  const std::string padding(250, 'x');
  m_chat.PostMany(lines, [&](std::size_t i) { return Message("(12:34:56)", ChatterNick(i), Chatter(i) + padding); });
  m_chat.Post("Vasya", Win("привет"));
  ASSERT_TRUE(m_chat.WaitSays(1, 30000)) << bot.ErrText();
  const std::vector<std::string> rows = AwaitLogRows(lines + 3);
  ASSERT_EQ(lines + 3, rows.size());
  EXPECT_EQ(CFakeChat::LineOf("Vasya", Win("привет")), rows[lines + 2]);
  const Clock::time_point signalled = Clock::now();
  bot.Signal(SIGTERM);
  EXPECT_EQ(0, bot.Wait(15000)) << bot.ErrText();
  // The close wait and the bounded wait for the output.
  EXPECT_LT(bot.ExitTime() - signalled, std::chrono::seconds(8));
  const std::vector<std::string> logged = LogRows(ReadFile(m_log));
  // Only the bot's own reply came after; the stream never broke.
  for (std::size_t i = lines + 3; i < logged.size(); ++i)
    EXPECT_NE(std::string::npos, logged[i].find("[bot] Vasya: ")) << logged[i];
}

// Reloads asked for a hundred times a second, of a base of a few MB, while
// the stream flows: the stream keeps being read and every line is shown,
// and the base is loaded about once a second, not once per signal.
TEST_F(BotStreamTest, AFloodOfReloadsNeitherStopsTheStreamNorLosesALine) {
  SetUpLog();
  std::string plain = std::string("\x0BTestKb");
  for (int i = 0; i < 200000; ++i)
    plain += "\x01" "word" + std::to_string(i) + "\x0A" "answer number " + std::to_string(i);
  std::ofstream(m_dir / "kb.zn", std::ios::binary) << Scramble(plain);
  CChildProcess bot;
  StartBot(bot, CChildProcess::Out::kLines);
  const std::size_t lines = 3000;
  m_chat.PostMany(lines, ChatterMessages());
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < end) {
    bot.Signal(SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string last = WinToUtf8(CFakeChat::LineOf(ChatterNick(lines - 1), Chatter(lines - 1)));
  ASSERT_FALSE(bot.WaitOut(last, 30000).empty()) << bot.ErrText();
  bot.Signal(SIGTERM);
  EXPECT_EQ(0, bot.Wait());
  const std::vector<std::string> out = bot.OutLines();
  EXPECT_EQ(0, std::count(out.begin(), out.end(), "[Соединение разорвано!]"));
  const auto loaded = std::count_if(out.begin(), out.end(), [](const std::string& line) {
    return line.find("[База знаний  загружена") == 0;
  });
  // The first load and one a second at most for the signals.
  EXPECT_LE(loaded, 1 + 3 + 1);
  EXPECT_GE(loaded, 2);
  EXPECT_EQ(lines + 1 + loaded, out.size());
}

}  // namespace
