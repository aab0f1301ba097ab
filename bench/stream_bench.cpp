// Message extraction from the pieces of a channel stream: the KOI8-R to
// Windows-1251 conversion and the extractor on pieces cut at arbitrary
// places, the extractor alone, and the whole reader loop over a scripted
// transfer. The messages are the replacement chat server's own fragments.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/kb_generator.h"
#include "server/chat_login.h"
#include "server/curl_http_get.h"
#include "server/koi8.h"
#include "server/message_extractor.h"
#include "server/stream_reader.h"
#include "tests/support/recording_sink.h"
#include "tests/support/scripted_http_get.h"
#include "tools/chatd/chat_server.h"
#include "tools/chatd/pages.h"

namespace {

constexpr std::size_t kStreamBytes = 8 << 20;
constexpr std::uint32_t kMaxPiece = 16384;  // what libcurl hands over at most

struct Stream {
  std::vector<std::string> koiPieces;
  std::vector<std::string> winPieces;
  std::size_t bytes = 0;
  std::size_t messages = 0;
};

const Stream& TheStream() {
  static const Stream stream = [] {
    const CVocabulary vocab(5000, 1.0, 100);
    ConversationOptions talk;
    talk.remarks = 20000;
    const std::vector<std::string> remarks = GenerateConversation(vocab, talk);
    const char* nicks[] = {"\xC2\xE0\xF1\xFF", "\xCE\xEB\xFF", "Petrovich", "\xC2\xE5\xF0\xF2\xF3\xED"};
    Stream s;
    std::string win;
    CBenchRandom rnd(3);
    for (std::size_t n = 0; win.size() < kStreamBytes; ++n) {
      MessageFragmentArgs m;
      m.kind = rnd.Chance(10) ? MessageKind::kPrivate : rnd.Chance(5) ? MessageKind::kAction
                                                                       : MessageKind::kPublic;
      m.time = TimeField(static_cast<int>(n / 3600 % 24), static_cast<int>(n / 60 % 60),
                         static_cast<int>(n % 60));
      m.nick = nicks[rnd.Below(4)];
      m.text = remarks[n % remarks.size()];
      win += MessageFragment(m);
      ++s.messages;
    }
    // Cut anywhere, as the network does; the extractor carries a cut
    // message over to the next piece.
    for (std::size_t at = 0; at < win.size();) {
      const std::size_t size = std::min<std::size_t>(1 + rnd.Below(kMaxPiece), win.size() - at);
      s.winPieces.push_back(win.substr(at, size));
      std::string koi = s.winPieces.back();
      WinToKoi(koi);
      s.koiPieces.push_back(std::move(koi));
      at += size;
    }
    s.bytes = win.size();
    return s;
  }();
  return stream;
}

struct Figure {
  double mbps = 0;
  double linesPerSecond = 0;
};
Figure gConvertAndExtract, gExtractOnly, gReaderLoop, gChatd;
std::size_t gChatdLines = 0;

void Finish(benchmark::State& state, std::size_t lines) {
  const Stream& s = TheStream();
  state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes) * state.iterations());
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ConvertAndExtract(benchmark::State& state) {
  const Stream& s = TheStream();
  std::size_t lines = 0;
  for (auto _ : state) {
    CMessageExtractor extractor;
    lines = 0;
    for (const std::string& koi : s.koiPieces) {
      std::string piece = koi;
      KoiToWin(piece);
      lines += extractor.Feed(piece).size();
    }
    benchmark::DoNotOptimize(lines);
  }
  Finish(state, lines);
}

void BM_ExtractOnly(benchmark::State& state) {
  const Stream& s = TheStream();
  std::size_t lines = 0;
  for (auto _ : state) {
    CMessageExtractor extractor;
    lines = 0;
    for (const std::string& piece : s.winPieces) lines += extractor.Feed(piece).size();
    benchmark::DoNotOptimize(lines);
  }
  Finish(state, lines);
}

// Counts lines without keeping them or locking, so the reader loop's figure
// holds no work of the sink's.
class CCountingSink : public LineSink {
 public:
  bool HandOver(const std::string& line) override {
    m_lines += line.size() > 0 ? 1 : 0;
    return true;
  }
  std::size_t Lines() const { return m_lines; }

 private:
  std::size_t m_lines = 0;
};

// The reader's own loop: each scripted piece is one wait, read, convert and
// extract, and every line goes to the sink ("Disconnect!" counted too).
void BM_ReaderLoop(benchmark::State& state) {
  const Stream& s = TheStream();
  HttpScript script;
  script.pieces.push_back("<html><head></head><body>");  // the dropped first piece
  script.pieces.insert(script.pieces.end(), s.koiPieces.begin(), s.koiPieces.end());
  std::size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CScriptedHttpGet http(script);
    CCountingSink sink;
    state.ResumeTiming();
    StreamReaderThread("http://127.0.0.1:1/pframe", http, sink);
    lines = sink.Lines();
  }
  Finish(state, lines);
}

// besedka-chatd in this process on a free loopback port, one stream read by
// the client's own login and reader over libcurl, and remarks posted into
// the server's core as fast as it takes them: lines per second as the
// client receives them, from the first post to the last line.
void BM_ChatdLoopback(benchmark::State& state) {
  const std::size_t remarks = static_cast<std::size_t>(state.range(0));
  const std::string channel = "\xCE\xE1\xF9\xE8\xE9";  // Общий
  for (auto _ : state) {
    ChatServerOptions options;
    options.port = 0;
    options.core.channels = {channel};
    options.core.limits.remarksPerSecond = std::numeric_limits<std::size_t>::max();
    options.core.limits.queueLimitBytes = std::size_t{1} << 30;
    options.log = [](const std::string&) {};
    CChatServer server(options);
    if (!server.Start()) {
      state.SkipWithError("the chat server did not start");
      return;
    }
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    ChatLogin login(host, CurlHttpFactory());
    const LoginResult result = login.RequestChannelList("reader", "pw");
    if (!result.ok) {
      state.SkipWithError("login failed");
      return;
    }
    auto sink = std::make_shared<CRecordingSink>();
    auto reader = CStreamReader::Start(ComposeStreamUrl(host, "reader", result.ticket, channel),
                                       CurlHttpFactory(), sink);
    const auto opened = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server.Core().StreamCount(channel) == 0 && std::chrono::steady_clock::now() < opened) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto poster = server.Core().Login("poster", "pw");
    // Only a member posts; its own copy of the remarks is thrown away.
    const auto posterStream = server.Core().OpenStream("poster", poster.ticket, channel);
    // The server holds messages back for a moment after a stream's first
    // piece; start the clock once that has passed.
    std::this_thread::sleep_for(options.firstPieceGap * 2);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < remarks;) {
      // Past the channel's budget a remark is refused: post it again a
      // moment later, as fast as the channel takes remarks.
      if (server.Core().Post("poster", poster.ticket, channel, "", "remark " + std::to_string(i)) ==
          ChatStatus::kTooFast) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        ++i;
      }
      posterStream.stream->Wait(std::chrono::milliseconds(0));
    }
    const bool all = sink->WaitFor(remarks, std::chrono::seconds(60)).size() >= remarks;
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    gChatdLines = sink->Lines().size();
    server.Stop();
    reader->Join(10000);
    if (!all) state.SkipWithError("not every remark arrived");
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(remarks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ConvertAndExtract)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ExtractOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReaderLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ChatdLoopback)->Arg(3000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

class CStreamReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Figure* f = nullptr;
      const std::string name = run.benchmark_name();
      if (name.rfind("BM_ConvertAndExtract", 0) == 0) f = &gConvertAndExtract;
      else if (name.rfind("BM_ExtractOnly", 0) == 0) f = &gExtractOnly;
      else if (name.rfind("BM_ReaderLoop", 0) == 0) f = &gReaderLoop;
      else if (name.rfind("BM_ChatdLoopback", 0) == 0) f = &gChatd;
      if (f == nullptr) continue;
      if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) {
        f->mbps = it->second.value / 1e6;
      }
      if (auto it = run.counters.find("lines_per_s"); it != run.counters.end()) {
        f->linesPerSecond = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string Render() {
  const Stream& s = TheStream();
  CMarkdownTable table("Stream extraction", {"Path", "MB/s", "Lines/s"});
  table.AddRow({"KOI8-R pieces: convert and extract", Fixed(gConvertAndExtract.mbps, 0),
                Fixed(gConvertAndExtract.linesPerSecond, 0)});
  table.AddRow({"Windows-1251 pieces: extract only", Fixed(gExtractOnly.mbps, 0),
                Fixed(gExtractOnly.linesPerSecond, 0)});
  table.AddRow({"Reader loop over a scripted transfer", Fixed(gReaderLoop.mbps, 0),
                Fixed(gReaderLoop.linesPerSecond, 0)});
  table.AddRow({"besedka-chatd on loopback through the client's login and reader", "-",
                Fixed(gChatd.linesPerSecond, 0)});
  table.AddNote(Fixed(static_cast<double>(s.bytes) / 1e6, 1) + " MB of the chat server's message "
                "fragments (" + std::to_string(s.messages) + " messages), cut into " +
                std::to_string(s.koiPieces.size()) + " pieces of 1 to 16384 bytes at random places.");
  table.AddNote("besedka-chatd: 3000 remarks posted into the server's core as fast as it takes them, "
                "one stream read by the client over libcurl; the clock runs from the first post to the "
                "last line. The channel sends each reader at most 64 KiB a second (bursts of 12 KiB), "
                "so that no piece reaches the 20024 bytes at which the client ends its stream; that "
                "budget sets this figure.");
  return table.Render();
}

}  // namespace

int main(int argc, char** argv) {
  CurlGlobalInit();
  CStreamReporter reporter;
  return RunBenchmarksAndReport(argc, argv, Render, &reporter);
}
