#include "server/koi8.h"

#include <array>

namespace {

// Entry i - 128 is the Windows-1251 byte of the character KOI8-R byte i stands
// for; the 58 characters Windows-1251 lacks are spaces.
constexpr std::array<unsigned char, 128> kKoiToWin = {
    // 0x80 - 0x8F: box drawing and blocks
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    // 0x90 - 0x9F: blocks and signs; no-break space, degree, middle dot
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 0xA0, 32, 0xB0, 32, 0xB7, 32,
    // 0xA0 - 0xAF: double-line box drawing; small yo at 0xA3
    32, 32, 32, 0xB8, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    // 0xB0 - 0xBF: double-line box drawing; capital Yo at 0xB3, (c) at 0xBF
    32, 32, 32, 0xA8, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 0xA9,
    // 0xC0 - 0xDF: small letters in KOI8-R order (yu a b ts d e f g kh i ...)
    0xFE, 0xE0, 0xE1, 0xF6, 0xE4, 0xE5, 0xF4, 0xE3, 0xF5, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE,
    0xEF, 0xFF, 0xF0, 0xF1, 0xF2, 0xF3, 0xE6, 0xE2, 0xFC, 0xFB, 0xE7, 0xF8, 0xFD, 0xF9, 0xF7, 0xFA,
    // 0xE0 - 0xFF: the capital letters in the same order
    0xDE, 0xC0, 0xC1, 0xD6, 0xC4, 0xC5, 0xD4, 0xC3, 0xD5, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE,
    0xCF, 0xDF, 0xD0, 0xD1, 0xD2, 0xD3, 0xC6, 0xC2, 0xDC, 0xDB, 0xC7, 0xD8, 0xDD, 0xD9, 0xD7, 0xDA,
};

// The inverse: for each Windows-1251 byte of 128 and above, the first KOI8-R
// byte whose entry equals it, or the byte itself when there is none.
constexpr std::array<unsigned char, 128> BuildWinToKoi() {
  std::array<unsigned char, 128> table{};
  for (int b = 128; b < 256; ++b) table[b - 128] = static_cast<unsigned char>(b);
  for (int j = 255; j >= 128; --j) {
    const unsigned char win = kKoiToWin[j - 128];
    if (win >= 128) table[win - 128] = static_cast<unsigned char>(j);
  }
  return table;
}

constexpr std::array<unsigned char, 128> kWinToKoi = BuildWinToKoi();

// Both conversions as full 256-byte tables (bytes below 128 map to
// themselves), so converting a stream piece is one look-up per byte with no
// branch.
constexpr std::array<unsigned char, 256> Full(const std::array<unsigned char, 128>& upper) {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 128; ++b) table[b] = static_cast<unsigned char>(b);
  for (int b = 128; b < 256; ++b) table[b] = upper[b - 128];
  return table;
}

constexpr std::array<unsigned char, 256> kKoiToWinFull = Full(kKoiToWin);
constexpr std::array<unsigned char, 256> kWinToKoiFull = Full(kWinToKoi);

void Convert(std::string& text, const std::array<unsigned char, 256>& table) {
  for (char& ch : text) ch = static_cast<char>(table[static_cast<unsigned char>(ch)]);
}

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char b) {
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

bool IsUnreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '.' || b == '_' || b == '~';
}

}  // namespace

void KoiToWin(std::string& text) { Convert(text, kKoiToWinFull); }

void WinToKoi(std::string& text) { Convert(text, kWinToKoiFull); }

std::string FormUrlEncode(std::string_view win) {
  std::string koi(win);
  WinToKoi(koi);
  std::string out;
  out.reserve(koi.size() * 3);
  for (const char ch : koi) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == ' ')
      out += '+';
    else
      AppendEscaped(out, b);
  }
  return out;
}

std::string PercentEscape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (IsUnreserved(b))
      out += ch;
    else
      AppendEscaped(out, b);
  }
  return out;
}
