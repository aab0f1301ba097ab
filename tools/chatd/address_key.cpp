/*
 * Turns a client's numeric address into the text its caps are counted under. CapKeyOf has
 * ParseIpv6 read the address into eight 16-bit groups; that cuts the text at "::" and lets
 * ParseSide read each part, with ParseIpv4 for a dotted ending. Text that fails any of these steps
 * comes back as it was, so a failed parse is an ordinary outcome here.
 */
#include "tools/chatd/address_key.h"

#include <array>
#include <cstdint>
#include <optional>

namespace {

using Groups = std::array<std::uint16_t, 8>;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a.b.c.d", each part 0 to 255 in at most three decimal digits.
std::optional<std::array<std::uint8_t, 4>> ParseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    int value = 0, digits = 0;
    // Stops after three digits: in "1234" the 4 stands where a dot or the end must be, and the
    // text is refused.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    bytes[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return bytes;
}

// The groups of one side of "::" (or of a whole address without one):
// colon-separated groups of 1 to 4 hex digits, the last of which may be an
// IPv4 address standing for two groups. Empty text is no group.
bool ParseSide(std::string_view text, bool lastSide, Groups& groups, int& count) {
  count = 0;
  if (text.empty()) return true;
  for (;;) {
    const auto colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && lastSide && group.find('.') != std::string_view::npos) {
      const auto v4 = ParseIpv4(group);
      // The dotted part fills two groups, so at most six may come before it.
      if (!v4 || count > 6) return false;
      groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      return true;
    }
    // An empty group comes from a stray colon at either end, as in "1:2:".
    if (group.empty() || group.size() > 4 || count >= 8) return false;
    unsigned value = 0;
    for (const char c : group) {
      const int digit = HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

std::optional<Groups> ParseIpv6(std::string_view text) {
  Groups head{}, tail{};
  int headCount = 0, tailCount = 0;
  const auto gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseSide(text, true, head, headCount) || headCount != 8) return std::nullopt;
    return head;
  }
  // The search starts one character on, so overlapping colons as in ":::" are refused too.
  if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  // The gap must stand for at least one group, hence 7 and not 8.
  if (!ParseSide(text.substr(0, gap), false, head, headCount) ||
      !ParseSide(text.substr(gap + 2), true, tail, tailCount) || headCount + tailCount > 7) {
    return std::nullopt;
  }
  Groups groups{};
  for (int i = 0; i < headCount; ++i) groups[i] = head[i];
  // In "2001:db8::7" the head fills groups 0 and 1 and the tail's 7 goes to group 7; the zeros
  // between are the gap.
  for (int i = 0; i < tailCount; ++i) groups[8 - tailCount + i] = tail[i];
  return groups;
}

}  // namespace

std::string CapKeyOf(std::string_view address) {
  const auto groups = ParseIpv6(address);
  if (!groups) return std::string(address);
  const Groups& g = *groups;
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff) {
    return std::to_string(g[6] >> 8) + '.' + std::to_string(g[6] & 0xff) + '.' +
           std::to_string(g[7] >> 8) + '.' + std::to_string(g[7] & 0xff);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 4; ++i) {
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = g[i] >> shift & 15;
      // Leading zeros are skipped but the last digit is kept: 0x0db8 gives "db8" and 0 gives "0".
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      key += kHex[digit];
    }
    key += ':';
  }
  return key + ":/64";
}
