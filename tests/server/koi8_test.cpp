/*
 * Checks the conversions between KOI8-R and Windows-1251 byte by byte, then the two URL encoders.
 * Koi and WinFromKoi return converted copies, so a round trip can be written as one expression.
 * The way back loses information: KOI8-R bytes without a counterpart become spaces. FormUrlEncode
 * converts to KOI8-R itself, while PercentEscape escapes the bytes it is given.
 */
#include "server/koi8.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/cp1251.h"

namespace {

std::string Koi(std::string win) {
  WinToKoi(win);
  return win;
}

std::string WinFromKoi(std::string koi) {
  KoiToWin(koi);
  return koi;
}

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

TEST(KoiToWinTest, MapsEveryByteAsTheTableSays) {
  // The KOI8-R alphabet, small then capital, in the code page's own order.
  const std::string letters = Win(
      "юабцдефгхийклмнопярстужвьызшэщчъ"
      "ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ");
  ASSERT_EQ(64u, letters.size());
  int spaces = 0;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string got = WinFromKoi(Byte(b));
    if (b < 128) {
      EXPECT_EQ(Byte(b), got);
    } else if (b >= 0xC0) {
      // Index 0 is 0xC0, the small "ю", and index 32 is 0xE0, its capital.
      EXPECT_EQ(letters.substr(b - 0xC0, 1), got);
    } else if (got == " ") {
      ++spaces;
    }
  }
  // Of the 64 bytes from 0x80 to 0xBF, six have a counterpart, the first six entries of kSigns,
  // which leaves 58.
  EXPECT_EQ(58, spaces);
  static const struct { int koi; int win; } kSigns[] = {
      {0x9A, 0xA0}, {0x9C, 0xB0}, {0x9E, 0xB7}, {0xA3, 0xB8}, {0xB3, 0xA8}, {0xBF, 0xA9},
      {0x80, ' '},  {0x9B, ' '},  {0xA0, ' '},  {0xB4, ' '},  {0xBE, ' '}};
  for (const auto& c : kSigns) {
    SCOPED_TRACE(c.koi);
    EXPECT_EQ(Byte(c.win), WinFromKoi(Byte(c.koi)));
  }
}

TEST(WinToKoiTest, InvertsTheSharedCharactersAndPassesTheRest) {
  int restored = 0;
  for (int b = 128; b < 256; ++b)
    if (WinFromKoi(Koi(Byte(b))) == Byte(b)) ++restored;
  // The 64 letters and the six signs survive the round trip.
  EXPECT_EQ(70, restored);
  // Bytes KOI8-R lacks pass unchanged and come back as their table entry.
  static const struct { int win; int back; } kLacking[] = {
      {0xAB, ' '}, {0x9C, 0xB0}, {0xB3, 0xA8}, {0xB9, ' '}, {0x85, ' '}};
  for (const auto& c : kLacking) {
    SCOPED_TRACE(c.win);
    EXPECT_EQ(Byte(c.win), Koi(Byte(c.win)));
    EXPECT_EQ(Byte(c.back), WinFromKoi(Byte(c.win)));
  }
  const std::string text = "Hi, " + Win("Ёжик в тумане, ё-моё! ©°·") + "\xA0";
  EXPECT_EQ(text, WinFromKoi(Koi(text)));
  EXPECT_EQ(text.size(), Koi(text).size());
}

TEST(FormUrlEncodeTest, EncodesEveryByte) {
  // Letters are escaped as well, and a space becomes "+". 0xAB has no KOI8-R form, so it is
  // escaped unchanged.
  static const struct { std::string win; const char* want; } kCases[] = {
      {"ab c", "%61%62+%63"},
      {"a+b%", "%61%2B%62%25"},
      {Win("Ан"), "%E1%CE"},
      {"", ""},
      {"\xAB", "%AB"},
      {"&#= ~\x01\x7F", "%26%23%3D+%7E%01%7F"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.win);
    EXPECT_EQ(c.want, FormUrlEncode(c.win));
  }
}

TEST(PercentEscapeTest, KeepsOnlyUnreservedBytes) {
  // Here a space becomes %20, not "+", and high bytes are not converted first.
  static const struct { std::string bytes; const char* want; } kCases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c=d#e+f%g?h/", "a%20b%26c%3Dd%23e%2Bf%25g%3Fh%2F"},
      {"\xE1\xCE\xFF\x80", "%E1%CE%FF%80"},
      {"'\"<>", "%27%22%3C%3E"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.want, PercentEscape(c.bytes));
  }
}

}  // namespace
