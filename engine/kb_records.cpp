#include "engine/kb_records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "engine/file_access.h"
#include "engine/kb_sections.h"
#include "engine/parallel_parts.h"

namespace {

constexpr int kKinds = 5;
constexpr int kAuthorKind = 3;
constexpr int kAnswersKind = 4;
constexpr int kNoKind = -1;

// The wide descriptor: the offset of a record's keys and, as bit 40, the
// byte before its author; the lengths of its five views.
constexpr int kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
constexpr std::uint64_t kAuthorLeadBit = std::uint64_t{1} << 40;

// Where each kind's length lies in the wide descriptor's lengths, and its
// width: room for ordinary records, the rare longer one goes to the arena.
constexpr std::array<int, kKinds> kLengthShift = {0, 10, 18, 27, 35};
constexpr std::array<int, kKinds> kLengthBits = {10, 8, 9, 8, 18};

constexpr std::uint64_t LengthMask(int kind) { return (std::uint64_t{1} << kLengthBits[kind]) - 1; }

std::uint32_t LengthOf(const CKbRecords::WideDescriptor& d, int kind) {
  return static_cast<std::uint32_t>((d.Lengths() >> kLengthShift[kind]) & LengthMask(kind));
}

// The 8-byte descriptor of every record (see m_records): a record of its
// block's place (bits 0-21 past it) with fields of a short chat record's
// lengths, or an entry of a side table.
constexpr std::uint64_t kNotNear = std::uint64_t{1} << 63;
constexpr std::uint64_t kSideEntry = std::uint64_t{1} << 62;
constexpr std::uint64_t kEntryMask = kSideEntry - 1;
constexpr int kBlockShift = 6;
constexpr std::uint64_t kNearMask = (std::uint64_t{1} << 22) - 1;
constexpr std::uint64_t kNearAuthorLead = std::uint64_t{1} << 22;
constexpr std::array<int, kKinds> kNearShift = {23, 32, 38, 46, 51};
constexpr std::array<int, kKinds> kNearBits = {9, 6, 8, 5, 12};

constexpr std::uint64_t NearMask(int kind) { return (std::uint64_t{1} << kNearBits[kind]) - 1; }

int KindOf(char marker) {
  switch (marker) {
    case kKeysMarker: return 0;
    case kStopWordsMarker: return 1;
    case kContextMarker: return 2;
    case kAuthorMarker: return kAuthorKind;
    case kAnswersMarker: return kAnswersKind;
    default: return kNoKind;  // header
  }
}

// The table has room for at least this many records, as the loader has
// always provided.
constexpr std::size_t kInitialRecords = 2000;

// What one part of the parse makes besides its descriptors.
struct PartOut {
  std::string arena;
  std::string scratch;  // a record being rewritten
  // Where each side record's five texts lie in the part's arena.
  struct SideEntry {
    std::uint64_t offset[kKinds];
    std::uint32_t length[kKinds];
  };
  std::vector<SideEntry> side;
  std::vector<std::size_t> sideRecords;  // the record of each side entry
  // The records that need a wide descriptor, with it.
  std::vector<std::pair<std::size_t, CKbRecords::WideDescriptor>> wide;
  std::string header;
};

// Where one part of the parse writes: the table's descriptors and block
// places, and the part's first record. A block's place is that of its
// first record; a record of a block that begins in an earlier part is
// described wide, as the place is not known yet.
struct ParseTarget {
  std::uint64_t* records;
  std::uint64_t* blockPlace;
  std::size_t first;
};

// Describes record (in the text from offset, its fields' lengths length)
// in 8 bytes when it is near its block's place with short fields, wide
// otherwise (its entry numbered within the part until they are joined).
void Describe(std::size_t record, std::uint64_t offset, const std::array<std::size_t, kKinds>& length, bool lead,
              const ParseTarget& target, PartOut* part) {
  const std::size_t block = record >> kBlockShift;
  bool near = (block << kBlockShift) >= target.first && offset >= target.blockPlace[block] &&
              offset - target.blockPlace[block] <= kNearMask;
  std::uint64_t d = near ? offset - target.blockPlace[block] : 0;
  std::uint64_t lengths = 0;
  for (int kind = 0; kind < kKinds; ++kind) {
    near = near && length[kind] <= NearMask(kind);
    d |= static_cast<std::uint64_t>(length[kind] & NearMask(kind)) << kNearShift[kind];
    lengths |= static_cast<std::uint64_t>(length[kind] & LengthMask(kind)) << kLengthShift[kind];
  }
  if (near) {
    target.records[record] = d | (lead ? kNearAuthorLead : 0);
    return;
  }
  target.records[record] = kNotNear | part->wide.size();
  part->wide.emplace_back(record, CKbRecords::WideDescriptor::Make(offset | (lead ? kAuthorLeadBit : 0), lengths));
}

// The number of records the section walk stores: one per keys marker that
// follows the answers section, and the last one at the end.
std::size_t CountRecords(const char* p, const char* end) {
  std::size_t records = 1;
  char last = '\0';
  for (p = NextSectionMarker(p, end); p != end; p = NextSectionMarker(p + 1, end)) {
    if (StartsNewRecord(last, *p)) ++records;
    last = *p;
  }
  return records;
}

// Stores one record from its markers (each followed by its run of text up
// to the next marker, the last one up to recordEnd) into *out; header
// sections among them go to part->header. The record's fields are laid out
// in place in the order keys, stop words, context, author (after one byte
// of its own), answers: a record whose sections already come in that order
// only has its markers (but the author's) turned into bars; any other is
// rewritten over its own bytes, which always hold room enough, as its
// views take no more than its sections. A record with a field too long for
// the descriptor is copied to the part's arena instead.
void BuildRecord(const std::vector<char*>& markers, char* recordEnd, const char* text, std::size_t record,
                 const ParseTarget& target, PartOut* part) {
  auto runEnd = [&](std::size_t i) { return i + 1 < markers.size() ? markers[i + 1] : recordEnd; };
  auto run = [&](std::size_t i) {
    return std::string_view(markers[i] + 1, static_cast<std::size_t>(runEnd(i) - markers[i] - 1));
  };
  std::array<std::size_t, kKinds> length{};
  int lastKind = kNoKind;
  bool inOrder = true, afterHeader = false, hasAuthor = false;
  const char* first = nullptr;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const int kind = KindOf(*markers[i]);
    const std::string_view textOf = run(i);
    if (kind == kNoKind) {
      part->header.push_back('|');
      part->header.append(textOf);
      afterHeader = first != nullptr;
      continue;
    }
    if (first == nullptr) first = markers[i];
    const std::size_t added = AppendedLength(*markers[i], textOf);
    // A header section between two fields leaves a gap; an author's bars
    // and a second author section leave bytes out of its view.
    if (afterHeader || kind < lastKind || (kind == kAuthorKind && (hasAuthor || added != textOf.size()))) {
      inOrder = false;
    }
    hasAuthor = hasAuthor || kind == kAuthorKind;
    length[kind] += added;
    lastKind = kind;
  }
  // In order, the fields start at the first one's marker; rewritten, at
  // the record's first marker.
  const char* const start = inOrder ? (first == nullptr ? text : first) : markers[0];
  // The first record of a block gives the block its place: no later
  // record of it begins before.
  if ((record & ((std::size_t{1} << kBlockShift) - 1)) == 0) {
    target.blockPlace[record >> kBlockShift] = static_cast<std::uint64_t>((markers.empty() ? start : markers[0]) - text);
  }
  bool fits = static_cast<std::uint64_t>(start - text) <= kOffsetMask;
  for (int kind = 0; kind < kKinds; ++kind) fits = fits && length[kind] <= LengthMask(kind);
  if (fits && inOrder) {
    for (char* marker : markers) {
      const int kind = KindOf(*marker);
      if (kind != kNoKind && kind != kAuthorKind) *marker = '|';
    }
    Describe(record, static_cast<std::uint64_t>(start - text), length, hasAuthor, target, part);
    return;
  }
  if (fits) {
    // Rewritten from a copy of its bytes, field after field.
    char* const region = markers[0];
    part->scratch.assign(region, recordEnd);
    char* w = region;
    for (int kind = 0; kind < kKinds; ++kind) {
      if (kind == kAuthorKind && hasAuthor) *w++ = kAuthorMarker;
      for (std::size_t i = 0; i < markers.size(); ++i) {
        // The region is being overwritten: its bytes are read from the copy.
        if (KindOf(part->scratch[static_cast<std::size_t>(markers[i] - region)]) != kind) continue;
        const char* from = part->scratch.data() + (markers[i] + 1 - region);
        const char* const to = part->scratch.data() + (runEnd(i) - region);
        if (kind != kAuthorKind) {
          *w++ = '|';
          w = std::copy(from, to, w);
        } else {
          w = std::remove_copy(from, to, w, '|');
        }
      }
    }
    Describe(record, static_cast<std::uint64_t>(start - text), length, hasAuthor, target, part);
    return;
  }
  // Each field is gathered in the arena as the section walk appends it. A
  // field of 4 GiB or more cannot be described: the load fails as if out
  // of memory.
  for (std::size_t bytes : length) {
    if (bytes > UINT32_MAX) throw std::bad_alloc();
  }
  PartOut::SideEntry entry{};
  for (int kind = 0; kind < kKinds; ++kind) {
    entry.offset[kind] = part->arena.size();
    entry.length[kind] = static_cast<std::uint32_t>(length[kind]);
    for (std::size_t i = 0; i < markers.size(); ++i) {
      if (KindOf(*markers[i]) != kind) continue;
      const std::string_view textOf = run(i);
      if (kind == kAuthorKind) {
        std::remove_copy(textOf.begin(), textOf.end(), std::back_inserter(part->arena), '|');
      } else {
        part->arena.push_back('|');
        part->arena.append(textOf);
      }
    }
  }
  target.records[record] = kNotNear | kSideEntry | part->side.size();  // numbered anew when joined
  part->side.push_back(entry);
  part->sideRecords.push_back(record);
}

// The section walk over [begin, end): stores its CountRecords(begin, end)
// records, the first being record number target.first. begin is the
// start of the text or a keys marker that closes a record, so the walk
// starts with no open record.
void ParseRange(char* begin, char* end, const char* text, const ParseTarget& target, PartOut* part) {
  std::vector<char*> markers;
  std::size_t record = target.first;
  for (char* p = const_cast<char*>(NextSectionMarker(begin, end)); p != end;) {  // bytes before it are dropped
    char* next = const_cast<char*>(NextSectionMarker(p + 1, end));
    if (!markers.empty() && StartsNewRecord(*markers.back(), *p)) {
      BuildRecord(markers, p, text, record, target, part);
      ++record;
      markers.clear();
    }
    markers.push_back(p);
    p = next;
  }
  BuildRecord(markers, end, text, record, target, part);
}

// The first keys marker at or after from that closes a record, or end. Which
// section is current depends only on the last marker before a byte, so a
// record boundary can be found from anywhere in the text.
char* NextRecordStart(char* begin, char* from, char* end) {
  char last = '\0';
  for (const char* p = from; p != begin;) {
    --p;
    if (IsSectionMarker(*p)) {
      last = *p;
      break;
    }
  }
  for (char* p = const_cast<char*>(NextSectionMarker(from, end)); p != end;
       p = const_cast<char*>(NextSectionMarker(p + 1, end))) {
    if (StartsNewRecord(last, *p)) return p;
    last = *p;
  }
  return end;
}

}  // namespace

CKbRecords CKbRecords::Parse(std::unique_ptr<char[]> text, std::size_t size, std::string* header) {
  char* const begin = text.get();
  char* const end = begin + size;
  const unsigned parts = PartsForBytes(size);
  // Part k runs from cuts[k] to cuts[k + 1]; every cut but the first is a
  // keys marker that closes a record, so each part's last record ends where
  // the walk over the whole text would store it, and the last part that is
  // not empty ends at the end of the text. Empty parts after the first hold
  // no record: parsing one would add an empty record.
  std::vector<char*> cuts{begin};
  for (unsigned k = 1; k < parts; ++k) {
    cuts.push_back(NextRecordStart(begin, std::max(cuts.back(), begin + size / parts * k), end));
  }
  cuts.push_back(end);
  auto emptyPart = [&](unsigned k) { return k > 0 && cuts[k] == cuts[k + 1]; };
  std::vector<std::size_t> first(parts + 1, 0);  // per part: its first record
  RunParts(parts, [&](unsigned k) { first[k + 1] = emptyPart(k) ? 0 : CountRecords(cuts[k], cuts[k + 1]); });
  for (unsigned k = 0; k < parts; ++k) first[k + 1] += first[k];

  CKbRecords table;
  table.m_count = first[parts];
  // Allocated once at its exact size, its pages set up on every part's
  // thread instead of one fault at a time.
  const std::size_t room = std::max(kInitialRecords, table.m_count);
  table.m_records = std::make_unique_for_overwrite<std::uint64_t[]>(room);
  AskForLargePages(table.m_records.get(), room * sizeof(std::uint64_t));
  PopulateInParts(table.m_records.get(), table.m_count * sizeof(std::uint64_t), parts);
  table.m_blockPlace = std::make_unique_for_overwrite<std::uint64_t[]>((room >> kBlockShift) + 1);
  std::vector<PartOut> out(parts);
  RunParts(parts, [&](unsigned k) {
    const ParseTarget target{table.m_records.get(), table.m_blockPlace.get(), first[k]};
    if (!emptyPart(k)) ParseRange(cuts[k], cuts[k + 1], begin, target, &out[k]);
  });

  // The parts' arenas one after the other, and the views of their side
  // records.
  std::size_t arenaBytes = 0;
  for (const PartOut& part : out) arenaBytes += part.arena.size();
  table.m_arena = std::make_unique_for_overwrite<char[]>(arenaBytes);
  char* arena = table.m_arena.get();
  for (PartOut& part : out) {
    if (!part.arena.empty()) std::memcpy(arena, part.arena.data(), part.arena.size());
    for (std::size_t n = 0; n < part.side.size(); ++n) {
      const PartOut::SideEntry& e = part.side[n];
      table.m_records[part.sideRecords[n]] = kNotNear | kSideEntry | table.m_side.size();
      table.m_side.push_back({{arena + e.offset[0], e.length[0]}, {arena + e.offset[1], e.length[1]},
                              {arena + e.offset[2], e.length[2]}, {arena + e.offset[3], e.length[3]},
                              {arena + e.offset[4], e.length[4]}});
    }
    for (const auto& [record, wide] : part.wide) {
      table.m_records[record] = kNotNear | table.m_wide.size();
      table.m_wide.push_back(wide);
    }
    arena += part.arena.size();
    std::string().swap(part.arena);
    header->append(part.header);
  }
  table.m_learned.resize(table.m_side.size());
  table.m_text = std::move(text);
  return table;
}

namespace {

// A record's fields lie one after another from at, the author after a
// byte of its own when authorLead; lengthOf(kind) gives each field's length.
template <class LengthOf>
KbRecordRef FieldsFrom(const char* at, bool authorLead, LengthOf lengthOf) {
  auto next = [&](int kind) {
    const std::string_view field(at, lengthOf(kind));
    at += field.size();
    return field;
  };
  KbRecordRef r;
  r.keys = next(0);
  r.stopWords = next(1);
  r.context = next(2);
  if (authorLead) ++at;
  r.author = next(kAuthorKind);
  r.answers = next(kAnswersKind);
  return r;
}

}  // namespace

KbRecordRef CKbRecords::operator[](std::size_t i) const {
  const std::uint64_t d = m_records[i];
  if ((d & kNotNear) != 0) return (d & kSideEntry) != 0 ? m_side[d & kEntryMask] : Wide(m_wide[d & kEntryMask]);
  return FieldsFrom(m_text.get() + m_blockPlace[i >> kBlockShift] + (d & kNearMask), (d & kNearAuthorLead) != 0,
                    [d](int kind) { return (d >> kNearShift[kind]) & NearMask(kind); });
}

KbRecordRef CKbRecords::Wide(const WideDescriptor& d) const {
  const std::uint64_t place = d.Place();
  const std::uint64_t lengths = d.Lengths();
  return FieldsFrom(m_text.get() + (place & kOffsetMask), (place & kAuthorLeadBit) != 0,
                    [lengths](int kind) { return (lengths >> kLengthShift[kind]) & LengthMask(kind); });
}

std::string_view CKbRecords::Keys(std::size_t i) const {
  const std::uint64_t d = m_records[i];
  if ((d & kNotNear) == 0) {
    return {m_text.get() + m_blockPlace[i >> kBlockShift] + (d & kNearMask), (d >> kNearShift[0]) & NearMask(0)};
  }
  if ((d & kSideEntry) != 0) return m_side[d & kEntryMask].keys;
  const WideDescriptor& wide = m_wide[d & kEntryMask];
  return {m_text.get() + (wide.Place() & kOffsetMask), LengthOf(wide, 0)};
}

void CKbRecords::SetContext(std::size_t i, std::string context) {
  std::uint64_t& d = m_records[i];
  if ((d & kNotNear) == 0 || (d & kSideEntry) == 0) {
    // A record learns once it is chosen: from then on it is a side record,
    // its other texts staying where they are.
    const KbRecordRef texts = (*this)[i];
    m_learned.emplace_back();
    try {
      m_side.push_back(texts);
    } catch (...) {
      m_learned.pop_back();
      throw;
    }
    d = kNotNear | kSideEntry | (m_side.size() - 1);
  }
  const std::size_t entry = d & kEntryMask;
  m_learned[entry] = std::move(context);
  m_side[entry].context = m_learned[entry];
}

void CKbRecords::SetAnswers(std::size_t i, std::string_view answers) {
  const std::string_view old = (*this)[i].answers;
  if (answers.size() != old.size() || answers.empty()) return;
  // The views point into buffers this table owns and may write.
  std::memcpy(const_cast<char*>(old.data()), answers.data(), answers.size());
}
