/*
 * Pins down the byte-level rules of the text helpers: lowering, splitting, bar-separated lists and
 * replacement. Cyrillic literals pass through Win first, so the helpers work on Windows-1251, one
 * byte per letter. Word lists, word lookup and variant rotation share one shape, a bar in front of
 * each item, and many cases probe what happens when bars are missing, doubled or trailing. Several
 * helpers change their argument in place, so the tests check the string left behind as well as the
 * result.
 */
#include "engine/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/cp1251.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes a copy because LowerWin edits its argument, which lets tests pass temporaries.
std::string Lowered(std::string text) {
  LowerWin(text);
  return text;
}

std::vector<std::string> Words(const char* utf8) { return SplitWords(Win(utf8)); }

std::vector<std::string> WinList(std::initializer_list<const char*> utf8) {
  std::vector<std::string> out;
  for (const char* s : utf8) out.push_back(Win(s));
  return out;
}

TEST(LowerWinTest, LowersExactlyTheCapitals) {
  // These pairs have no common distance (0x80 to 0x90, but 0x81 to 0x83), so they are listed one
  // by one; the two regular ranges are added below. A byte missing from the map must come back
  // unchanged.
  std::map<int, int> capitals = {
      {0xA8, 0xB8}, {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C},
      {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC},
      {0xA5, 0xB4}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
  for (int b = 'A'; b <= 'Z'; ++b) capitals[b] = b + 0x20;
  for (int b = 0xC0; b <= 0xDF; ++b) capitals[b] = b + 0x20;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto it = capitals.find(b);
    const int want = it == capitals.end() ? b : it->second;
    EXPECT_EQ(std::string(1, static_cast<char>(want)), Lowered(std::string(1, static_cast<char>(b))));
  }
}

TEST(LowerWinTest, Remark) {
  EXPECT_EQ(Win("привет, мир! ёж"), Lowered(Win("ПРИВЕТ, Мир! ЁЖ")));
  // The length 5 is given because the text holds a zero byte that would end a plain literal. "9"
  // stands apart so that it does not become part of the \x01 escape.
  EXPECT_EQ(std::string("a\0|\x01" "9", 5), Lowered(std::string("A\0|\x01" "9", 5)));
}

TEST(IsWordDelimiterTest, ExactlySeventeenBytes) {
  const std::string delimiters = " !\"%'*+,-./:;=?\\~";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // Searching a std::string does not count the terminator, so byte 0 is expected not to be a
    // delimiter.
    EXPECT_EQ(delimiters.find(static_cast<char>(b)) != std::string::npos,
              IsWordDelimiter(static_cast<unsigned char>(b)));
  }
}

TEST(SplitWordsTest, Cases) {
  EXPECT_EQ(WinList({"привет", "как", "дела"}), Words("  Привет,как дела?? "));
  EXPECT_THAT(Words("а а а"), ElementsAre(Win("а"), Win("а"), Win("а")));
  EXPECT_THAT(Words("...!"), IsEmpty());
  EXPECT_THAT(Words(""), IsEmpty());
  // A bar does not split words, so one typed in a remark stays inside its word.
  EXPECT_THAT(Words("a|b c"), ElementsAre("a|b", "c"));
  EXPECT_THAT(Words("x\ty\nz(1)_q"), ElementsAre("x\ty\nz(1)_q"));
}

TEST(SplitWordsTest, NoWordCap) {
  std::string remark;
  for (int i = 0; i < 250; ++i) remark += "w" + std::to_string(i) + " ";
  const std::vector<std::string> words = SplitWords(remark);
  ASSERT_EQ(250u, words.size());
  EXPECT_EQ("w249", words.back());
}

// An empty remark adds nothing, while one made only of delimiters still leaves a bar when it
// stands alone. Between words it adds no empty item: "а", "?", "б" give "|а|б", not "|а||б".
TEST(BuildWordListTest, Cases) {
  static const struct { std::vector<const char*> remarks; const char* want; } kCases[] = {
      {{"Привет", "", " как дела", "Ну!"}, "|привет|как|дела|ну|"},
      {{}, ""},
      {{"", ""}, ""},
      {{"?!"}, "|"},
      {{"а", "?", "б"}, "|а|б"},
      {{"x|", "y"}, "|x|y"},  // a remark ending on a bar needs no joining bar
      {{"a--b", "c"}, "|a|b|c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    std::vector<std::string> remarks;
    for (const char* r : c.remarks) remarks.push_back(Win(r));
    EXPECT_EQ(Win(c.want), BuildWordList(remarks));
  }
}

// Callers see their remarks lowered afterwards, but spaces and punctuation stay as they were.
TEST(BuildWordListTest, LowersTheRemarksInPlace) {
  std::vector<std::string> remarks = WinList({"ПРИВЕТ", "Как Дела"});
  BuildWordList(remarks);
  EXPECT_EQ(WinList({"привет", "как дела"}), remarks);
}

TEST(EqualsLoweredTest, Cases) {
  static const struct { const char* text; const char* lowered; bool want; } kCases[] = {
      {"Привет, ЁЖ!", "привет, ёж!", true},
      {"привет", "привет", true},
      {"", "", true},
      {"Привет", "Привет", false},  // the other side must be lower-case already
      {"привет", "приве", false},
      {"привет", "привет ", false},
      {"a b", "a,b", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, EqualsLowered(Win(c.text), Win(c.lowered)));
  }
}

// A match must follow a bar and end at a bar or the end of the list. So "ча" fails because "чай"
// goes on, "офе" has no bar before it, and "кофе|чай" may span two items. For "|чай" the word's
// own bar needs another in front: "||чай" has it, "|чай" does not.
TEST(HasWordTest, Cases) {
  static const struct { const char* list; const char* word; bool want; } kCases[] = {
      {"|кофе|чай", "чай", true},
      {"|кофе|чай", "кофе", true},
      {"|кофе|чай", "ча", false},
      {"|кофе|чай", "офе", false},
      {"|кофе|чай", "кофе|чай", true},
      {"", "чай", false},
      {"чай", "чай", false},
      {"|чайник|чай", "чай", true},
      {"|Чай", "чай", false},
      // Words that begin with bars: the empty items before the rest count.
      {"|кофе||чай", "|чай", true},
      {"|кофе|чай", "|чай", false},
      {"||чай", "|чай", true},
      {"|чай", "|чай", false},
      {"|кофе|xчай", "|чай", false},
      {"|кофе|||чай", "||чай", true},
      {"|кофе||чай", "||чай", false},
      {"||", "|", true},
      {"|", "|", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.word);
    EXPECT_EQ(c.want, HasWord(Win(c.list), Win(c.word)));
  }
}

// Works on the caller's list, so the rotated state can be checked after the last call.
std::vector<std::string> Cycle(std::string& list, int times) {
  std::vector<std::string> got;
  for (int i = 0; i < times; ++i) got.push_back(NextVariant(list));
  return got;
}

TEST(NextVariantTest, RotatesRoundRobin) {
  std::string list = "|a|b|c";
  EXPECT_EQ("a", NextVariant(list));
  EXPECT_EQ("|b|c|a", list);
  EXPECT_THAT(Cycle(list, 3), ElementsAre("b", "c", "a"));
  EXPECT_EQ("|b|c|a", list);
}

// The result is the text between the first byte and the next bar; everything before that bar,
// first byte included, then moves to the end. Thus "ab|c" gives "b" and becomes "|cab", which has
// no second bar and so gives "cab" from then on, unchanged.
TEST(NextVariantTest, Cases) {
  static const struct { const char* list; std::vector<std::string> want; const char* after; } kCases[] = {
      {"|x|y", {"x", "y", "x"}, "|y|x"},
      {"|abc", {"abc", "abc"}, "|abc"},
      {"", {"", ""}, ""},
      {"|", {"", ""}, "|"},
      {"abc", {"bc", "bc"}, "abc"},
      {"|a|", {"a", "", "a"}, "||a"},
      {"ab|c", {"b", "cab", "cab"}, "|cab"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    std::string list = c.list;
    EXPECT_EQ(c.want, Cycle(list, static_cast<int>(c.want.size())));
    EXPECT_EQ(c.after, list);
  }
}

TEST(ReplaceFirstTest, Cases) {
  std::string text = Win("_NAME_, _NAME_!");
  EXPECT_EQ(0, ReplaceFirst(text, "_NAME_", Win("Оля")));
  EXPECT_EQ(Win("Оля, _NAME_!"), text);
  // The offset counts bytes: three letters, a comma and a space put the token at 5. The
  // replacement contains the token itself, yet is not replaced again.
  EXPECT_EQ(5, ReplaceFirst(text, "_NAME_", "_NAME_x"));
  EXPECT_EQ(Win("Оля, _NAME_x!"), text);
  // A missing token gives -1 and leaves the text alone, unlike 0, which is a match at the start.
  EXPECT_EQ(-1, ReplaceFirst(text, "_TIME_", "12:00"));
  EXPECT_EQ(Win("Оля, _NAME_x!"), text);
  text = "a _CLOSE_";
  EXPECT_EQ(2, ReplaceFirst(text, "_CLOSE_", ""));
  EXPECT_EQ("a ", text);
}

}  // namespace
