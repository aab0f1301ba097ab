/*
 * Compares composed request URLs with exact strings, then runs RequestThread over a scripted
 * transfer. Run passes a sleep function that records the delay instead of waiting, so a 3000 ms
 * delay costs no time. The transfer stays in get_ after the run, where a test can look at the URL,
 * the unread rest and the closing.
 */
#include "server/requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "tests/support/scripted_http_get.h"

namespace {

TEST(SayUrlTest, ComposesEveryPieceInOrder) {
  static const struct {
    std::string login, ticket, channel;
    // Must print as unsigned: the largest value is 4294967295, not -1.
    std::uint32_t reqNum;
    std::string remark;
    const char* want;
  } kCases[] = {
      {"bot", "T1", "Main", 7222222, "hi there",
       "http://chat:8631/newmsg_t?action0=200&username=bot&ticket=T1&channel=Main&chpwd="
       "&reqnum=7222222&msgtext=%68%69+%74%68%65%72%65&action=200&msgtext0="},
      // Login, ticket and channel in KOI8-R, escaped byte by byte; the remark
      // form-encoded, so "&", "+", "%", "#" and "=" cannot cut the query.
      {Win("Вася"), "a&b=c", Win("Флуд #1"), 4294967295u, "a&b+c%d#e=f",
       "http://chat:8631/newmsg_t?action0=200&username=%F7%C1%D3%D1&ticket=a%26b%3Dc"
       "&channel=%E6%CC%D5%C4%20%231&chpwd=&reqnum=4294967295"
       "&msgtext=%61%26%62%2B%63%25%64%23%65%3D%66&action=200&msgtext0="},
      {"", "", "", 0, Win("Ан"),
       "http://chat:8631/newmsg_t?action0=200&username=&ticket=&channel=&chpwd=&reqnum=0"
       "&msgtext=%E1%CE&action=200&msgtext0="},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, ComposeSayUrl("chat:8631", c.login, c.ticket, c.channel, c.reqNum, c.remark));
  }
}

TEST(LeaveUrlTest, HasNoChannelPassword) {
  // The "+" in the ticket goes out as %2B, since a bare one can be read as a space.
  EXPECT_EQ("http://chat/leave?username=%F7%C1%D3%D1&ticket=t%2B1&channel=%E6%CC%D5%C4",
            ComposeLeaveUrl("chat", Win("Вася"), "t+1", Win("Флуд")));
  EXPECT_EQ("http://chat/leave?username=&ticket=&channel=", ComposeLeaveUrl("chat", "", "", ""));
}

TEST(SayDelayTest, Is300MsPerByte) {
  EXPECT_EQ(0u, SayDelayMs(""));
  EXPECT_EQ(300u, SayDelayMs("a"));
  // Ten bytes in Windows-1251, one for each character: 10 * 300 = 3000.
  EXPECT_EQ(3000u, SayDelayMs(Win("Привет, да")));
}

class RequestThreadTest : public testing::Test {
 protected:
  int Run(std::string url, unsigned delayMs, HttpScript script) {
    get_ = std::make_unique<CScriptedHttpGet>(std::move(script));
    return RequestThread(std::move(url), delayMs, *get_, [this](std::chrono::milliseconds ms) {
      slept_.push_back(ms.count());
      // The callback runs before Open, so the URL seen here must still be empty.
      urlWhileWaiting_ = get_->Url();
    });
  }
  std::unique_ptr<CScriptedHttpGet> get_;
  std::vector<long long> slept_;
  // Differs from the empty URL, so a callback that did not run is noticed.
  std::string urlWhileWaiting_ = "unset";
};

TEST_F(RequestThreadTest, WaitsThenOpensTheKoiUrlAndReadsOneByte) {
  EXPECT_EQ(0, Run("http://h/?a=" + Win("Ан"), 3000, {{"ok", "more"}}));
  EXPECT_EQ(std::vector<long long>{3000}, slept_);
  EXPECT_EQ("", urlWhileWaiting_);
  EXPECT_EQ("http://h/?a=\xE1\xCE", get_->Url());
  EXPECT_EQ("k", get_->Read(10));  // one byte of the answer was taken
  EXPECT_TRUE(get_->Closed());
}

TEST_F(RequestThreadTest, FailedOpenEndsWithOne) {
  EXPECT_EQ(1, Run("http://h/leave", 0, {{}, true}));
  // A delay of 0 still calls the sleep function once.
  EXPECT_EQ(std::vector<long long>{0}, slept_);
  EXPECT_TRUE(get_->Closed());
}

TEST_F(RequestThreadTest, EmptyAnswerIsFine) {
  EXPECT_EQ(0, Run("http://h/x", 0, {}));
}

}  // namespace
