// Conversion between UTF-8 and Windows-1251, used only at the program's
// edges (command lines, terminals, Qt, browser pages). Inside, all text is
// Windows-1251.
#ifndef BESEDKA_ENGINE_CP1251_H_
#define BESEDKA_ENGINE_CP1251_H_

#include <cstddef>
#include <string>
#include <string_view>

// Every byte becomes the UTF-8 form of its Windows-1251 character. The one
// unassigned byte 0x98 becomes U+FFFD.
std::string WinToUtf8(std::string_view win);

// Converts UTF-8 to Windows-1251. Returns false when the text is not valid
// UTF-8 or holds a character Windows-1251 lacks; then *badOffset (if given)
// is the byte offset of the first offending character and *out holds the
// conversion up to it.
bool Utf8ToWin(std::string_view utf8, std::string* out, std::size_t* badOffset = nullptr);

// Converts UTF-8 that is known to be convertible (literals in our own source
// code); an unconvertible character becomes "?".
std::string Win(std::string_view utf8);

// True when the text is well-formed UTF-8 (whatever its characters).
bool IsUtf8(std::string_view text);

// The length of the well-formed UTF-8 character at text[pos], 0 when none
// starts there (overlong forms, surrogates, values beyond U+10FFFF,
// truncated or stray continuation bytes). pos must be inside the text.
std::size_t Utf8CharLength(std::string_view text, std::size_t pos);

#endif  // BESEDKA_ENGINE_CP1251_H_
