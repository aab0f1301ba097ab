/*
 * Feeds literal request heads to the HTTP head reader and checks either the parsed fields or the
 * status it refuses with. The GET tables go through Verdict, which hands over one byte per call,
 * so limits and malformed lines must be noticed however the input is split. The POST table and the
 * last test hand over the whole text in one call and then look at the stored head. Each input gets
 * a fresh reader, so no state carries over between rows.
 */
#include "tools/chatd/http_head.h"

#include <gtest/gtest.h>

#include "tools/chatd/query.h"

namespace {

using State = CHttpHeadReader::State;

// The verdict on a head, fed a byte at a time: 0 when it is read whole
// (with its last header's value in *last), else the refusal's status; -1
// while it still wants more.
int Verdict(const std::string& input, const HttpHeadLimits& limits, std::string* last = nullptr) {
  CHttpHeadReader reader(limits);
  for (const char c : input) {
    // The count of bytes used is of no interest here, since a call gets a single byte. Feeding
    // stops at the first state other than kMore, so bytes after the end of a head or after a
    // refusal never reach the reader.
    std::size_t used = 0;
    if (reader.Feed(std::string_view(&c, 1), &used) != State::kMore) break;
  }
  if (reader.Current() == State::kMore) return -1;
  if (reader.Current() == State::kError) return reader.ErrorStatus();
  if (last && !reader.Head().headers.empty()) *last = reader.Head().headers.back().second;
  return 0;
}

TEST(HttpHeadTest, BoundsHoldExactlyAtTheirLimits) {
  HttpHeadLimits limits;
  // The limits are small and chosen so that each can be passed alone. Four lines like "A: 1" take
  // 24 bytes, under the 40 allowed, so only the count of 3 refuses them. Three lines of 15 bytes
  // keep to the line limit and the count, but their 45 bytes exceed the total.
  limits.requestLineBytes = 32;
  limits.headerLineBytes = 16;
  limits.headerBytes = 40;
  limits.headerCount = 3;
  // 5 bytes before the letters, 16 letters, 9 for the version with its space and 2 for CRLF: the
  // line ending counts towards the limit.
  const std::string line = "GET /" + std::string(16, 'a') + " HTTP/1.1\r\n";  // 32 bytes
  ASSERT_EQ(32u, line.size());
  static const struct {
    std::string input;
    int want;
  } kCases[] = {
      {line + "\r\n", 0},
      {"GET /" + std::string(17, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"GET /" + std::string(100, 'a'), 414},  // refused before the line ends
      {"GET / HTTP/1.1\r\nX: " + std::string(11, 'v') + "\r\n\r\n", 0},  // 16 bytes
      {"GET / HTTP/1.1\r\nX: " + std::string(12, 'v') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nX: " + std::string(100, 'v'), 431},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nA: 1234567890\r\nB: 1234567890\r\nC: 1234567890\r\n\r\n", 431},  // 45 bytes
      {"GET / HTTP/1.1\r\nHost: x", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.want, Verdict(c.input, limits));
  }
}

TEST(HttpHeadTest, MalformedHeadsAreRefused) {
  for (const std::string input :
       {"GET / HTTP/1.1\n\n", "GET / HTTP/1.1\r\nHost: x\n\r\n", "get / HTTP/1.1\r\n\r\n",
        "GET /  HTTP/1.1\r\n\r\n", "GET / HTTP/2.0\r\n\r\n", "GET /\r\n\r\n", "GET / HTTP/1.1\r\nno colon\r\n\r\n",
        "GET / HTTP/1.1\r\n: empty name\r\n\r\n", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n"}) {
    SCOPED_TRACE(input);
    // A reader that merely waited for more input would give -1, so this also checks that the
    // refusal comes from the bytes already given.
    EXPECT_EQ(400, Verdict(input, {}));
  }
}

// A head is taken only when it plainly ends where its empty line is.
TEST(HttpHeadTest, FramingInDoubtIsRefused) {
  static const struct {
    // A std::string, not a char pointer, because the last row holds a NUL byte. Its length of 8 is
    // given explicitly; without it the text would stop after "X: a".
    std::string headers;
    int want;
  } kCases[] = {
      {"Content-Length: 0\r\n", 0},
      {"content-length: 000\r\n", 0},
      {"Content-Length: 0\r\nContent-Length: 37\r\n", 400},
      {"Content-Length: 0\r\nContent-Length: 0\r\n", 400},
      {"Content-Length: 0, 37\r\n", 400},
      {"Content-Length: 37\r\n", 400},  // a body on a request that takes none
      {"Content-Length: +0\r\n", 400},
      {"Content-Length: -0\r\n", 400},
      {"Content-Length: 0x0\r\n", 400},
      {"Content-Length:\r\n", 400},
      {"Transfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 0\r\n", 400},
      {"X: a\r\n Content-Length: 37\r\n", 400},  // obs-fold
      {"X: a\r\n\tb\r\n", 400},
      {"X: a\rContent-Length: 37\r\n", 400},  // a bare CR
      {"X: a\r\r\n", 400},
      {std::string("X: a\0b\r\n", 8), 400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.headers);
    EXPECT_EQ(c.want, Verdict("GET / HTTP/1.1\r\n" + c.headers + "\r\n", {}));
  }
  EXPECT_EQ(400, Verdict("GET /a\rb HTTP/1.1\r\n\r\n", {}));
  // A POST may carry a small body, of the length it says.
  static const struct {
    std::string headers;
    int want;
    // Refused rows expect 0 here. The 20-digit length does not fit in 64 bits and must give 400,
    // not wrap round to some small, acceptable number.
    std::size_t length;
  } kPosts[] = {
      {"", 411, 0},
      {"Content-Length: 0\r\n", 0, 0},
      {"Content-Length: 2048\r\n", 0, 2048},
      {"Content-Length: 2049\r\n", 413, 0},
      {"Content-Length: 99999999999999999999\r\n", 400, 0},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", 400, 0},
      {"Transfer-Encoding: chunked\r\n", 400, 0},
  };
  for (const auto& c : kPosts) {
    SCOPED_TRACE(c.headers);
    CHttpHeadReader reader;
    std::size_t used = 0;
    // Only the head is sent, even for a length of 2048: the announced length is known before a
    // body byte arrives.
    reader.Feed("POST / HTTP/1.1\r\n" + c.headers + "\r\n", &used);
    EXPECT_EQ(c.want, reader.Current() == State::kError ? reader.ErrorStatus() : 0);
    EXPECT_EQ(c.length, reader.Head().bodyLength);
  }
}

TEST(HttpHeadTest, HeadIsReadUpToItsEndOnly) {
  const std::string input = "GET /pframe?a=%41+b HTTP/1.0\r\nConnection:  Keep-Alive \r\nX: 1\r\n\r\nGET / HTTP/1.1";
  CHttpHeadReader reader;
  std::size_t used = 0;
  ASSERT_EQ(State::kDone, reader.Feed(input, &used));
  // The input goes on with the start of a second request. The search skips the first one, whose
  // slash is followed by "pframe", not a space.
  EXPECT_EQ(input.find("GET / "), used);
  EXPECT_EQ("GET", reader.Head().method);
  EXPECT_EQ("/pframe?a=%41+b", reader.Head().target);
  EXPECT_EQ("HTTP/1.0", reader.Head().version);
  EXPECT_EQ("Keep-Alive", reader.Head().Header("connection"));
  EXPECT_TRUE(SameToken(reader.Head().Header("CONNECTION"), "keep-alive"));
  EXPECT_EQ("", reader.Head().Header("Host"));
  EXPECT_EQ("/pframe", TargetPath(reader.Head().target));
  // The path is decoded apart from the query: %41 becomes A, a plus stays a plus, and the
  // incomplete %4 is kept as it stands.
  EXPECT_EQ("/A+b/%4", TargetPath("/%41+b/%4?x=%41"));
}

}  // namespace
