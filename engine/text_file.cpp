#include "engine/text_file.h"

#include <fstream>

#include "engine/cp1251.h"

std::string_view WithoutUtf8Bom(std::string_view text) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  return text;
}

bool ForEachTextLine(std::string_view text,
                     const std::function<bool(int number, std::string_view line)>& line) {
  text = WithoutUtf8Bom(text);
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view one = text.substr(start, end - start);
    start = end + 1;
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    if (!line(++number, one)) return false;
  }
  return true;
}

bool PasswordToWin(std::string_view bytes, std::string* win) {
  bytes = WithoutUtf8Bom(bytes);
  // Windows-1251 text is rarely well-formed UTF-8 by chance (a Cyrillic
  // capital followed by a symbol of 0x80-0xBF), and a password that is
  // both is read as the UTF-8 it looks like.
  if (IsUtf8(bytes)) return Utf8ToWin(bytes, win);
  win->assign(bytes);
  return true;
}

PasswordFileResult ReadPasswordFile(const std::string& path, std::string* win) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return PasswordFileResult::kCannotRead;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return PasswordFileResult::kCannotRead;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const bool ok = PasswordToWin(line, win);
  line.assign(line.size(), '\0');
  return ok ? PasswordFileResult::kOk : PasswordFileResult::kNotWindows1251;
}
