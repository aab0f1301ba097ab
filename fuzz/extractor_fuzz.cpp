// Message extraction from a stream cut into pieces. The first bytes of the
// input choose where the rest is cut; extraction over the pieces, with the
// carry-over between them, must give exactly the lines a scan of the whole
// gives, and the stream reader over the same pieces (served one per wait)
// must hand over those lines of everything after its first piece, then
// "Disconnect!".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/koi8.h"
#include "server/message_extractor.h"
#include "server/piece_reader.h"
#include "server/stream_reader.h"
#include "tests/support/recording_sink.h"
#include "tests/support/scripted_http_get.h"

namespace {

// Cuts text at the lengths the seed bytes give, cycling: 1 to 255 bytes,
// and for the byte 255 a piece of the reader's stop size or more.
std::vector<std::string> Cut(std::string_view seed, std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (!text.empty()) {
    std::size_t len = text.size();
    if (!seed.empty()) {
      const auto b = static_cast<unsigned char>(seed[i++ % seed.size()]);
      len = b == 255 ? kStopPieceBytes + i % 3 : 1 + b;
    }
    pieces.emplace_back(text.substr(0, len));
    text.remove_prefix(pieces.back().size());
  }
  return pieces;
}

void AppendAll(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t seedBytes = static_cast<unsigned char>(input[0]) % 8;
  if (size < 1 + seedBytes) return 0;
  const std::string_view seed = input.substr(1, seedBytes);
  const std::string_view stream = input.substr(1 + seedBytes);

  // A rest longer than the carry limit is dropped on purpose; below it no
  // cut may change the lines.
  const std::string_view bounded = stream.substr(0, CMessageExtractor::kMaxCarryBytes);
  const std::vector<std::string> whole = CMessageExtractor::Scan(bounded);
  for (const std::string& line : whole) FUZZ_CHECK(line.size() >= 13);
  CMessageExtractor extractor;
  std::vector<std::string> fed;
  for (const std::string& piece : Cut(seed, bounded)) AppendAll(fed, extractor.Feed(piece));
  FUZZ_CHECK(fed == whole);
  FUZZ_CHECK(extractor.Carry().size() <= bounded.size());

  // The reader over the whole stream, one piece per wait, in KOI8-R on the
  // wire: it skips the first piece, converts and extracts the others until
  // one of the stop size has been read, then says "Disconnect!".
  const std::vector<std::string> pieces = Cut(seed, stream);
  HttpScript script;
  CMessageExtractor model;
  std::vector<std::string> want;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string koi = pieces[i];
    WinToKoi(koi);
    script.pieces.push_back(koi);
    if (i > 0) {
      std::string win = koi;
      KoiToWin(win);
      AppendAll(want, model.Feed(win));
    }
    if (pieces[i].size() >= kStopPieceBytes) break;
  }
  want.push_back("Disconnect!");
  CScriptedHttpGet http(script);
  CRecordingSink sink;
  FUZZ_CHECK(StreamReaderThread("http://127.0.0.1:1/pframe", http, sink) == 0);
  FUZZ_CHECK(sink.Lines() == want);
  FUZZ_CHECK(http.Closed());
  return 0;
}
