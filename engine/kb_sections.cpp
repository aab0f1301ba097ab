/*
 * Appends a section's text to the record field or header its marker selects, and counts the bytes
 * that takes.
 */
#include "engine/kb_sections.h"

namespace {

std::string* SectionField(char marker, KbRecord* record, std::string* header) {
  switch (marker) {
    case kKeysMarker: return &record->keys;
    case kStopWordsMarker: return &record->stopWords;
    case kContextMarker: return &record->context;
    case kAuthorMarker: return &record->author;
    case kAnswersMarker: return &record->answers;
    default: return header;
  }
}

}  // namespace

// BuildRecord sizes its views by this count, so a wrong one would shift the fields after it: "a|b"
// gives 2 for an author, 4 otherwise.
std::size_t AppendedLength(char marker, std::string_view text) {
  if (marker != kAuthorMarker) return text.size() + 1;
  std::size_t bars = 0;
  for (char c : text) bars += c == '|' ? 1 : 0;
  return text.size() - bars;
}

void AppendSection(char marker, std::string_view text, KbRecord* record, std::string* header) {
  std::string* field = SectionField(marker, record, header);
  if (marker == kAuthorMarker) {
    // The author is plain text.
    for (char c : text) {
      if (c != '|') field->push_back(c);
    }
    return;
  }
  // Added even before empty text; repeated sections "a" and "b" join as "|a|b".
  field->push_back('|');
  field->append(text);
}
