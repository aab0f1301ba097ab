/*
 * Decodes console input in two stages that each keep a little state between calls. Feed joins
 * surrogate halves into code points, and Append settles line ends and writes UTF-8. One decoder
 * must therefore see all pieces of an input, in order.
 */
#include "tools/kb/console_input.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void CConsoleInputDecoder::Feed(std::u16string_view units, std::string* out) {
  for (const char16_t u : units) {
    if (m_high != 0) {
      const char16_t high = m_high;
      m_high = 0;
      if (IsLow(u)) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        Append(0x10000 + ((char32_t{high} - 0xD800) << 10) + (u - 0xDC00), out);
        continue;
      }
      // The stray high half is replaced, and u is then handled on its own, so it is not lost with
      // it.
      Append(kReplacement, out);
    }
    if (IsHigh(u)) {
      m_high = u;
    } else if (IsLow(u)) {
      Append(kReplacement, out);
    } else {
      Append(u, out);
    }
  }
}

// Every code point passes here, so a CR is held back until the next one
// shows whether it starts a CR LF.
void CConsoleInputDecoder::Append(char32_t code, std::string* out) {
  if (m_pendingCr) {
    m_pendingCr = false;
    // CR LF leaves just the LF; a CR before anything else, another CR included, is written out.
    if (code != U'\n') out->push_back('\r');
  }
  if (code == U'\r') {
    m_pendingCr = true;
    return;
  }
  AppendUtf8(code, out);
}
