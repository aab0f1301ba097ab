/*
 * Checks how a host is cut out of a URL and judged to be this machine or not, and how a transfer
 * keeps its first failure and gives up its arrived bytes.
 */
#include "server/http_transport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpTransportTest, LoopbackHostsOfUrls) {
  static const struct {
    const char* url;
    // Port and user part are dropped, but case, a trailing dot and IPv6 brackets stay; without a
    // scheme the host is empty.
    const char* host;
    bool loopback;
  } kCases[] = {
      {"http://127.0.0.1:8631/pframe?x=1", "127.0.0.1", true},
      {"http://127.1.2.3/", "127.1.2.3", true},
      {"http://localhost:80", "localhost", true},
      {"http://LocalHost./a", "LocalHost.", true},
      {"http://user@127.0.0.1:1/", "127.0.0.1", true},
      {"http://[::1]:8631/", "[::1]", true},
      {"http://chat.example.org:8080/?a=b", "chat.example.org", false},
      {"http://128.0.0.1/", "128.0.0.1", false},
      {"http://127.0.0.256/", "127.0.0.256", false},
      {"http://127.0.0.1.example.org/", "127.0.0.1.example.org", false},
      {"http://localhost.example.org/", "localhost.example.org", false},
      {"http://[::2]/", "[::2]", false},
      {"127.0.0.1:8631/", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.host, HostOfUrl(c.url));
    EXPECT_EQ(c.loopback, IsLoopbackHost(HostOfUrl(c.url)));
  }
}

TEST(HttpTransportTest, FirstFailureWinsAndReadTakesTheFront) {
  CFirstFailure failure;
  EXPECT_EQ(HttpFailure::kNone, failure.Get());
  failure.Note(HttpFailure::kAborted);
  failure.Note(HttpFailure::kBroken);
  EXPECT_EQ(HttpFailure::kAborted, failure.Get());
  std::string arrived = "abcdef";
  EXPECT_EQ("abcd", TakeFront(&arrived, 4));
  // The first call removed "abcd", so asking for 10 yields just the 2 bytes left.
  EXPECT_EQ("ef", TakeFront(&arrived, 10));
  EXPECT_EQ("", TakeFront(&arrived, 1));
}

}  // namespace
