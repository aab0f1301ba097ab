// The human-readable source form of a knowledge base and its conversion to
// and from the plain (unscrambled) bytes of a .zn file.
//
// A source is UTF-8 text, one section per line: "TAG: TEXT", TAG one of
// header, keys, stop, context, author, answers (each standing for its marker
// byte) or prefix (bytes before the first marker). Blank lines and lines
// starting with "#" are comments. Inside TEXT "\\" is a backslash and "\xHH"
// the byte HH. tools/kb/README.md describes the form for authors.
#ifndef BESEDKA_TOOLS_KB_KB_SOURCE_H_
#define BESEDKA_TOOLS_KB_KB_SOURCE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kb_sections.h"

inline constexpr unsigned char kMarkerKeys = 0x01;
inline constexpr unsigned char kMarkerStop = 0x02;
inline constexpr unsigned char kMarkerContext = 0x03;
inline constexpr unsigned char kMarkerAuthor = 0x04;
inline constexpr unsigned char kMarkerAnswers = 0x0A;
inline constexpr unsigned char kMarkerHeader = 0x0B;

bool IsKbMarker(unsigned char byte);
// "keys" for 0x01 and so on; "" for a byte that is no marker.
const char* MarkerTag(unsigned char marker);

// One section: its marker and the Windows-1251 bytes that follow it up to the
// next marker. line is the source line it came from (1-based), 0 if none.
struct KbSection {
  unsigned char marker = 0;
  std::string text;
  int line = 0;
};

// A knowledge base as a sequence of sections, exactly as its bytes stand.
struct KbSource {
  std::string prefix;  // bytes before the first marker
  int prefixLine = 0;
  std::vector<KbSection> sections;
};

// Cuts plain bytes into the prefix and sections (no line numbers).
KbSource SectionsFromPlain(std::string_view plain);

// The plain bytes: prefix, then each marker followed by its text.
std::string PlainFromSections(const KbSource& source);

// Parses a source text. On an error returns false and sets *error to
// "LINE:COLUMN: message" (both 1-based, the column counted in characters).
bool ParseKbSource(std::string_view utf8, KbSource* out, std::string* error);

// The source text for plain bytes. CompileKb(DecompileKb(p)) gives back p
// byte for byte, whatever p holds.
std::string DecompileKb(std::string_view plain);

// The sections of plain bytes with the lines they stand on in
// DecompileKb(plain): what parsing that text gives, without writing it.
KbSource DecompiledSections(std::string_view plain);

// The line where each record begins in DecompileKb(plain), as
// RecordFirstLines gives them for DecompiledSections(plain), without copying
// any section.
std::vector<int> DecompiledRecordLines(std::string_view plain);

// Calls fn(marker, text, record, opens) for every section of plain bytes in
// order, text a view into plain. record is the 0-based record the loader
// puts the section in (a header section: the record it stands among);
// opens is true for the first section of each record in the decompiled
// source, where the header belongs to no record.
template <typename Fn>
void ForEachPlainSection(std::string_view plain, Fn&& fn) {
  const char* const end = plain.data() + plain.size();
  std::size_t record = 0;
  bool opened = false;
  unsigned char last = 0;
  for (const char* p = NextSectionMarker(plain.data(), end); p != end;) {
    const auto marker = static_cast<unsigned char>(*p);
    const char* const next = NextSectionMarker(p + 1, end);
    const bool starts = !opened ? marker != kMarkerHeader
                                : marker == kMarkerKeys && last == kMarkerAnswers;
    if (starts && opened) ++record;
    opened = opened || starts;
    fn(marker, std::string_view(p + 1, static_cast<std::size_t>(next - p - 1)), record, starts);
    last = marker;
    p = next;
  }
}

// Source text to plain bytes; errors as ParseKbSource.
bool CompileKb(std::string_view utf8, std::string* plain, std::string* error);

// TEXT as decompile writes it: UTF-8, with escapes for bytes that have no
// safe printable form. Also used to quote texts in messages.
std::string EscapeSectionText(std::string_view win);

#endif  // BESEDKA_TOOLS_KB_KB_SOURCE_H_
