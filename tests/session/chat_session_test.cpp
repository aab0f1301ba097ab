#include "window/core/chat_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "server/requests.h"
#include "server/stream_reader.h"
#include "tests/session/recording_http.h"
#include "tests/session/test_kb.h"
#include "window/core/line_hand_over.h"

namespace {

namespace fs = std::filesystem;

const std::string kHost = "chat.test:8631";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The requests' time under a test's hand: every sleep of the request
// scheduler is recorded and lasts until the test ends it, or until the test
// lets all time run freely.
class CManualTime {
 public:
  Sleeper Sleep() {
    return [self = this](std::chrono::milliseconds ms) {
      std::unique_lock<std::mutex> lock(self->m_mutex);
      self->m_sleeps.push_back(ms.count());
      const std::size_t mine = self->m_sleeps.size();
      self->m_cv.notify_all();
      self->m_cv.wait(lock, [&] { return self->m_free || self->m_ended >= mine; });
    };
  }
  // The length of the scheduler's nth sleep once it has begun; -1 when it
  // has not begun within a few seconds.
  long long AwaitSleep(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_sleeps.size() >= n; }))
      return -1;
    return m_sleeps[n - 1];
  }
  void EndSleep() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_ended;
    m_cv.notify_all();
  }
  void RunFreely() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Guarded by m_mutex.
  std::vector<long long> m_sleeps;
  std::size_t m_ended = 0;
  bool m_free = false;
};

class ChatSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("besedka_session_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    MakeSession((m_dir / "ChatLog.txt").string());
  }

  void TearDown() override {
    m_time->RunFreely();
    m_sink->Close();
    m_session.reset();
    fs::remove_all(m_dir);
  }

  void MakeSession(const std::string& logPath) {
    m_logPath = logPath;
    ChatSessionEnv env;
    env.host = kHost;
    env.http = m_http.Factory();
    env.chatLogPath = logPath;
    env.sleep = [this](std::chrono::milliseconds ms) { OnWindowSleep(ms); };
    // Request threads may outlive the test: they reach only shared state.
    if (m_requestTime == RequestTime::kManual) {
      env.requestSleep = m_time->Sleep();
    } else if (m_requestTime == RequestTime::kRecorded) {
      env.requestSleep = [delays = m_requestDelays](std::chrono::milliseconds ms) {
        std::lock_guard<std::mutex> lock(delays->mutex);
        delays->values.push_back(static_cast<int>(ms.count()));
      };
    }
    m_session = std::make_unique<CChatSession>(m_view, std::move(env));
  }

  // The close wait: what had been done when it began, and whether the
  // leave request reaches the server before it ends.
  void OnWindowSleep(std::chrono::milliseconds ms) {
    m_windowSleeps.push_back(static_cast<int>(ms.count()));
    m_logAtSleep = ReadFile(m_logPath);
    m_leaveBeforeWaitEnds = m_http.WaitForUrl("/leave?");
    m_urlsAtSleep = m_http.Urls();
  }

  void Connect(const std::string& channel = Win("Общий")) {
    m_session->Connect("bot", "T1", channel, m_sink);
  }

  // Lets the stream end and handles what the reader hands over, up to and
  // including "Disconnect!".
  void EndStream() {
    m_http.EndStreams();
    while (const auto line = m_sink->Take(5000)) {
      m_session->OnIncomingLine(*line);
      m_sink->Done();
      if (*line == kDisconnectLine) return;
    }
    ADD_FAILURE() << "no end-of-stream notice";
  }

  std::vector<int> RequestDelays() {
    std::lock_guard<std::mutex> lock(m_requestDelays->mutex);
    return m_requestDelays->values;
  }

  fs::path m_dir;
  std::string m_logPath;
  CRecordingHttp m_http;
  CLineListView m_view;
  std::shared_ptr<CLineHandOver> m_sink = std::make_shared<CLineHandOver>();
  std::unique_ptr<CChatSession> m_session;

  struct Delays {
    std::mutex mutex;
    std::vector<int> values;  // Guarded by mutex.
  };
  std::shared_ptr<Delays> m_requestDelays = std::make_shared<Delays>();
  // The requests' delays: recorded and passed at once, passed only when the
  // test says so, or waited in real time.
  enum class RequestTime { kRecorded, kManual, kReal };
  RequestTime m_requestTime = RequestTime::kRecorded;
  std::shared_ptr<CManualTime> m_time = std::make_shared<CManualTime>();
  std::vector<int> m_windowSleeps;
  std::string m_logAtSleep;
  std::vector<std::string> m_urlsAtSleep;
  bool m_leaveBeforeWaitEnds = false;
};

TEST_F(ChatSessionTest, StartsWithTheWindowsValues) {
  EXPECT_TRUE(m_session->KeepTalking());
  EXPECT_TRUE(m_session->AnswerAll());
  EXPECT_FALSE(m_session->Connected());
  EXPECT_EQ(7222222u, m_session->NextRequestNumber());
  EXPECT_EQ(-1, m_session->SelectedLine());
  EXPECT_FALSE(m_session->KnowledgeBase().FilterAbuse());
}

TEST_F(ChatSessionTest, SayNumbersComposesAndSends) {
  m_session->Say("");
  EXPECT_EQ(7222222u, m_session->NextRequestNumber());
  const std::string remark = Win("привет & +");
  m_session->Say(remark);
  EXPECT_EQ(7222223u, m_session->NextRequestNumber());
  ASSERT_TRUE(m_http.WaitForUrls(1));
  EXPECT_EQ(ComposeSayUrl(kHost, "", "", "", 7222222, remark), m_http.Urls()[0]);
  EXPECT_EQ(std::vector<int>{3000}, RequestDelays());
}

TEST_F(ChatSessionTest, ConnectStartsTheSession) {
  m_view.AppendRow("loaded");
  m_view.SelectRow(0);
  const int relayouts = m_view.Relayouts();
  const std::string channel = Win("Общий чат");
  Connect(channel);
  EXPECT_EQ("bot", m_session->Login());
  EXPECT_EQ("T1", m_session->Ticket());
  EXPECT_EQ(channel, m_session->Channel());
  EXPECT_TRUE(m_session->Connected());
  EXPECT_EQ(relayouts + 1, m_view.Relayouts());
  EXPECT_EQ("[" + channel + "] - Besedka", m_view.Title());
  EXPECT_EQ((std::vector<std::string>{"loaded", Win("[Вход на канал Общий чат]")}), m_view.Rows());
  EXPECT_EQ(0, m_view.SelectedRow());
  ASSERT_TRUE(m_http.WaitForUrls(1));
  EXPECT_EQ(ComposeStreamUrl(kHost, "bot", "T1", channel), m_http.Urls()[0]);
}

TEST_F(ChatSessionTest, EndOfStreamEndsTheSessionAndNumbersGoOn) {
  Connect();
  m_session->Say("a");
  EndStream();
  EXPECT_FALSE(m_session->Connected());
  EXPECT_EQ("Besedka", m_view.Title());
  EXPECT_EQ(Win("[Соединение разорвано!]"), m_view.Rows().back());

  m_sink = std::make_shared<CLineHandOver>();
  Connect(Win("Флудилка"));
  m_session->Say("b");
  EXPECT_TRUE(m_http.WaitForUrl(ComposeSayUrl(kHost, "bot", "T1", Win("Флудилка"), 7222223, "b")));
  EXPECT_EQ(7222224u, m_session->NextRequestNumber());
}

TEST_F(ChatSessionTest, AnAnsweredLineIsSaid) {
  m_session->KnowledgeBase().LoadPlain(TestKbPlain());
  Connect();
  m_session->OnIncomingLine(Win("(12:34:56) [Vasya] привет"));
  EXPECT_EQ(Win("(12:34:56) [Vasya] привет"), m_view.Rows().back());
  EXPECT_TRUE(m_http.WaitForUrl(
      ComposeSayUrl(kHost, "bot", "T1", Win("Общий"), 7222222, Win("Vasya: Привет, Vasya!"))));
  EXPECT_EQ(std::vector<int>{300 * 21}, RequestDelays());
  EXPECT_EQ(1, m_view.SelectedRow());
}

TEST_F(ChatSessionTest, ClosingWithoutSessionAppendsTheLogOnly) {
  WriteFile(m_logPath, "old\r\n");
  m_view.AppendRow(Win("[База знаний  загружена (название: Test, размер: 8)]"));
  m_view.AppendRow("");
  m_view.AppendRow(Win("(12:34:56) [Vasya] <b>привет</b>"));
  m_session->OnCancel();
  EXPECT_EQ("old\r\n" + Win("[База знаний  загружена (название: Test, размер: 8)]\r\n") + "\r\n" +
                Win("(12:34:56) [Vasya] <b>привет</b>\r\n"),
            ReadFile(m_logPath));
  // A second close appends the same run again.
  m_session->OnCancel();
  EXPECT_EQ(5u + 2 * (m_view.Row(0).size() + 2 + 2 + m_view.Row(2).size() + 2),
            ReadFile(m_logPath).size());
  EXPECT_TRUE(m_windowSleeps.empty());
  EXPECT_TRUE(m_http.Urls().empty());
  EXPECT_TRUE(m_view.Errors().empty());
}

TEST_F(ChatSessionTest, ClosingWithAnEmptyListCreatesAnEmptyLog) {
  m_session->OnCancel();
  EXPECT_TRUE(fs::exists(m_logPath));
  EXPECT_EQ("", ReadFile(m_logPath));
}

TEST_F(ChatSessionTest, ClosingDuringSessionWritesThenLeavesAndWaits) {
  Connect();
  ASSERT_TRUE(m_http.WaitForUrls(1));
  m_session->OnCancel();
  EXPECT_EQ(Win("[Вход на канал Общий]\r\n"), m_logAtSleep);
  EXPECT_EQ(std::vector<int>{2000}, m_windowSleeps);
  EXPECT_TRUE(m_leaveBeforeWaitEnds);
  const std::string channel = Win("Общий");
  EXPECT_EQ((std::vector<std::string>{ComposeStreamUrl(kHost, "bot", "T1", channel),
                                      ComposeLeaveUrl(kHost, "bot", "T1", channel)}),
            m_urlsAtSleep);
  EXPECT_EQ(m_urlsAtSleep, m_http.Urls());
  // The leave request has no delay to wait.
  EXPECT_TRUE(RequestDelays().empty());
}

TEST_F(ChatSessionTest, AnUnwritableLogIsReportedAndClosingGoesOn) {
  const std::string path = (m_dir / "missing" / "ChatLog.txt").string();
  MakeSession(path);
  Connect();
  m_session->OnCancel();
  ASSERT_EQ(1u, m_view.Errors().size());
  EXPECT_NE(std::string::npos, m_view.Errors()[0].find(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(std::vector<int>{2000}, m_windowSleeps);
  EXPECT_TRUE(m_leaveBeforeWaitEnds);
}

TEST_F(ChatSessionTest, LoadingAKnowledgeBase) {
  const fs::path good = m_dir / "good.zn";
  WriteFile(good, Scramble(TestKbPlain()));
  EXPECT_TRUE(m_session->LoadKnowledgeBase(good.string()));
  EXPECT_EQ(Win("[База знаний  загружена (название: Test, размер: 8)]"), m_view.Rows().back());

  const std::string bad = (m_dir / "нет.zn").string();
  EXPECT_FALSE(m_session->LoadKnowledgeBase(bad));
  // The failure line as it always was, then the reason on a row of its own.
  ASSERT_EQ(3, m_view.RowCount());
  EXPECT_EQ(Win("[Не удалось загрузить базу знаний: " + bad + "]"), m_view.Rows()[1]);
  EXPECT_EQ(Win("[Причина: файла нет]"), m_view.Rows()[2]);
  // The engine keeps the knowledge base it had.
  EXPECT_EQ(8u, m_session->KnowledgeBase().RecordCount());
  EXPECT_EQ(Win("Привет, _NAME_!"), m_session->KnowledgeBase().Answer(Win("привет")));
}

// Requests in the order their delays end, each delay counted from its Say;
// the leave request, which has none, before every remark still waiting.
TEST_F(ChatSessionTest, RequestsGoOutAsTheirDelaysEndAndLeavingOvertakes) {
  m_requestTime = RequestTime::kManual;
  MakeSession(m_logPath);
  Connect();
  ASSERT_TRUE(m_http.WaitForUrls(1));
  m_session->Say("a");
  ASSERT_EQ(300, m_time->AwaitSleep(1));
  const std::string longer = Win("десять бук");
  m_session->Say(longer);
  m_session->Say("b");
  m_time->EndSleep();
  // "b" was due with "a"; the longer remark still has 2700 ms to wait.
  ASSERT_EQ(2700, m_time->AwaitSleep(2));
  ASSERT_TRUE(m_http.WaitForUrls(3));
  m_session->OnLeaveChannel();
  m_time->EndSleep();
  ASSERT_TRUE(m_http.WaitForUrls(5));
  const std::string channel = Win("Общий");
  EXPECT_EQ((std::vector<std::string>{
                ComposeStreamUrl(kHost, "bot", "T1", channel),
                ComposeSayUrl(kHost, "bot", "T1", channel, 7222222, "a"),
                ComposeSayUrl(kHost, "bot", "T1", channel, 7222224, "b"),
                ComposeLeaveUrl(kHost, "bot", "T1", channel),
                ComposeSayUrl(kHost, "bot", "T1", channel, 7222223, longer)}),
            m_http.Urls());
}

// An answerable line from a nick, and the bot's reply to it.
std::string LineFrom(const std::string& nick) { return "(12:34:56) [" + nick + Win("] привет"); }
std::string ReplyTo(const std::string& nick) { return nick + Win(": Привет, ") + nick + "!"; }
std::string Nick(std::size_t i) { return "Vasya" + std::to_string(i); }

// A flood of answerable lines from many participants: replies beyond the
// bound are not made and take no number; the user's own remarks always go;
// once the waiting replies are out there is room again.
TEST_F(ChatSessionTest, RepliesBeyondTheBoundAreNotMadeAndTakeNoNumber) {
  m_requestTime = RequestTime::kManual;
  MakeSession(m_logPath);
  m_session->KnowledgeBase().LoadPlain(TestKbPlain());
  Connect();
  ASSERT_TRUE(m_http.WaitForUrls(1));
  for (std::size_t i = 0; i < kMaxWaitingReplies + 4; ++i) m_session->OnIncomingLine(LineFrom(Nick(i)));
  EXPECT_EQ(kMaxWaitingReplies, m_session->WaitingReplies());
  EXPECT_EQ(kFirstRequestNumber + kMaxWaitingReplies, m_session->NextRequestNumber());
  EXPECT_EQ(static_cast<int>(kMaxWaitingReplies) + 5, m_view.RowCount());
  m_session->Say(Win("мой"));
  EXPECT_EQ(kFirstRequestNumber + kMaxWaitingReplies + 1, m_session->NextRequestNumber());

  m_time->RunFreely();
  ASSERT_TRUE(m_http.WaitForUrls(kMaxWaitingReplies + 2));
  const std::string channel = Win("Общий");
  std::vector<std::string> want = {
      ComposeStreamUrl(kHost, "bot", "T1", channel),
      ComposeSayUrl(kHost, "bot", "T1", channel, kFirstRequestNumber + kMaxWaitingReplies,
                    Win("мой"))};
  for (std::uint32_t i = 0; i < kMaxWaitingReplies; ++i)
    want.push_back(
        ComposeSayUrl(kHost, "bot", "T1", channel, kFirstRequestNumber + i, ReplyTo(Nick(i))));
  EXPECT_EQ(want, m_http.Urls());
  EXPECT_EQ(0u, m_session->WaitingReplies());
  m_session->OnIncomingLine(LineFrom(Nick(kMaxWaitingReplies + 3)));
  EXPECT_TRUE(m_http.WaitForUrl(ComposeSayUrl(kHost, "bot", "T1", channel,
                                              kFirstRequestNumber + kMaxWaitingReplies + 1,
                                              ReplyTo(Nick(kMaxWaitingReplies + 3)))));
}

// One participant holds at most kMaxWaitingRepliesPerNick of the waiting
// places, even one whose long nick keeps each reply waiting for minutes:
// another participant is still answered, and once the first one's replies
// are out, that one is answered again.
TEST_F(ChatSessionTest, OneNickHoldsOnlyAFewOfTheWaitingReplies) {
  m_requestTime = RequestTime::kManual;
  MakeSession(m_logPath);
  m_session->KnowledgeBase().LoadPlain(TestKbPlain());
  Connect();
  ASSERT_TRUE(m_http.WaitForUrls(1));
  const std::string longNick(180, 'N');
  for (std::size_t i = 0; i < kMaxWaitingReplies; ++i) m_session->OnIncomingLine(LineFrom(longNick));
  EXPECT_EQ(kMaxWaitingRepliesPerNick, m_session->WaitingReplies());
  EXPECT_EQ(kFirstRequestNumber + kMaxWaitingRepliesPerNick, m_session->NextRequestNumber());
  // The first reply waits 300 ms for each of its characters.
  EXPECT_EQ(300 * static_cast<long long>(ReplyTo(longNick).size()), m_time->AwaitSleep(1));

  m_session->OnIncomingLine(LineFrom("Petya"));
  const std::string channel = Win("Общий");
  EXPECT_EQ(kMaxWaitingRepliesPerNick + 1, m_session->WaitingReplies());

  m_time->RunFreely();
  ASSERT_TRUE(m_http.WaitForUrls(kMaxWaitingRepliesPerNick + 2));
  EXPECT_TRUE(m_http.WaitForUrl(ComposeSayUrl(
      kHost, "bot", "T1", channel, kFirstRequestNumber + kMaxWaitingRepliesPerNick, ReplyTo("Petya"))));
  ASSERT_TRUE(m_http.WaitForNoOpenRequests());
  EXPECT_EQ(0u, m_session->WaitingReplies());
  m_session->OnIncomingLine(LineFrom(longNick));
  EXPECT_TRUE(m_http.WaitForUrl(ComposeSayUrl(kHost, "bot", "T1", channel,
                                              kFirstRequestNumber + kMaxWaitingRepliesPerNick + 1,
                                              ReplyTo(longNick))));
}

// The threads of this process now.
int ThreadCount() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) count += entry.is_directory();
  return count;
}

// Thousands of answerable lines, with the delays in real time: the replies
// wait on one thread, not one each, and only the bound of them.
TEST_F(ChatSessionTest, AFloodOfAnswerableLinesHoldsNoThreadPerReply) {
  m_requestTime = RequestTime::kReal;
  MakeSession(m_logPath);
  m_session->KnowledgeBase().LoadPlain(TestKbPlain());
  Connect();
  ASSERT_TRUE(m_http.WaitForUrls(1));
  const int before = ThreadCount();
  for (std::size_t i = 0; i < 20000; ++i) m_session->OnIncomingLine(LineFrom(Nick(i % 1000)));
  EXPECT_EQ(kMaxWaitingReplies, m_session->WaitingReplies());
  EXPECT_EQ(kFirstRequestNumber + kMaxWaitingReplies, m_session->NextRequestNumber());
  EXPECT_LE(ThreadCount(), before + 1);
}

// A server that takes requests and never answers holds a bounded number of
// them; the rest go out, in order, as those end, and closing the session
// aborts what is still under way.
TEST_F(ChatSessionTest, AServerThatNeverAnswersHoldsOnlyABoundedNumberOfRequests) {
  m_requestTime = RequestTime::kManual;
  MakeSession(m_logPath);
  m_http.HoldRequests(true);
  const int remarks = kMaxRequestsUnderWay + 6;
  for (int i = 0; i < remarks; ++i) m_session->Say(std::to_string(i));
  m_time->RunFreely();
  ASSERT_TRUE(m_http.WaitForUrls(kMaxRequestsUnderWay));
  m_session->OnLeaveChannel();
  m_http.HoldRequests(false);
  ASSERT_TRUE(m_http.WaitForUrls(remarks + 1));
  EXPECT_EQ(kMaxRequestsUnderWay, m_http.MostOpenRequests());
  const std::vector<std::string> urls = m_http.Urls();
  for (int i = 0; i < remarks; ++i)
    EXPECT_EQ(ComposeSayUrl(kHost, "", "", "", kFirstRequestNumber + i, std::to_string(i)),
              urls[i]);
  EXPECT_EQ(ComposeLeaveUrl(kHost, "", "", ""), urls.back());

  ASSERT_TRUE(m_http.WaitForNoOpenRequests());
  m_http.HoldRequests(true);
  m_session->Say("x");
  ASSERT_TRUE(m_http.WaitForUrls(remarks + 2));
  m_session.reset();
  EXPECT_EQ(1, m_http.AbortedRequests());
}

}  // namespace
