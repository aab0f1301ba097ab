/*
 * Turns the target of an HTTP request into a decoded path and a list of name=value pairs, and
 * looks a value up by name. One decoding loop serves both path and query; they differ only in what
 * a plus means. A target is cut at its separators first and decoded afterwards, so an escaped
 * separator stays data.
 */
#include "tools/chatd/query.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "+" is a space in a query value, a plus anywhere else.
std::string Decode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Decoded bytes are not looked at again, so "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string PercentDecode(std::string_view text) { return Decode(text, true); }

std::string TargetPath(std::string_view target) { return Decode(target.substr(0, target.find('?')), false); }

QueryPairs ParseTargetQuery(std::string_view target) {
  QueryPairs pairs;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return pairs;
  std::string_view rest = target.substr(question + 1);
  // A fragment never reaches a server, but a hand-typed target may hold one.
  rest = rest.substr(0, rest.find('#'));
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(PercentDecode(item), std::string());
      } else {
        // Only the first "=" splits, so "a=b=c" gives "a" and "b=c".
        pairs.emplace_back(PercentDecode(item.substr(0, eq)), PercentDecode(item.substr(eq + 1)));
      }
    }
    // Without this stop npos + 1 would wrap to 0 and the same item would be read forever.
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return pairs;
}

std::optional<std::string> QueryValue(const QueryPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}
