// The section walk of a knowledge base's plain text: each marker byte opens
// a section that runs up to the next marker, and the sections fill records
// in order. Used by the loader and by tools that cut a knowledge base the
// same way. Stateless; any thread.
#ifndef BESEDKA_ENGINE_KB_SECTIONS_H_
#define BESEDKA_ENGINE_KB_SECTIONS_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/kb_record.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr char kKeysMarker = '\x01';
inline constexpr char kStopWordsMarker = '\x02';
inline constexpr char kContextMarker = '\x03';
inline constexpr char kAuthorMarker = '\x04';
inline constexpr char kAnswersMarker = '\x0A';
inline constexpr char kHeaderMarker = '\x0B';

namespace kb_sections_detail {

constexpr std::array<bool, 256> MakeMarkerTable() {
  std::array<bool, 256> table{};
  for (char marker : {kKeysMarker, kStopWordsMarker, kContextMarker, kAuthorMarker, kAnswersMarker, kHeaderMarker}) {
    table[static_cast<unsigned char>(marker)] = true;
  }
  return table;
}

// One look-up per byte finds a run of text.
inline constexpr std::array<bool, 256> kMarkerTable = MakeMarkerTable();

}  // namespace kb_sections_detail

// True for the six marker bytes.
inline bool IsSectionMarker(char byte) { return kb_sections_detail::kMarkerTable[static_cast<unsigned char>(byte)]; }

// The first marker byte at or after p, or end. Inline: a load calls it once
// per section, tens of millions of times.
inline const char* NextSectionMarker(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor can: every marker is below
  // 0x0C, so only those bytes are looked at.
  const __m128i highestMarker = _mm_set1_epi8(0x0B);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highestMarker), bytes)));
    while (low != 0) {
      const int k = std::countr_zero(low);
      if (IsSectionMarker(p[k])) return p + k;
      low &= low - 1;
    }
    p += 16;
  }
#endif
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
