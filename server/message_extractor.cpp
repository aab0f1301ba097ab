#include "server/message_extractor.h"

#include "server/wire_format.h"

namespace {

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
    const std::size_t p = Find(text, wire::kColourMarker, c + 1);
    if (p == kNone) break;
    if (!markSearched || (m != kNone && m < c + 1)) {
      m = Find(text, wire::kPrivateMark, c + 1);
      markSearched = true;
    }
    const std::size_t q = Find(text, wire::kNickStart, p + wire::kNickSearchOffset);
    if (q == kNone) break;
    // The nick and the text are searched from where an empty one would end,
    // so an empty nick or text stays part of its own message.
    const std::size_t r = Find(text, wire::kNickEnd, q + wire::kNickStart.size());
    if (r == kNone) break;
    const std::size_t s = Find(text, wire::kTextStart, r + wire::kTextSearchOffset);
    if (s == kNone) break;
    const std::size_t t = Find(text, wire::kTextEnd, s + wire::kTextStart.size());
    if (t == kNone) break;

    std::string line;
    if (m != kNone && m < p) line += wire::kLinePrivateMark;
    line += text.substr(p + wire::kColourMarker.size(), wire::kTimeBytes);
    line += wire::kLineNickOpen;
    const std::size_t nick = q + wire::kNickStart.size();
    line += text.substr(nick, r - nick);
    line += wire::kLineNickClose;
    const std::size_t body = s + wire::kTextStart.size();
    line += text.substr(body, t - body);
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
