#include "engine/text.h"

#include <array>

namespace {

constexpr char kBar = '|';

// Maps each Windows-1251 byte to its small letter. Built once at compile
// time: the Latin and the А-Я ranges shift by 0x20, the remaining Cyrillic
// capitals pair up irregularly.
constexpr std::array<unsigned char, 256> MakeLowerTable() {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
  for (int b = 0x41; b <= 0x5A; ++b) table[b] = static_cast<unsigned char>(b + 0x20);
  for (int b = 0xC0; b <= 0xDF; ++b) table[b] = static_cast<unsigned char>(b + 0x20);
  constexpr unsigned char kPairs[][2] = {
      {0xA8, 0xB8}, {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C},
      {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2}, {0xA3, 0xBC},
      {0xA5, 0xB4}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
  for (const auto& pair : kPairs) table[pair[0]] = pair[1];
  return table;
}

constexpr std::array<unsigned char, 256> kLowerTable = MakeLowerTable();

constexpr std::array<bool, 256> MakeDelimiterTable() {
  std::array<bool, 256> table{};
  for (unsigned char b : std::string_view(" !\"%'*+,-./:;=?\\~")) table[b] = true;
  return table;
}

constexpr std::array<bool, 256> kDelimiterTable = MakeDelimiterTable();

}  // namespace

void LowerWin(std::string& text) {
  for (char& c : text) c = static_cast<char>(kLowerTable[static_cast<unsigned char>(c)]);
}

bool IsWordDelimiter(unsigned char byte) { return kDelimiterTable[byte]; }

bool EqualsLowered(std::string_view text, std::string_view lowered) {
  if (text.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kLowerTable[static_cast<unsigned char>(text[i])] != static_cast<unsigned char>(lowered[i])) return false;
  }
  return true;
}

std::vector<std::string> SplitWords(std::string_view remark) {
  std::vector<std::string> words;
  std::string current;
  for (char c : remark) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (IsWordDelimiter(byte)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(kLowerTable[byte]));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string WordListPiece(std::string_view remark) {
  std::string piece;
  if (remark.empty()) return piece;
  piece.push_back(kBar);
  bool afterSeparator = true;
  for (char c : remark) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (IsWordDelimiter(byte)) {
      if (!afterSeparator) piece.push_back(kBar);
      afterSeparator = true;
    } else {
      piece.push_back(static_cast<char>(kLowerTable[byte]));
      afterSeparator = false;
    }
  }
  return piece;
}

void AppendWordListPiece(std::string& list, std::string_view piece) {
  if (piece.empty()) return;
  // Remarks are joined with exactly one bar, even when the previous one
  // already ended on a bar of its own text.
  if (!list.empty() && list.back() == kBar) piece.remove_prefix(1);
  list.append(piece);
}

std::string BuildWordList(std::span<std::string> remarks) {
  std::string list;
  for (std::string& remark : remarks) {
    LowerWin(remark);
    AppendWordListPiece(list, WordListPiece(remark));
  }
  return list;
}

bool HasWord(std::string_view list, std::string_view word) {
  // Looks for "|" + word + "|" in list + "|" without building either text:
  // an occurrence of the word counts when a bar precedes it and a bar or the
  // end of the list follows it. A word that begins with bars is looked for
  // from its first other byte, as a list has a bar before every item.
  std::size_t lead = 0;
  while (lead < word.size() && word[lead] == kBar) ++lead;
  if (lead == word.size()) lead = 0;
  const std::string_view rest = word.substr(lead);
  for (std::size_t pos = list.find(rest, 1 + lead); pos != std::string_view::npos;
       pos = list.find(rest, pos + 1)) {
    const std::size_t begin = pos - lead;
    const std::size_t end = begin + word.size();
    if (list[begin - 1] == kBar && (end == list.size() || list[end] == kBar) &&
        list.substr(begin, lead) == word.substr(0, lead)) {
      return true;
    }
  }
  return false;
}

std::string NextVariant(std::string& list) {
  const std::size_t bar = list.size() > 1 ? list.find(kBar, 1) : std::string::npos;
  if (bar == std::string::npos) return list.empty() ? std::string() : list.substr(1);
  std::string first = list.substr(0, bar);
  list.erase(0, bar);
  list += first;
  first.erase(0, 1);
  return first;
}

int ReplaceFirst(std::string& text, std::string_view token, std::string_view replacement) {
  const std::size_t pos = text.find(token);
  if (pos == std::string::npos) return -1;
  text.replace(pos, token.size(), replacement);
  return static_cast<int>(pos);
}

std::string ReplaceControlBytes(std::string_view text, char standIn) {
  std::string shown(text);
  for (char& c : shown)
    if (IsControlByte(static_cast<unsigned char>(c))) c = standIn;
  return shown;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
