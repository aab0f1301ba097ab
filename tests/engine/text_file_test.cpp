/*
 * Checks how raw bytes become numbered lines and Windows-1251 passwords. Line cases gather
 * callback output into a vector so a whole split compares at once. Password cases first convert
 * byte strings directly, then send similar bytes through a temporary file, which is finally
 * removed to reach the unreadable result.
 */
#include "engine/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/cp1251.h"

namespace {

std::vector<std::pair<int, std::string>> Lines(std::string_view text) {
  std::vector<std::pair<int, std::string>> lines;
  // Returning true asks for the next line; false would end the walk early.
  ForEachTextLine(text, [&lines](int number, std::string_view line) {
    lines.emplace_back(number, std::string(line));
    return true;
  });
  return lines;
}

TEST(TextFileTest, LinesAfterAByteOrderMarkWithEitherLineEnd) {
  using L = std::vector<std::pair<int, std::string>>;
  // The literal is broken after the mark because "a" is a hex digit and would otherwise join the
  // \xBF escape.
  EXPECT_EQ((L{{1, "a"}, {2, ""}, {3, "b"}}), Lines("\xEF\xBB\xBF" "a\r\n\nb"));
  EXPECT_EQ((L{{1, "a"}, {2, "b"}}), Lines("a\nb\r\n"));
  EXPECT_EQ(L{}, Lines("\xEF\xBB\xBF"));
  // Only a mark at the very start is one.
  EXPECT_EQ((L{{1, "a\xEF\xBB\xBF"}}), Lines("a\xEF\xBB\xBF"));
  int calls = 0;
  // The first call evaluates 1 > 1, so the walk stops at "a" and hands that false back.
  EXPECT_FALSE(ForEachTextLine("a\nb\n", [&calls](int, std::string_view) { return ++calls > 1; }));
  EXPECT_EQ(1, calls);
}

TEST(TextFileTest, PasswordInUtf8OrWindows1251) {
  static const struct {
    const char* bytes;
    bool ok;
    std::string win;
  } kCases[] = {
      {"secret", true, "secret"},
      {"пароль", true, Win("пароль")},
      {"\xEF\xBB\xBFпароль", true, Win("пароль")},
      // Windows-1251 as older editors save it, with and without a mark.
      {"\xEF\xF0\xE8\xE2\xE5\xF2", true, "\xEF\xF0\xE8\xE2\xE5\xF2"},
      {"\xEF\xBB\xBF\xEF\xF0\xE8", true, "\xEF\xF0\xE8"},
      {"", true, ""},
      // UTF-8, but not a character Windows-1251 has.
      {"日本", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    std::string win;
    EXPECT_EQ(c.ok, PasswordToWin(c.bytes, &win));
    // On failure only the return value is checked; the output string is left open.
    if (c.ok) {
      EXPECT_EQ(c.win, win);
    }
  }
}

TEST(TextFileTest, PasswordFileGivesItsFirstLine) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "besedka_text_file_test_password";
  static const struct {
    const char* file;
    PasswordFileResult result;
    const char* win;
  } kCases[] = {
      {"\xEF\xBB\xBF\xD0\xBF\xD0\xB0\xD1\x80\r\nnext\r\n", PasswordFileResult::kOk, "\xEF\xE0\xF0"},
      {"\xEF\xE0\xF0\r\n", PasswordFileResult::kOk, "\xEF\xE0\xF0"},
      {"x", PasswordFileResult::kOk, "x"},
      {"\xE6\x97\xA5\n", PasswordFileResult::kNotWindows1251, ""},
  };
  // Each stream is a temporary that closes at its semicolon, so the bytes are on file before the
  // read. Opening truncates, so no case sees the previous one's text.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    { std::ofstream(path, std::ios::binary) << c.file; }
    std::string win;
    EXPECT_EQ(c.result, ReadPasswordFile(path.string(), &win));
    if (c.result == PasswordFileResult::kOk) {
      EXPECT_EQ(c.win, win);
    }
  }
  std::filesystem::remove(path);
  std::string win;
  EXPECT_EQ(PasswordFileResult::kCannotRead, ReadPasswordFile(path.string(), &win));
}

}  // namespace
