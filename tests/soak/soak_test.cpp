// The bot's client layer and engine in a busy channel of besedka-chatd on
// loopback: simulated participants post at a steady rate, some remarks
// addressed to the bot. Checks that every addressed remark is answered,
// that every remark reaches the bot's list once and in order, that memory
// stays flat once warm and that the thread count comes back to where it
// was. BESEDKA_SOAK_SECONDS sets the length (default 20; soak.sh runs the
// long form).
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cp1251.h"
#include "server/chat_login.h"
#include "server/curl_http_get.h"
#include "server/koi8.h"
#include "server/message_extractor.h"
#include "tests/support/process_memory.h"
#include "tests/support/sanitizers.h"
#include "tools/chatd/chat_server.h"
#include "window/core/chat_session.h"
#include "window/core/chat_view.h"
#include "window/core/line_hand_over.h"

namespace {

using Clock = std::chrono::steady_clock;

int ThreadCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

// Waits until the thread count is back to baseline; the last count seen.
int AwaitThreads(int baseline, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  int now = ThreadCount();
  while (now != baseline && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = ThreadCount();
  }
  return now;
}

// The thread count once it has stopped changing for a moment.
int AwaitStable() {
  int count = ThreadCount();
  for (int same = 0; same < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = ThreadCount();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

int SoakSeconds() {
  const char* value = std::getenv("BESEDKA_SOAK_SECONDS");
  const int seconds = value != nullptr ? std::atoi(value) : 0;
  return seconds > 0 ? seconds : 20;
}

const std::string kBot = "bot";
const int kParticipants = 4;
const auto kPostInterval = std::chrono::milliseconds(25);  // 40 remarks a second in all

std::string Participant(int i) { return Win("участник") + std::to_string(i); }

// Remark number n of a participant: every other one is addressed to the
// bot (the login stands past the line's first 20 bytes).
std::string Remark(int n) {
  return n % 2 == 0 ? kBot + Win(", привет ") + std::to_string(n) : Win("просто болтаю ") + std::to_string(n);
}

std::string Reply(const std::string& nick) { return nick + Win(": Привет, ") + nick + "!"; }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The bot's line list, checked as rows arrive and not kept, so that the
// memory figures show the program's own use: each participant's remarks
// must come once and in order, each reply of the bot must be the one its
// knowledge base gives.
class CCheckingView : public ChatView {
 public:
  void AppendRow(const std::string& row) override {
    ++m_rows;
    m_last = row;
    for (int i = 0; i < kParticipants; ++i) {
      const std::string tag = " [" + Participant(i) + "] ";
      if (row.find(tag) == std::string::npos) continue;
      const int n = m_nextOf[i]++;
      if (!EndsWith(row, tag + Remark(n))) ++m_wrong;
      ++m_remarks;
    }
    const std::size_t bot = row.find(" [" + kBot + "] ");
    if (bot != std::string::npos) {
      const std::string rest = row.substr(bot + kBot.size() + 4);
      if (rest != Reply(rest.substr(0, rest.find(':')))) ++m_wrong;
    }
  }
  int RowCount() const override { return m_rows; }
  std::string Row(int index) const override { return index == m_rows - 1 ? m_last : std::string(); }
  int SelectedRow() const override { return m_selected; }
  void SelectRow(int index) override { m_selected = index; }
  void Relayout() override {}
  void SetTitle(const std::string&) override {}
  void ReportError(const std::string&) override { ++m_wrong; }

  int Remarks() const { return m_remarks; }
  int Wrong() const { return m_wrong; }

 private:
  int m_rows = 0;
  int m_selected = -1;
  std::string m_last;
  std::map<int, int> m_nextOf;
  int m_remarks = 0;
  int m_wrong = 0;
};

TEST(SoakTest, ABusyChannelIsAnsweredInFullWithFlatMemoryAndThreads) {
  const int seconds = SoakSeconds();
  const std::string channel = Win("Общий");

  ChatServerOptions options;
  options.port = 0;
  options.core.channels = {channel};
  options.core.limits.remarksPerSecond = 1000;
  options.core.limits.maxStreams = 16;
  options.log = [](const std::string&) {};
  CChatServer server(options);
  ASSERT_TRUE(server.Start());
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  CChatCore& core = server.Core();

  std::vector<CChatCore::LoginResult> logins;
  std::vector<std::shared_ptr<CChatStream>> memberStreams;  // only members post
  for (int i = 0; i < kParticipants; ++i) {
    logins.push_back(core.Login(Participant(i), "pw"));
    ASSERT_EQ(ChatStatus::kOk, logins.back().status);
    memberStreams.push_back(core.OpenStream(Participant(i), logins.back().ticket, channel).stream);
    ASSERT_TRUE(memberStreams.back());
  }
  // A member that reads everything, to count the bot's replies on the
  // server's side.
  const auto watcherLogin = core.Login("watcher", "pw");
  const auto watcher = core.OpenStream("watcher", watcherLogin.ticket, channel);
  ASSERT_EQ(ChatStatus::kOk, watcher.status);

  ChatLogin login(host, CurlHttpFactory());
  const LoginResult loggedIn = login.RequestChannelList(kBot, "pw");
  ASSERT_TRUE(loggedIn.ok);
  // The server's pool is running by now (it served the login); the bot's
  // threads come on top of it.
  const int baselineThreads = AwaitStable();

  CCheckingView view;
  ChatSessionEnv env;
  env.host = host;
  env.http = CurlHttpFactory();
  env.chatLogPath = "/dev/null";
  env.sleep = [](std::chrono::milliseconds) {};
  env.requestSleep = [](std::chrono::milliseconds) {};  // replies go out at once
  auto session = std::make_unique<CChatSession>(view, env);
  ASSERT_TRUE(session->KnowledgeBase().LoadPlain(Win("\x0bСоак\x01привет\x0aПривет, _NAME_!")));
  session->SetAnswerAll(false);
  auto sink = std::make_shared<CLineHandOver>();
  session->Connect(kBot, loggedIn.ticket, channel, sink);
  const auto joined = Clock::now() + std::chrono::seconds(10);
  while (core.StreamCount(channel) < 2 + kParticipants && Clock::now() < joined) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(2u + kParticipants, core.StreamCount(channel));

  // The participants, on a thread of their own, at a steady rate.
  std::atomic<bool> posting{true};
  std::atomic<int> posted{0};
  std::atomic<int> refused{0};
  // The watcher's stream, read by the poster thread until it joins, then by
  // this one.
  CMessageExtractor heard;
  int serverReplies = 0;
  const auto listen = [&](std::chrono::milliseconds wait) {
    std::string piece = watcher.stream->Wait(wait).data;
    KoiToWin(piece);
    for (const std::string& line : heard.Feed(piece)) {
      serverReplies += line.find(" [" + kBot + "] ") != std::string::npos;
    }
  };
  std::thread poster([&] {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    for (int n = 0; Clock::now() < end; ++n) {
      const int who = n % kParticipants;
      const ChatStatus s = core.Post(Participant(who), logins[who].ticket, channel,
                                     std::to_string(n), Remark(n / kParticipants));
      (s == ChatStatus::kOk ? posted : refused)++;
      listen(std::chrono::milliseconds(0));
      for (const auto& m : memberStreams) m->Wait(std::chrono::milliseconds(0));
      next += kPostInterval;
      std::this_thread::sleep_until(next);
    }
    posting = false;
  });

  // The bot's window thread: hand-over loop. Memory is sampled once warm
  // (a quarter of the way) and at the end of posting.
  const auto warm = Clock::now() + std::chrono::seconds(seconds) / 4;
  long warmRss = -1;
  long peakRss = 0;
  int replies = 0;
  int addressed = 0;
  const auto handle = [&](const std::string& line) {
    session->OnIncomingLine(line);
    if (line.find(Win("] ") + kBot + ", ") != std::string::npos) ++addressed;
    if (line.find(" [" + kBot + "] ") != std::string::npos) ++replies;
  };
  while (posting || replies < addressed) {
    if (auto line = sink->Take(100)) {
      handle(*line);
      sink->Done();
    }
    if (warmRss < 0 && Clock::now() >= warm) warmRss = RssKib();
    peakRss = std::max(peakRss, RssKib());
    if (!posting && Clock::now() > warm + std::chrono::seconds(seconds + 30)) break;
  }
  poster.join();
  const long endRss = RssKib();
  // The replies sent after the last remark reach the watcher too.
  const auto drained = Clock::now() + std::chrono::seconds(10);
  while (serverReplies < replies && Clock::now() < drained) listen(std::chrono::milliseconds(100));
  EXPECT_EQ(replies, serverReplies);

  // Leaving ends the stream; the reader hands over its end.
  session->OnLeaveChannel();
  bool ended = false;
  while (!ended) {
    auto line = sink->Take(10000);
    if (!line) break;
    ended = *line == "Disconnect!";
    handle(*line);
    sink->Done();
  }
  EXPECT_TRUE(ended);
  sink->Close();
  session.reset();

  // Every remark reached the list once, in order; every addressed one was
  // answered, on the bot's side and on the server's.
  const int remarks = view.Remarks();
  EXPECT_EQ(0, view.Wrong());
  EXPECT_EQ(posted.load(), remarks);
  EXPECT_EQ(0, refused.load());
  EXPECT_EQ(addressed, replies);
  EXPECT_GT(addressed, seconds * 10);

  const int threadsAfter = AwaitThreads(baselineThreads, std::chrono::seconds(10));
  EXPECT_EQ(baselineThreads, threadsAfter);
  std::printf("soak: %d s, %d remarks, %d answered, RSS warm %ld KiB, end %ld KiB, peak %ld KiB, threads %d\n",
              seconds, remarks, replies, warmRss, endRss, peakRss, threadsAfter);
  ::testing::Test::RecordProperty("rss_growth_kib", std::to_string(endRss - warmRss));
#if !BESEDKA_SANITIZED
  // Nothing is kept per line (the server remembers a bounded number of
  // request numbers per login), so once warm the figure stays put but for
  // the allocator's slack. Sanitizers keep freed memory aside, so it means
  // nothing there.
  EXPECT_LT(endRss - warmRss, 4 * 1024);
#endif
  server.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  CurlGlobalInit();
  return RUN_ALL_TESTS();
}
