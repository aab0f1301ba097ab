#include "engine/kb_sections.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::array<bool, 256> MakeMarkerTable() {
  std::array<bool, 256> table{};
  for (char marker : {kKeysMarker, kStopWordsMarker, kContextMarker, kAuthorMarker, kAnswersMarker, kHeaderMarker}) {
    table[static_cast<unsigned char>(marker)] = true;
  }
  return table;
}

// One look-up per byte finds a run of text.
constexpr std::array<bool, 256> kMarkerTable = MakeMarkerTable();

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

bool IsSectionMarker(char byte) { return kMarkerTable[static_cast<unsigned char>(byte)]; }

const char* NextSectionMarker(const char* p, const char* end) {
  // Eight bytes at a time: every marker is below 0x0C, and a word with no
  // byte below 0x0C (the usual case in text) is passed over whole.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (((word - kOnes * 0x0C) & ~word & kHighBits) != 0) {
      for (int k = 0; k < 8; ++k) {
        if (IsSectionMarker(p[k])) return p + k;
      }
    }
    p += 8;
  }
  while (p != end && !IsSectionMarker(*p)) ++p;
  return p;
}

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
  field->push_back('|');
  field->append(text);
}
