/*
 * Checks how chat lines are cut out of the HTML stream, on three levels. Scan works on a complete
 * text, Feed on pieces whose unfinished rest is carried to the next call, and StreamReaderThread
 * takes pieces from a scripted transfer, converts them from KOI8-R and hands the lines to a sink.
 * Message builds the HTML and Line the expected result from the same time, nick and text. A marker
 * at offset 0 is not found, hence the filler before many texts.
 */
#include "server/stream_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "server/message_extractor.h"
#include "tests/server/chat_fragments.h"
#include "tests/support/recording_sink.h"
#include "tests/support/scripted_http_get.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kTime = "[12:34:56]";

std::string Koi(std::string win) {
  WinToKoi(win);
  return win;
}

Lines Scan(const std::string& text) { return CMessageExtractor::Scan(text); }

TEST(MessageScanTest, ComposesLinesFromTheMarkers) {
  const std::string a = Message(kTime, "Vasya", "hi all");
  const std::string b = Message("12:35:00  ", Win("Петя"), "<b>&amp;</b> <i>x</i>");
  EXPECT_EQ((Lines{Line(kTime, "Vasya", "hi all"),
                   Line("12:35:00  ", Win("Петя"), "<b>&amp;</b> <i>x</i>")}),
            Scan("<p>" + a + b));
}

TEST(MessageScanTest, EmptyNickOrTextStaysInItsOwnMessage) {
  const std::string next = Message(kTime, "next", "after");
  // With an empty part the closing marker follows the opening one directly. A search that began
  // one byte later would run on into the next message.
  static const struct { const char* nick; const char* text; } kCases[] = {
      {"", "text"}, {"nick", ""}, {"", ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.nick) + "|" + c.text);
    EXPECT_EQ((Lines{Line(kTime, c.nick, c.text), Line(kTime, "next", "after")}),
              Scan(" " + Message(kTime, c.nick, c.text) + next));
  }
}

TEST(MessageScanTest, ColourMarkerAtOffsetZeroIsNotSeen) {
  const std::string m = Message(kTime, "a", "b");
  const std::string fromMarker = m.substr(m.find(" size=-1"));
  EXPECT_EQ(Lines{}, Scan(fromMarker));
  EXPECT_EQ(Lines{Line(kTime, "a", "b")}, Scan("x" + fromMarker));
}

TEST(MessageScanTest, PrivateMarkCountsOnlyBeforeItsColourMarker) {
  const std::string plain = Message(kTime, "p", "plain");
  const std::string priv = Message(kTime, "q", "private", true);
  // The mark is decided anew for each message: private and plain ones alternate here.
  EXPECT_EQ((Lines{Line(kTime, "q", "private", true), Line(kTime, "p", "plain"),
                   Line(kTime, "q", "private", true), Line(kTime, "p", "plain")}),
            Scan(" " + priv + plain + priv + plain));
  // A mark far ahead marks only the message it stands before.
  EXPECT_EQ((Lines{Line(kTime, "p", "plain"), Line(kTime, "p", "plain"),
                   Line(kTime, "q", "private", true), Line(kTime, "p", "plain")}),
            Scan(" " + plain + plain + priv + plain));
  // A mark at offset 0 is not searched; one behind the colour marker (in the
  // text) does not mark the line.
  EXPECT_EQ(Lines{Line(kTime, "q", "private")}, Scan(priv));
  EXPECT_EQ(Lines{Line(kTime, "p", kPrivateMark)}, Scan(" " + Message(kTime, "p", kPrivateMark)));
}

TEST(MessageScanTest, MessageMissingAMarkerEndsTheScan) {
  const std::string m = Message(kTime, "nick", "text");
  const std::string last = Message(kTime, "z", "z");
  // Cut the message just inside each marker it needs: nothing is found, also
  // not a message before which the cut one stands.
  for (const char* marker : {" size=-1", "')>", "</a>: ", "\">", "</FONT>"}) {
    SCOPED_TRACE(marker);
    const std::size_t at = m.rfind(marker);
    ASSERT_NE(std::string::npos, at);
    // at + 1 keeps just the first byte of the marker, so the message stays incomplete.
    EXPECT_EQ(Lines{}, Scan(" " + m.substr(0, at + 1)));
    std::size_t stop = 99;
    EXPECT_EQ(Lines{Line(kTime, "z", "z")},
              CMessageExtractor::Scan(" " + last + m.substr(0, at + 1), &stop));
    // The 1 is the leading space. The scan stops on the closing tag of the last whole message, not
    // behind it.
    EXPECT_EQ(1 + last.find("</FONT>"), stop);
  }
}

// The extractor over a stream cut into pieces.
class ExtractorTest : public testing::Test {
 protected:
  Lines Feed(const std::string& piece) { return extractor_.Feed(piece); }
  Lines FeedAll(const std::vector<std::string>& pieces) {
    Lines all;
    for (const auto& piece : pieces)
      for (auto& line : Feed(piece)) all.push_back(std::move(line));
    return all;
  }
  CMessageExtractor extractor_;
};

TEST_F(ExtractorTest, MessageCutAtEveryByteYieldsOneLine) {
  const std::string body =
      "<br>" + Message(kTime, Win("Вася"), "a <b>b</b>", true) + Message(kTime, "", "") + "<br>";
  const Lines want = {Line(kTime, Win("Вася"), "a <b>b</b>", true), Line(kTime, "", "")};
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    SCOPED_TRACE(cut);
    // A fresh extractor, so no rest of the previous cut is carried into this one.
    extractor_ = CMessageExtractor();
    EXPECT_EQ(want, FeedAll({body.substr(0, cut), body.substr(cut)}));
  }
}

TEST_F(ExtractorTest, MessageSpreadOverManyPiecesYieldsOneLine) {
  const std::string body = " " + Message(kTime, "n", "t") + Message(kTime, "m", "u");
  std::vector<std::string> bytes;
  for (const char ch : body) bytes.emplace_back(1, ch);
  EXPECT_EQ((Lines{Line(kTime, "n", "t"), Line(kTime, "m", "u")}), FeedAll(bytes));
  // The rest still starts with the last message's closing tag, which is what Scan reports as its
  // stop.
  EXPECT_EQ(body.substr(body.rfind("</FONT>")), extractor_.Carry());
}

TEST_F(ExtractorTest, RestLongerThanTheLimitIsDropped) {
  const std::string m = Message(kTime, "n", "t");
  const std::string head = m.substr(0, 40);
  static const struct { std::size_t rest; bool found; } kCases[] = {{20024, true}, {20025, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rest);
    extractor_ = CMessageExtractor();
    // Makes the first piece exactly c.rest bytes: 19984 dots and 40 bytes of message for 20024. At
    // 20025 the rest is dropped, so the message's second half finds no beginning.
    const std::string filler(c.rest - head.size(), '.');
    EXPECT_EQ(Lines{}, Feed(filler + head));
    EXPECT_EQ(c.found ? Lines{Line(kTime, "n", "t")} : Lines{}, Feed(m.substr(40)));
  }
}

// StreamReaderThread over the scripted transport.
class StreamReaderThreadTest : public testing::Test {
 protected:
  // Runs the reader over the pieces (Windows-1251; sent as KOI8-R).
  int Run(std::vector<std::string> pieces, bool failOpen = false) {
    for (auto& piece : pieces) piece = Koi(piece);
    // Each run replaces the transfer but keeps the sink, so a test with several runs clears the
    // sink between them.
    get_ = std::make_unique<CScriptedHttpGet>(HttpScript{pieces, failOpen});
    return StreamReaderThread("http://h/pframe", *get_, sink_);
  }
  Lines Handed() const { return sink_.Lines(); }

  CRecordingSink sink_;
  std::unique_ptr<CScriptedHttpGet> get_;
};

TEST_F(StreamReaderThreadTest, DiscardsTheFirstPieceAndEndsWithOneDisconnect) {
  const std::string m = Message(kTime, Win("Ёж"), Win("Привет"));
  // The message in the first piece is not reported, the second piece gives one line, and the empty
  // third piece ends the stream before the last is read.
  EXPECT_EQ(0, Run({"<html>" + m, " " + m, "", " " + m}));
  EXPECT_EQ((Lines{Line(kTime, Win("Ёж"), Win("Привет")), "Disconnect!"}), Handed());
  EXPECT_EQ("http://h/pframe", get_->Url());
  EXPECT_TRUE(get_->Closed());
}

TEST_F(StreamReaderThreadTest, EmptyStreamEndsAtOnce) {
  EXPECT_EQ(0, Run({}));
  EXPECT_EQ(Lines{"Disconnect!"}, Handed());
}

TEST_F(StreamReaderThreadTest, FailedOpenHandsOverNothing) {
  EXPECT_EQ(1, Run({" " + Message(kTime, "a", "b")}, true));
  // A stream that did not open ends without the "Disconnect!" that follows one that did, even an
  // empty one.
  EXPECT_EQ(Lines{}, Handed());
}

TEST_F(StreamReaderThreadTest, PieceOf20024BytesIsScannedAndEndsTheStream) {
  const std::string m = Message(kTime, "a", "b");
  const std::string late = " " + Message(kTime, "late", "x");
  static const struct { std::size_t size; bool readsOn; } kCases[] = {{20024, false},
                                                                      {20023, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    sink_.Clear();
    std::string big = " " + m;
    // Pads behind the message, so the message is found while the piece has the exact size: 20024
    // bytes end the stream, 20023 do not.
    big.resize(c.size, '.');
    EXPECT_EQ(0, Run({"head", big, late}));
    Lines want = {Line(kTime, "a", "b")};
    if (c.readsOn) want.push_back(Line(kTime, "late", "x"));
    want.push_back("Disconnect!");
    EXPECT_EQ(want, Handed());
  }
  // The first piece counts too, unscanned.
  sink_.Clear();
  // Longer than 20024 bytes, so the reader ends here: neither the message at its end nor the later
  // piece is reported.
  EXPECT_EQ(0, Run({std::string(20024, '.') + m, late}));
  EXPECT_EQ(Lines{"Disconnect!"}, Handed());
}

TEST_F(StreamReaderThreadTest, StopsAtOnceWhenTheSinkIsClosed) {
  const std::string m = Message(kTime, "a", "b");
  sink_.RefuseLine(2);
  EXPECT_EQ(0, Run({"head", " " + m + m + m, " " + m}));
  // The refused second line is still recorded; the third message and the next piece are not
  // reached.
  EXPECT_EQ((Lines{Line(kTime, "a", "b"), Line(kTime, "a", "b")}), Handed());
  EXPECT_TRUE(get_->Closed());
  EXPECT_EQ(2, get_->WaitCalls());
}

TEST(StreamUrlTest, EscapesLoginAndTicketAndFormEncodesTheChannel) {
  // The login keeps its Windows-1251 bytes, "В" as %C2, while the channel is converted to KOI8-R,
  // "Ф" as %E6. The space is %20 in the ticket but "+" in the channel.
  EXPECT_EQ(
      "http://chat:81/pframe?username=%C2%E0%F1%FF%26x%3D1&ticket=ab%2Bc%20d"
      "&channel=%E6%CC%D5%C4+%31&chpwd=",
      ComposeStreamUrl("chat:81", Win("Вася&x=1"), "ab+c d", Win("Флуд 1")));
  EXPECT_EQ("http://h/pframe?username=&ticket=&channel=&chpwd=", ComposeStreamUrl("h", "", "", ""));
}

}  // namespace
