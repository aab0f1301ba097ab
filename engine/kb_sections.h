// The section walk of a knowledge base's plain text: each marker byte opens
// a section that runs up to the next marker, and the sections fill records
// in order. Used by the loader and by tools that cut a knowledge base the
// same way. Stateless; any thread.
#ifndef BESEDKA_ENGINE_KB_SECTIONS_H_
#define BESEDKA_ENGINE_KB_SECTIONS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/kb_record.h"

inline constexpr char kKeysMarker = '\x01';
inline constexpr char kStopWordsMarker = '\x02';
inline constexpr char kContextMarker = '\x03';
inline constexpr char kAuthorMarker = '\x04';
inline constexpr char kAnswersMarker = '\x0A';
inline constexpr char kHeaderMarker = '\x0B';

// True for the six marker bytes.
bool IsSectionMarker(char byte);

// The first marker byte at or after p, or end.
const char* NextSectionMarker(const char* p, const char* end);

// True when a section opened by marker, coming after one opened by last
// ('\0' before the first), starts a new record: keys after answers.
constexpr bool StartsNewRecord(char last, char marker) {
  return marker == kKeysMarker && last == kAnswersMarker;
}

// Adds the text of one section to its field of record: a bar and the text,
// or for the author the text without its bars. A header section goes to
// header instead, as a bar and the text.
void AppendSection(char marker, std::string_view text, KbRecord* record, std::string* header);

// How many bytes AppendSection adds for this section.
std::size_t AppendedLength(char marker, std::string_view text);

#endif  // BESEDKA_ENGINE_KB_SECTIONS_H_
