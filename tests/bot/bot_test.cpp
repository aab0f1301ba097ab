// besedka-bot against besedka-chatd on loopback, with a second participant
// speaking plain HTTP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "server/chat_login.h"
#include "server/curl_http_get.h"
#include "server/koi8.h"
#include "server/requests.h"
#include "server/stream_reader.h"
#include "tests/bot/bot_folder.h"
#include "tests/bot/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs besedka-bot and besedka-chatd as child processes and checks the bot from two sides: its own
// output, and the channel page as a CParticipant in the test receives it. SetUp starts a new
// server for each test and learns its port from the server's error output. A participant has to
// log in before it joins, because the stream and the remarks need the ticket. The tests wait for
// text to appear before they take the next step. The bot's output is compared as UTF-8, while the
// page and the chat log hold Windows-1251, hence the calls to Win.
const std::string kBinDir = std::string(BESEDKA_BINARY_DIR) + "/bin/";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The cast cuts off fractions, so 2999.9 ms counts as 2999 and fails a lower bound of 3000.
long long MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A chat participant that is not the bot: it logs in, reads its stream
// page as raw text and says remarks, all as plain GETs.
class CParticipant {
 public:
  CParticipant(std::string host, std::string nick) : m_host(std::move(host)), m_nick(std::move(nick)) {}
  // The reader thread may be blocked in WaitAvailable, so the stream is aborted first to let the
  // join finish. Without the join, destroying a running std::thread would terminate the test
  // program, and the thread would use members already gone.
  ~CParticipant() {
    if (m_stream) m_stream->Abort();
    if (m_thread.joinable()) m_thread.join();
  }

  // Keeps the ticket that Join and Say put into their URLs, so it has to come first.
  bool Login(const std::string& password) {
    ChatLogin login(m_host, CurlHttpFactory());
    const LoginResult result = login.RequestChannelList(m_nick, password);
    m_ticket = result.ticket;
    return result.ok;
  }

  // Meant to be called once per participant: assigning to m_thread while it is still joinable
  // would terminate the program. The channel name is expected in Windows-1251, and Say reuses it.
  bool Join(const std::string& channel) {
    m_channel = channel;
    m_stream = NewCurlHttpGet();
    if (!m_stream->Open(ComposeStreamUrl(m_host, m_nick, m_ticket, channel))) return false;
    m_thread = std::thread([this] {
      // A count of 0 ends the loop, whether the server closed the stream or the destructor aborted
      // it.
      while (const std::size_t n = m_stream->WaitAvailable()) {
        std::string piece = m_stream->Read(n);
        // KOI8 has one byte per character, so a piece can be converted alone wherever the stream
        // was cut. This is done before taking the lock, as the piece is still local.
        KoiToWin(piece);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_page += piece;
        m_cv.notify_all();
      }
      m_stream->Close();
    });
    return true;
  }

  // The remark is passed in Windows-1251 and takes the next request number, starting from 1. The
  // callback given a duration returns at once, so a pause requested through it costs the test no
  // time.
  void Say(const std::string& remark) {
    auto http = NewCurlHttpGet();
    RequestThread(ComposeSayUrl(m_host, m_nick, m_ticket, m_channel, m_reqNum++, remark), 0, *http,
                  [](std::chrono::milliseconds) {});
  }

  // Waits until the page holds win; false after timeoutMs.
  bool WaitFor(const std::string& win, int timeoutMs = 15000) {
    // The page is only ever added to, so text that came before this call is found at once. A test
    // that needs a fresh event has to look for text that has not occurred yet.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_page.find(win) != std::string::npos; });
  }

 private:
  const std::string m_host;
  const std::string m_nick;
  std::string m_ticket;
  std::string m_channel;
  std::uint32_t m_reqNum = 1;
  std::unique_ptr<HttpGet> m_stream;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::string m_page;  // Guarded by m_mutex.
};

class BotTest : public ::testing::Test {
 protected:
  // libcurl's global set-up belongs before the first transfer and before other threads run, so it
  // is done once for the whole suite.
  static void SetUpTestSuite() { CurlGlobalInit(); }

  void SetUp() override {
    m_dir = FreshTestFolder("besedka_bot");
    WriteBotFiles(m_dir);
    // Port 0 lets the system pick a free port, so parallel runs don't collide.
    ASSERT_TRUE(m_chatd.Start({kBinDir + "besedka-chatd", "--listen", "127.0.0.1:0"}));
    const std::string serving = m_chatd.WaitErr("serving http://127.0.0.1:");
    ASSERT_FALSE(serving.empty()) << m_chatd.ErrText();
    const std::size_t colon = serving.rfind(':');
    m_host = "127.0.0.1:" + std::to_string(std::stoi(serving.substr(colon + 1)));
  }

  void TearDown() override {
    m_chatd.Signal(SIGTERM);
    // The server has to be gone before its folder is removed and the next test starts another.
    m_chatd.Wait();
    fs::remove_all(m_dir);
  }

  // Leaves out --kb, so a test that adds none gets the bundled knowledge base. The channel is
  // given in UTF-8, as on a command line.
  std::vector<std::string> BotArgs(const std::string& login, const std::string& channel) {
    return {kBinDir + "besedka-bot", "--host", m_host, "--login", login,
            "--channel", channel, "--password-file", (m_dir / "pw").string(),
            "--log", (m_dir / "ChatLog.txt").string()};
  }

  fs::path m_dir;
  std::string m_host;
  CChildProcess m_chatd;
};

TEST_F(BotTest, AnswersInTheChannelAndLeavesOnSigterm) {
  CParticipant vasya(m_host, "Vasya");
  ASSERT_TRUE(vasya.Login("x"));
  // Vasya joins before the bot starts, so that the bot's entry is sure to show up on this page.
  ASSERT_TRUE(vasya.Join(Win("Общий")));

  std::vector<std::string> args = BotArgs("bot", "Общий");
  args.insert(args.end(), {"--kb", (m_dir / "kb.zn").string()});
  CChildProcess bot;
  ASSERT_TRUE(bot.Start(args));
  ASSERT_FALSE(bot.WaitOut("[Вход на канал Общий]").empty()) << bot.ErrText();
  ASSERT_TRUE(vasya.WaitFor(Win("bot входит на канал."))) << bot.ErrText();

  vasya.Say(Win("привет"));
  const Clock::time_point said = Clock::now();
  ASSERT_FALSE(bot.WaitOut("[Vasya] привет").empty());
  // "Vasya: Ку!" has 10 characters, and 10 times 300 ms gives the 3000 ms checked below.
  ASSERT_TRUE(vasya.WaitFor(Win("Vasya: Ку!")));
  // The reply goes out 300 ms per character after it was made.
  EXPECT_GE(MsBetween(said, Clock::now()), 3000);
  Clock::time_point echoed;
  ASSERT_FALSE(bot.WaitOut("[bot] Vasya: Ку!", 10000, &echoed).empty());

  const Clock::time_point signalled = Clock::now();
  bot.Signal(SIGTERM);
  ASSERT_TRUE(vasya.WaitFor(Win("bot покидает канал.")));
  // Taken only after the farewell has reached Vasya's page, which is later than the signal, so the
  // bound measured from here is the looser one.
  const Clock::time_point left = Clock::now();
  EXPECT_EQ(0, bot.Wait()) << bot.ErrText();
  // It left the channel and then waited before it ended.
  EXPECT_GE(MsBetween(signalled, bot.ExitTime()), 2000);
  EXPECT_GE(MsBetween(left, bot.ExitTime()), 1000);

  const std::vector<std::string> lines = bot.OutLines();
  // The loaded line, the entry, Vasya's remark and the bot's own reply. The notices of the bot
  // entering and leaving are not among them.
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("[База знаний  загружена (название: TestKb, размер: 1)]", lines[0]);
  EXPECT_EQ("[Вход на канал Общий]", lines[1]);
  std::string log;
  for (const std::string& line : lines) log += Win(line) + "\r\n";
  EXPECT_EQ(log, ReadFile(m_dir / "ChatLog.txt"));
}

TEST_F(BotTest, EndOfTheStreamEndsTheBot) {
  CParticipant vasya(m_host, "Vasya");
  ASSERT_TRUE(vasya.Login("x"));
  ASSERT_TRUE(vasya.Join(Win("Общий")));
  std::vector<std::string> args = BotArgs("bot", "Общий");
  // A knowledge base that cannot be loaded doesn't stop the bot: it reports the failure and still
  // enters the channel.
  args.insert(args.end(), {"--kb", (m_dir / "none.zn").string(), "--answer-all", "off"});
  CChildProcess bot;
  ASSERT_TRUE(bot.Start(args));
  ASSERT_FALSE(bot.WaitOut("[Вход на канал Общий]").empty()) << bot.ErrText();
  ASSERT_TRUE(vasya.WaitFor(Win("bot входит на канал."))) << bot.ErrText();
  // The server closes every stream when it stops.
  m_chatd.Signal(SIGTERM);
  EXPECT_EQ(0, bot.Wait()) << bot.ErrText();
  const std::vector<std::string> lines = bot.OutLines();
  // At least the failure, the entry and the broken connection; what else comes between is left
  // open, so the last line is checked through back().
  ASSERT_LE(3u, lines.size());
  EXPECT_EQ("[Не удалось загрузить базу знаний: " + (m_dir / "none.zn").string() + "]", lines[0]);
  EXPECT_EQ("[Соединение разорвано!]", lines.back());
  std::string log;
  for (const std::string& line : lines) log += Win(line) + "\r\n";
  EXPECT_EQ(log, ReadFile(m_dir / "ChatLog.txt"));
}

TEST_F(BotTest, FailedLoginOrChannelExitsWithTheReason) {
  CParticipant owner(m_host, "Vasya");
  // This login claims the nick with the password "x", so the bot's attempt as Vasya with the
  // password from its file is refused.
  ASSERT_TRUE(owner.Login("x"));
  static const struct {
    const char* login;
    const char* channel;
    const char* error;
  } kCases[] = {
      {"Vasya", "Общий", "Ошибка! Неправильный логин или пароль."},
      {"bot", "Нет такого", "Ошибка! Канала Нет такого нет в списке каналов сервера: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.login);
    CChildProcess bot;
    ASSERT_TRUE(bot.Start(BotArgs(c.login, c.channel)));
    EXPECT_EQ(1, bot.Wait());
    // Searched for and not compared whole, because the channel error goes on with the server's
    // list.
    EXPECT_NE(std::string::npos, bot.ErrText().find(c.error)) << bot.ErrText();
    // The bundled knowledge base was loaded, nothing joined, and the line
    // shown went to the chat log.
    const std::vector<std::string> lines = bot.OutLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].find("[База знаний  загружена (название: Вертун, размер: "));
    EXPECT_EQ(Win(lines[0]) + "\r\n", ReadFile(m_dir / "ChatLog.txt"));
    // The bot appends to an existing log, so the next case would otherwise find this case's line
    // in front of its own.
    fs::remove(m_dir / "ChatLog.txt");
  }
}

// A password file as Windows editors save it logs in as the same password
// in UTF-8 does: with a byte-order mark, or in Windows-1251.
TEST_F(BotTest, PasswordFileWithAByteOrderMarkOrInWindows1251) {
  CParticipant owner(m_host, "Vasya");
  ASSERT_TRUE(owner.Login(Win("пароль")));  // the first login sets it
  // Both forms also end in CR LF, which must not become part of the password.
  for (const std::string& file : {std::string("\xEF\xBB\xBFпароль\r\n"), Win("пароль\r\n")}) {
    SCOPED_TRACE(file);
    WriteFile(m_dir / "pw", file);
    CChildProcess bot;
    ASSERT_TRUE(bot.Start(BotArgs("Vasya", "Общий")));
    EXPECT_FALSE(bot.WaitOut("[Вход на канал Общий]").empty()) << bot.ErrText();
    bot.Signal(SIGTERM);
    EXPECT_EQ(0, bot.Wait()) << bot.ErrText();
  }
}

// SIGUSR1 loads the knowledge base again without leaving the channel; a
// file that is missing or no sound knowledge base shows the window's
// failure line and its reason, and the old base stays.
TEST_F(BotTest, SigusrReloadsTheKnowledgeBaseInTheChannel) {
  CParticipant vasya(m_host, "Vasya");
  ASSERT_TRUE(vasya.Login("x"));
  ASSERT_TRUE(vasya.Join(Win("Общий")));
  const fs::path kb = m_dir / "kb.zn";
  std::vector<std::string> args = BotArgs("bot", "Общий");
  args.insert(args.end(), {"--kb", kb.string()});
  CChildProcess bot;
  ASSERT_TRUE(bot.Start(args));
  ASSERT_FALSE(bot.WaitOut("[Вход на канал Общий]").empty()) << bot.ErrText();
  ASSERT_TRUE(vasya.WaitFor(Win("bot входит на канал."))) << bot.ErrText();

  // In the plain form 0x0B precedes the name, 0x01 the key of a record and 0x0A its answer. One
  // record gives the size 1 expected below.
  WriteFile(kb, Scramble(std::string("\x0BNewKb\x01") + Win("привет") + std::string("\x0A") +
                         Win("Йо")));
  bot.Signal(SIGUSR1);
  ASSERT_FALSE(bot.WaitOut("[База знаний  загружена (название: NewKb, размер: 1)]").empty());
  vasya.Say(Win("привет"));
  ASSERT_TRUE(vasya.WaitFor(Win("Vasya: Йо")));

  // Three keys joined by "|" still make one record, so this base also reports size 1. It is cut up
  // for the refused cases and stored whole at the end.
  const std::string sound = std::string("\x0BOther\x01") + Win("пока|прощай|до свидания") +
                            std::string("\x0A") + Win("Пока");
  std::string random(4096, '\0');
  // A fixed seed gives the same bytes on every run. The top byte of the state is used because the
  // low bits of such a generator repeat quickly; with 32-bit wrap-around the first state is
  // 1873839200 and the first byte 111.
  unsigned state = 99;
  for (char& c : random) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  // The half file keeps 17 of 35 bytes: 7 for the header and the record mark, then 10 of the keys,
  // so the 0x0A before the answer is missing. The case without a header starts right at the 0x01.
  static const struct {
    const char* name;
    bool remove;
    std::string stored;
    const char* reason;
  } kRefused[] = {
      {"missing", true, "", "файла нет"},
      {"empty", false, "", "файл пуст"},
      {"random bytes", false, random, "это не база знаний: управляющий байт "},
      {"half a file", false, Scramble(sound.substr(0, sound.size() / 2)), "файл оборван: в последней записи (1) нет ответов"},
      {"no header", false, Scramble(sound.substr(sound.find('\x01'))), "это не база знаний: нет заголовка с названием"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    if (c.remove) fs::remove(kb);
    else WriteFile(kb, c.stored);
    // The failure line of this reload, among lines of the channel still
    // coming in, and the reason right after it (the bot adds both at once).
    const std::string failed = "[Не удалось загрузить базу знаний: " + kb.string() + "]";
    // Counted before the signal, because earlier rounds have already left the same failure line in
    // the output.
    const std::size_t shown = bot.OutLines().size();
    bot.Signal(SIGUSR1);
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (const Clock::time_point end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
      lines = bot.OutLines();
      const auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(shown), lines.end(), failed);
      at = static_cast<std::size_t>(found - lines.begin());
      // Both the failure line and the one after it must be there; a snapshot may have caught only
      // the first, and then the loop polls again.
      if (at + 1 < lines.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_LT(at + 1, lines.size()) << "no failure line and reason after the reload";
    // rfind with position 0 tests only the start of the line, since some reasons go on with
    // details.
    EXPECT_EQ(0u, lines[at + 1].rfind(std::string("[Причина: ") + c.reason, 0)) << lines[at + 1];
  }
  // A new nick makes the awaited reply unique: "Vasya: Йо" is already on the page and would be
  // found at once. The answer itself shows that NewKb survived the refused files.
  CParticipant petya(m_host, "Petya");
  ASSERT_TRUE(petya.Login("y"));
  ASSERT_TRUE(petya.Join(Win("Общий")));
  petya.Say(Win("привет"));
  ASSERT_TRUE(vasya.WaitFor(Win("Petya: Йо")));

  WriteFile(kb, Scramble(sound));
  bot.Signal(SIGUSR1);
  ASSERT_FALSE(bot.WaitOut("[База знаний  загружена (название: Other, размер: 1)]").empty());

  bot.Signal(SIGTERM);
  EXPECT_EQ(0, bot.Wait()) << bot.ErrText();
  // It entered the channel once and left it only at the end.
  const std::vector<std::string> lines = bot.OutLines();
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "[Вход на канал Общий]"));
  EXPECT_TRUE(vasya.WaitFor(Win("bot покидает канал.")));
}

// A second stop signal while the bot waits after leaving ends it at once,
// by that signal.
TEST_F(BotTest, ASecondSignalEndsTheBotAtOnce) {
  CParticipant vasya(m_host, "Vasya");
  ASSERT_TRUE(vasya.Login("x"));
  ASSERT_TRUE(vasya.Join(Win("Общий")));
  CChildProcess bot;
  ASSERT_TRUE(bot.Start(BotArgs("bot", "Общий")));
  ASSERT_TRUE(vasya.WaitFor(Win("bot входит на канал."))) << bot.ErrText();
  bot.Signal(SIGHUP);
  ASSERT_TRUE(vasya.WaitFor(Win("bot покидает канал.")));
  // Sent as soon as the farewell is seen, while the bot is still in its wait before ending.
  bot.Signal(SIGINT);
  // Here -1 stands for a process ended by a signal, in contrast to the 0 of an orderly stop.
  EXPECT_EQ(-1, bot.Wait());
  // The log had been written before the channel was left.
  EXPECT_NE(std::string::npos, ReadFile(m_dir / "ChatLog.txt").find(Win("[Вход на канал Общий]\r\n")));
}

}  // namespace
