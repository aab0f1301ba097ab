#include "server/message_extractor.h"

namespace {

constexpr std::string_view kColourMarker = " size=-1 color=\"#cfcfff\">";
constexpr std::string_view kPrivateMark = "<font color=yellow size=-1>&gt;</font>";
constexpr std::string_view kNickStart = "')>";
constexpr std::string_view kNickEnd = "</a>: ";
constexpr std::string_view kTextStart = "\">";
constexpr std::string_view kTextEnd = "</FONT>";
constexpr std::size_t kTimeBytes = 10;
constexpr std::string_view::size_type kNone = std::string_view::npos;

// First occurrence of sub at or after start; none when start lies beyond
// the text.
std::size_t Find(std::string_view text, std::string_view sub, std::size_t start) {
  if (start > text.size()) return kNone;
  return text.find(sub, start);
}

}  // namespace

std::vector<std::string> CMessageExtractor::Scan(std::string_view text, std::size_t* stop) {
  std::vector<std::string> lines;
  std::size_t c = 0;
  // The private mark found by the last search from c + 1, and whether that
  // search was made. A mark at or past the new c + 1 is still the first one
  // from there, and no mark before means none later: one search serves many
  // messages instead of one search to the end of the text per message.
  std::size_t m = kNone;
  bool markSearched = false;
  for (;;) {
    const std::size_t p = Find(text, kColourMarker, c + 1);
    if (p == kNone) break;
    if (!markSearched || (m != kNone && m < c + 1)) {
      m = Find(text, kPrivateMark, c + 1);
      markSearched = true;
    }
    const std::size_t q = Find(text, kNickStart, p + 70);
    if (q == kNone) break;
    // The nick and the text are searched from where an empty one would end,
    // so an empty nick or text stays part of its own message.
    const std::size_t r = Find(text, kNickEnd, q + 3);
    if (r == kNone) break;
    const std::size_t s = Find(text, kTextStart, r + 10);
    if (s == kNone) break;
    const std::size_t t = Find(text, kTextEnd, s + 2);
    if (t == kNone) break;

    std::string line;
    if (m != kNone && m < p) line += '>';
    line += text.substr(p + kColourMarker.size(), kTimeBytes);
    line += " [";
    line += text.substr(q + 3, r - (q + 3));
    line += "] ";
    line += text.substr(s + 2, t - (s + 2));
    lines.push_back(std::move(line));
    c = t;
  }
  if (stop != nullptr) *stop = c;
  return lines;
}

std::vector<std::string> CMessageExtractor::Feed(std::string_view piece) {
  m_carry += piece;
  std::size_t stop = 0;
  std::vector<std::string> lines = Scan(m_carry, &stop);
  // The rest starts at the "</FONT>" of the last message, so the next scan,
  // which starts one byte in, sees it exactly as it would inside one piece.
  if (m_carry.size() - stop > kMaxCarryBytes)
    m_carry.clear();
  else
    m_carry.erase(0, stop);
  return lines;
}
