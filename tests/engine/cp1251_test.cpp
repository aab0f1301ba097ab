#include "engine/cp1251.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every byte but 0x98 survives the trip through UTF-8; this catches a wrong
// or duplicated entry anywhere in the table.
TEST(Cp1251Test, EveryAssignedByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    if (b == 0x98) continue;
    SCOPED_TRACE(b);
    const std::string win(1, static_cast<char>(b));
    std::string back;
    ASSERT_TRUE(Utf8ToWin(WinToUtf8(win), &back));
    EXPECT_EQ(win, back);
  }
}

TEST(Cp1251Test, KnownCharacters) {
  static const struct { const char* win; const char* utf8; } kCases[] = {
      {"\xC0\xDF\xE0\xFF", "АЯая"},
      {"\xA8\xB8", "Ёё"},
      {"\x80\x81\x83\x90", "ЂЃѓђ"},
      {"\x88\x96\x97\xB9", "€–—№"},
      {"\xA0\xAB\xBB", "\xC2\xA0«»"},
      {"\xA5\xB4\xAA\xBA\xB2\xB3\xAF\xBF", "ҐґЄєІіЇї"},
      {"\x98", "\xEF\xBF\xBD"},
      {"abc|\t", "abc|\t"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(c.utf8, WinToUtf8(c.win));
  }
}

TEST(Cp1251Test, RejectsWhatCannotBeConverted) {
  static const struct { const char* utf8; std::size_t badOffset; const char* head; } kCases[] = {
      {"ab\xEF\xBF\xBD", 2, "ab"},   // U+FFFD has no byte
      {"\xD0\x90\xE4\xB8\xAD", 2, "\xC0"},  // a CJK character
      {"a\xC0\xAF", 1, "a"},          // overlong "/"
      {"a\xED\xA0\x80", 1, "a"},      // a surrogate
      {"a\xD0", 1, "a"},              // truncated sequence
      {"\x80", 0, ""},                // stray continuation byte
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    std::size_t badOffset = 99;
    EXPECT_FALSE(Utf8ToWin(c.utf8, &out, &badOffset));
    EXPECT_EQ(c.badOffset, badOffset);
    EXPECT_EQ(c.head, out);
  }
}

TEST(Cp1251Test, WinReplacesWhatItCannotConvert) {
  EXPECT_EQ("\xCF\xF0\xE8\xE2\xE5\xF2!", Win("Привет!"));
  EXPECT_EQ("a?b", Win("a中b"));
  EXPECT_EQ("", Win(""));
}

}  // namespace

namespace {

TEST(Cp1251Test, TellsWellFormedUtf8) {
  static const struct { const char* text; bool utf8; } kCases[] = {
      {"", true},           {"abc", true},           {"Привет", true},
      {"日本\xF0\x9F\x98\x80", true},  // outside Windows-1251, still UTF-8
      {"\xCF\xF0\xE8", false},         // Windows-1251 "При"
      {"\xC0\xAF", false},             // overlong "/"
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
      {"\xD0", false},                 // cut short
      {"\x80", false},                 // a stray continuation byte
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.utf8, IsUtf8(c.text));
  }
}

}  // namespace
