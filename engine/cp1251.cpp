#include "engine/cp1251.h"

#include <array>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Marks the hole at 0x98. Zero cannot clash with a real entry, since code points below 0x80 never
// reach the table.
constexpr char32_t kUnassigned = 0;

// Code points of the bytes 0x80-0xBF; 0xC0-0xFF are U+0410-U+044F in order.
constexpr char32_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    kUnassigned, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char32_t ByteToCodePoint(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
  return kHighHalf[byte - 0x80];
}

// The Windows-1251 byte of a code point, or -1 when the code page lacks it.
int CodePointToByte(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(0xC0 + (cp - 0x0410));
  // A linear search is enough for 64 entries; the hole is skipped so that it never counts as a
  // match.
  for (int i = 0; i < 64; ++i) {
    if (kHighHalf[i] != kUnassigned && kHighHalf[i] == cp) return 0x80 + i;
  }
  return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // Three bytes suffice: nothing in the table, nor U+FFFD, lies above U+FFFF.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 character at text[pos]. Returns its length and sets *cp,
// or returns 0 for an invalid sequence (overlong forms, surrogates, values
// beyond U+10FFFF, truncated or stray continuation bytes).
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t* cp) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  // The smallest value that needs this length. The bytes C0 80 decode to 0, below 0x80, and are
  // refused as overlong.
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: D0 90 gives 0x10, then 0x10 << 6 | 0x10 = 0x410, which
    // becomes byte 0xC0.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return length;
}

}  // namespace

std::string WinToUtf8(std::string_view win) {
  std::string out;
  // Two bytes per character fit Cyrillic letters; text with many three-byte signs, such as dashes,
  // makes the string grow.
  out.reserve(win.size() * 2);
  for (char c : win) {
    const unsigned char byte = static_cast<unsigned char>(c);
    AppendUtf8(out, byte == 0x98 ? kReplacement : ByteToCodePoint(byte));
  }
  return out;
}

namespace {

// The one walk over UTF-8 text behind both conversions. Strict: stops at
// the first character that is not UTF-8 or that Windows-1251 lacks, and
// gives its offset. Lenient: writes "?" for it (one for each byte of an
// invalid sequence) and goes on to the end.
bool ConvertUtf8(std::string_view utf8, std::string* out, bool lenient, std::size_t* badOffset) {
  out->clear();
  out->reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    const std::size_t length = DecodeUtf8(utf8, pos, &cp);
    const int byte = length == 0 ? -1 : CodePointToByte(cp);
    if (byte < 0 && !lenient) {
      if (badOffset != nullptr) *badOffset = pos;
      return false;
    }
    out->push_back(byte < 0 ? '?' : static_cast<char>(byte));
    pos += length == 0 ? 1 : length;
  }
  return true;
}

}  // namespace

bool Utf8ToWin(std::string_view utf8, std::string* out, std::size_t* badOffset) {
  return ConvertUtf8(utf8, out, false, badOffset);
}

std::string Win(std::string_view utf8) {
  std::string out;
  ConvertUtf8(utf8, &out, true, nullptr);
  return out;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = Utf8CharLength(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::size_t Utf8CharLength(std::string_view text, std::size_t pos) {
  char32_t cp = 0;
  return DecodeUtf8(text, pos, &cp);
}
