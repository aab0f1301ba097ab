// Byte-level text rules of the conversation engine. Every text is a
// std::string of Windows-1251 bytes. Two list forms rest on the bar "|":
//   WordList    "|привет|здравствуй|хай"  lower-case words, tested whole;
//   VariantList "|Привет!|Здравствуй!"    alternatives taken round robin.
// All functions are stateless and may be called from any thread on texts the
// caller owns.
#ifndef BESEDKA_ENGINE_TEXT_H_
#define BESEDKA_ENGINE_TEXT_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Lower-cases every Windows-1251 capital letter in place (Latin, Cyrillic А-Я,
// Ё and the other Cyrillic pairs); every other byte stays.
void LowerWin(std::string& text);

// True for exactly the 17 separator bytes: space ! " % ' * + , - . / : ; = ? \ ~
bool IsWordDelimiter(unsigned char byte);

// The lower-cased words of a remark in order, repeats kept. No word cap.
std::vector<std::string> SplitWords(std::string_view remark);

// True when lower-casing text (as LowerWin does) gives exactly lowered.
bool EqualsLowered(std::string_view text, std::string_view lowered);

// Joins remarks (lower-casing each in place) into one WordList: every word
// preceded by one bar. An empty remark is skipped; a remark ending in a
// delimiter leaves a final bar.
std::string BuildWordList(std::span<std::string> remarks);

// One remark's part of a WordList: "" for an empty remark, otherwise a bar
// and then its lower-cased words, each after the first preceded by one bar
// (a final bar when the remark ends in a delimiter after a word; "|" alone
// for a remark of delimiters only).
std::string WordListPiece(std::string_view remark);

// Appends a remark's piece to a WordList as BuildWordList joins it: the
// piece's opening bar is left out when the list already ends on a bar.
void AppendWordListPiece(std::string& list, std::string_view piece);

// Calls fn(item) for every item of a WordList: each run of bytes that follows
// a bar, up to the next bar or the end. Bytes before the first bar belong to
// no item.
template <typename Fn>
void ForEachItem(std::string_view list, Fn&& fn) {
  std::size_t bar = list.find('|');
  while (bar != std::string_view::npos) {
    const std::size_t next = list.find('|', bar + 1);
    const std::size_t end = next == std::string_view::npos ? list.size() : next;
    fn(list.substr(bar + 1, end - bar - 1));
    bar = next;
  }
}

// True when "|" + word + "|" occurs in list + "|".
bool HasWord(std::string_view list, std::string_view word);

// Takes the next variant of a VariantList and rotates the list to remember
// the position. A list with no bar after its first byte is not rotated and
// gives itself without its first byte.
std::string NextVariant(std::string& list);

// Replaces the first occurrence of token in text; returns its position or -1.
int ReplaceFirst(std::string& text, std::string_view token, std::string_view replacement);

// True for the bytes that steer a terminal or a line instead of showing a
// character: below 0x20 (NUL, BEL, BS, TAB, LF, CR, ESC, ...) and DEL 0x7F.
constexpr bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// text with every control byte replaced by standIn.
std::string ReplaceControlBytes(std::string_view text, char standIn);

// & < > " ' as character references, every other byte as it is, so text of
// any encoding that keeps ASCII as ASCII (Windows-1251, KOI8-R, UTF-8) can
// stand in an HTML page or an attribute.
std::string HtmlEscape(std::string_view text);

#endif  // BESEDKA_ENGINE_TEXT_H_
