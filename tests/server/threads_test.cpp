// The reader and request threads over the scripted transport.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/requests.h"
#include "server/stream_reader.h"
#include "tests/server/chat_fragments.h"
#include "tests/support/recording_sink.h"
#include "tests/support/scripted_http_get.h"

namespace {

const std::string kTime = "[09:00:00]";

TEST(StreamReaderTest, StopEndsAReaderWaitingOnASilentStream) {
  CScriptedHttpFactory factory({{"head", " " + Message(kTime, "a", "b")}, false, true});
  auto sink = std::make_shared<CRecordingSink>();
  auto reader = CStreamReader::Start("http://h/pframe", factory.Factory(), sink);
  ASSERT_NE(nullptr, reader);
  ASSERT_GE(sink->WaitFor(1).size(), 1u);
  reader->Stop();
  EXPECT_TRUE(reader->Join(1000));
  EXPECT_EQ(std::vector<std::string>{Line(kTime, "a", "b")}, sink->Lines());
  EXPECT_TRUE(factory.Made().at(0)->Closed());
  reader->Stop();  // again, after the end
}

TEST(StreamReaderTest, NothingIsHandedOverAfterStop) {
  const std::string m = " " + Message(kTime, "a", "b");
  CScriptedHttpFactory factory({{"head", m + m, m}, false, false});
  auto sink = std::make_shared<CRecordingSink>();
  sink->Hold(true);
  auto reader = CStreamReader::Start("http://h/pframe", factory.Factory(), sink);
  ASSERT_NE(nullptr, reader);
  ASSERT_GE(sink->WaitFor(1).size(), 1u);
  reader->Stop();  // while the first line is being handled
  sink->Hold(false);
  ASSERT_TRUE(reader->Join(5000));
  EXPECT_EQ(std::vector<std::string>{Line(kTime, "a", "b")}, sink->Lines());
}

TEST(StreamReaderTest, HandleMayGoBeforeTheThread) {
  CScriptedHttpFactory factory({{"head", " " + Message(kTime, "a", "b")}, false, false});
  auto sink = std::make_shared<CRecordingSink>();
  CStreamReader::Start("http://h/pframe", factory.Factory(), sink).reset();
  ASSERT_GE(sink->WaitFor(2).size(), 2u);
  EXPECT_EQ("Disconnect!", sink->Lines().back());
}

TEST(StreamReaderTest, UnopenableStreamEndsSilently) {
  CScriptedHttpFactory factory({{}, true, false});
  auto sink = std::make_shared<CRecordingSink>();
  auto reader = CStreamReader::Start("http://h/pframe", factory.Factory(), sink);
  ASSERT_NE(nullptr, reader);
  EXPECT_TRUE(reader->Join(5000));
  EXPECT_TRUE(sink->Lines().empty());
}

// A sleeper whose waits end only when the test opens the gate; a wait of 0
// passes at once.
class Gate {
 public:
  Sleeper MakeSleeper(std::shared_ptr<Gate> self) {
    return [self](std::chrono::milliseconds ms) {
      std::unique_lock<std::mutex> lock(self->m_mutex);
      self->m_waits.push_back(ms.count());
      self->m_cv.notify_all();
      self->m_cv.wait(lock, [&] { return ms.count() == 0 || self->m_open; });
    };
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_cv.notify_all();
  }
  bool AwaitWaits(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_waits.size() >= n; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<long long> m_waits;  // Guarded by m_mutex, as is the next.
  bool m_open = false;
};

// Records the URLs opened, in order, across threads.
class OpenLog {
 public:
  HttpFactory Factory(std::shared_ptr<OpenLog> self) {
    return [self]() -> std::unique_ptr<HttpGet> {
      return std::make_unique<Logged>(self);
    };
  }
  bool AwaitCount(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_urls.size() >= n; });
  }
  std::vector<std::string> Urls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_urls;
  }

 private:
  class Logged : public CScriptedHttpGet {
   public:
    explicit Logged(std::shared_ptr<OpenLog> log) : CScriptedHttpGet({{"ok"}}), m_log(log) {}
    bool Open(const std::string& url) override {
      {
        std::lock_guard<std::mutex> lock(m_log->m_mutex);
        m_log->m_urls.push_back(url);
      }
      m_log->m_cv.notify_all();
      return CScriptedHttpGet::Open(url);
    }

   private:
    std::shared_ptr<OpenLog> m_log;
  };
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_urls;  // Guarded by m_mutex.
};

TEST(StartRequestThreadTest, LeaveOvertakesAWaitingRemark) {
  auto gate = std::make_shared<Gate>();
  auto log = std::make_shared<OpenLog>();
  {
    std::string say = "http://h/newmsg_t?msgtext=%61";
    StartRequestThread(say, SayDelayMs("a remark"), log->Factory(log), gate->MakeSleeper(gate));
    say = "changed after the start";
  }
  ASSERT_TRUE(gate->AwaitWaits(1));
  StartRequestThread("http://h/leave", 0, log->Factory(log), gate->MakeSleeper(gate));
  ASSERT_TRUE(log->AwaitCount(1));
  EXPECT_EQ(std::vector<std::string>{"http://h/leave"}, log->Urls());
  gate->Open();
  ASSERT_TRUE(log->AwaitCount(2));
  EXPECT_EQ((std::vector<std::string>{"http://h/leave", "http://h/newmsg_t?msgtext=%61"}),
            log->Urls());
}

}  // namespace
