// The stream reader and the request scheduler over the scripted transport.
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
  // The script's flags: the open succeeds, and the transfer falls silent after its pieces instead
  // of ending.
  CScriptedHttpFactory factory({{"head", " " + Message(kTime, "a", "b")}, false, true});
  auto sink = std::make_shared<CRecordingSink>();
  auto reader = CStreamReader::Start("http://h/pframe", factory.Factory(), sink);
  ASSERT_NE(nullptr, reader);
  ASSERT_GE(sink->WaitFor(1).size(), 1u);
  reader->Stop();
  EXPECT_TRUE(reader->Join(1000));
  // A stopped reader hands over no "Disconnect!".
  EXPECT_EQ(std::vector<std::string>{Line(kTime, "a", "b")}, sink->Lines());
  EXPECT_TRUE(factory.Made().at(0)->Closed());
  reader->Stop();  // again, after the end
}

TEST(StreamReaderTest, NothingIsHandedOverAfterStop) {
  const std::string m = " " + Message(kTime, "a", "b");
  CScriptedHttpFactory factory({{"head", m + m, m}, false, false});
  auto sink = std::make_shared<CRecordingSink>();
  // Holds the sink inside the first line, so that Stop comes before the second. Releasing it
  // before Stop would let the reader go on to the next line.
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
  // reset drops just the handle and does not stop the reader, which goes on to the end of its
  // stream: one line and "Disconnect!" make the two awaited.
  CStreamReader::Start("http://h/pframe", factory.Factory(), sink).reset();
  ASSERT_GE(sink->WaitFor(2).size(), 2u);
  EXPECT_EQ("Disconnect!", sink->Lines().back());
}

TEST(StreamReaderTest, UnopenableStreamEndsSilently) {
  CScriptedHttpFactory factory({{}, true, false});
  auto sink = std::make_shared<CRecordingSink>();
  auto reader = CStreamReader::Start("http://h/pframe", factory.Factory(), sink);
  // Start returns a reader even when the stream cannot be opened; the failure shows as a thread
  // that ends with nothing handed over.
  ASSERT_NE(nullptr, reader);
  EXPECT_TRUE(reader->Join(5000));
  EXPECT_TRUE(sink->Lines().empty());
}

// Records the URLs opened, in order, across threads.
class OpenLog {
 public:
  HttpFactory Factory(std::shared_ptr<OpenLog> self) {
    // The lambda and each transfer share ownership of the log, so it outlives a request still
    // running when the test ends.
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
        // Logged before the scripted open, so the order of entries is the order in which the
        // requests began to open.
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

TEST(RequestSchedulerTest, LeaveOvertakesAWaitingRemark) {
  auto log = std::make_shared<OpenLog>();
  CRequestScheduler scheduler(log->Factory(log));
  // Due after 300 ms, while the leave request scheduled second has no delay and so opens first.
  // The true makes it count in WaitingReplies.
  scheduler.Schedule("http://h/newmsg_t?msgtext=%61", SayDelayMs("a"), true);
  scheduler.Schedule("http://h/leave", 0);
  ASSERT_TRUE(log->AwaitCount(2));
  EXPECT_EQ((std::vector<std::string>{"http://h/leave", "http://h/newmsg_t?msgtext=%61"}),
            log->Urls());
  // AwaitCount returns as soon as the remark's open is logged, so the count must drop before that
  // open.
  EXPECT_EQ(0u, scheduler.WaitingReplies());
}

TEST(RequestSchedulerTest, GoingDropsWhatStillWaits) {
  auto log = std::make_shared<OpenLog>();
  {
    CRequestScheduler scheduler(log->Factory(log));
    scheduler.Schedule("http://h/newmsg_t?msgtext=%61", 60000, true);
    EXPECT_EQ(1u, scheduler.WaitingReplies());
  }  // returns without waiting out the delay
  // The remark due in 60 s is discarded, not sent early.
  EXPECT_TRUE(log->Urls().empty());
}

}  // namespace
