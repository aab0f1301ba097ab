// Reading the text files people write by hand (a users file, a password
// file, a knowledge-base source): the same rules on every platform, so a
// file saved by a Windows editor reads as one saved on Linux.
#ifndef BESEDKA_ENGINE_TEXT_FILE_H_
#define BESEDKA_ENGINE_TEXT_FILE_H_

#include <functional>
#include <string>
#include <string_view>

// The byte-order mark a Windows editor puts before UTF-8 text.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The text without a byte-order mark at its start.
std::string_view WithoutUtf8Bom(std::string_view text);

// Calls line(number, text) for each line of text, in order, numbered from
// 1: a byte-order mark at the start is skipped, lines end at "\n", a "\r"
// before it is dropped, and a last "\n" opens no further line. Stops and
// returns false as soon as line returns false; true otherwise.
bool ForEachTextLine(std::string_view text,
                     const std::function<bool(int number, std::string_view line)>& line);

// A password as a file holds it, in Windows-1251: UTF-8 text (with or
// without a byte-order mark) is converted; bytes that are not UTF-8 are
// taken as Windows-1251 already, as older Windows editors save it. False
// only for UTF-8 text with a character Windows-1251 lacks.
bool PasswordToWin(std::string_view bytes, std::string* win);

enum class PasswordFileResult { kOk, kCannotRead, kNotWindows1251 };

// The first line of the file at path (UTF-8; without its line end) as
// PasswordToWin reads it.
PasswordFileResult ReadPasswordFile(const std::string& path, std::string* win);

#endif  // BESEDKA_ENGINE_TEXT_FILE_H_
