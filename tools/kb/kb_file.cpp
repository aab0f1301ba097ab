#include "tools/kb/kb_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/kb_sections.h"
#include "engine/parallel_parts.h"
#include "engine/text.h"
#include "tools/kb/kb_parts.h"

namespace {

// Records are built in parts of at least this many.
constexpr std::size_t kRecordsPerPart = 16384;

}  // namespace

// Reports failure through *error with the path in it. An empty regular file is a success with
// empty bytes.
bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* error) {
  std::error_code ec;
  // Tested first because on POSIX systems a directory can be opened as a stream and fails only
  // when it is read.
  if (std::filesystem::is_directory(path, ec)) {
    *error = "cannot read " + path + ": it is a directory";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // A regular file is read at its size in one go; anything else (a pipe)
  // through the stream buffer.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The first test of ec belongs to file_size, the last to is_regular_file, which sets it anew.
  if (!ec && std::filesystem::is_regular_file(path, ec) && !ec) {
    bytes->resize(static_cast<std::size_t>(size));
    in.read(bytes->data(), static_cast<std::streamsize>(size));
    // Cuts off the unused tail if the file became shorter after its size was taken.
    bytes->resize(static_cast<std::size_t>(in.gcount()));
    // A file that grew since its size was taken is read to its end.
    if (in && in.peek() != std::char_traits<char>::eof()) {
      std::ostringstream rest;
      rest << in.rdbuf();
      *bytes += std::move(rest).str();
    }
    // The peek at the end of the file sets only the eof bit, so a normal end does not count as an
    // error.
    if (in.bad()) {
      *error = "cannot read " + path;
      return false;
    }
    return true;
  }
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  *bytes = std::move(all).str();
  return true;
}

// Empties an existing file as soon as it is opened, so a failed write loses the old content. Use
// ReplaceFile where that content must survive.
bool WriteFileBytes(const std::string& path, std::string_view bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer; only after that does the stream's state cover the last bytes, for
  // instance on a full disk.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Writes a neighbouring file first and then renames it over the target, which keeps its old
// content until the rename. The neighbour is in the same directory, so the rename does not have to
// cross file systems. It is removed after either kind of failure.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
  const std::string part = path + ".besedka-part";
  if (!WriteFileBytes(part, bytes, error)) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    *error = "cannot write " + path + " (" + *error + ")";
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) {
    *error = "cannot write " + path + ": " + ec.message();
    // ec is reused here, so the message has to be built from it first.
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

// Goes by the name, not the content, and ignores case: "KB.ZN" counts.
bool IsZnPath(const std::string& path) {
  if (path.size() < 3) return false;
  std::string ext = path.substr(path.size() - 3);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of a UTF-8 name can have.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".zn";
}

bool ReadKbFile(const std::string& path, KbFile* file, std::string* error) {
  if (IsZnPath(path)) {
    // The string overload, which calls back into ReadKbFile only for paths that are not .zn, so
    // the two cannot recurse endlessly.
    if (!ReadKbPlain(path, &file->plain, error)) return false;
    file->source = DecompiledSections(file->plain);
    return true;
  }
  std::string bytes;
  if (!ReadFileBytes(path, &bytes, error)) return false;
  std::string parseError;
  if (!ParseKbSource(bytes, &file->source, &parseError)) {
    *error = path + ":" + parseError;
    return false;
  }
  file->plain = PlainFromSections(file->source);
  return true;
}

bool ReadKbPlain(const std::string& path, KbPlainFile* file, std::string* error) {
  if (!IsZnPath(path)) {
    KbFile source;
    if (!ReadKbFile(path, &source, error)) return false;
    file->plain = std::move(source.plain);
    file->recordLines = RecordFirstLines(source.source);
    return true;
  }
  if (!ReadKbPlain(path, &file->plain, error)) return false;
  file->recordLines.clear();
  file->decompiled = true;
  return true;
}

std::vector<int> RecordLines(const KbPlainFile& file) {
  return file.decompiled ? DecompiledRecordLines(file.plain) : file.recordLines;
}

bool ReadKbPlain(const std::string& path, std::string* plain, std::string* error) {
  if (!IsZnPath(path)) {
    KbFile source;
    if (!ReadKbFile(path, &source, error)) return false;
    *plain = std::move(source.plain);
    return true;
  }
  if (!ReadFileBytes(path, plain, error)) return false;
  // Unscrambled in place: a large knowledge base is not held twice.
  UnscrambleInPlace(plain->data(), plain->size());
  return true;
}

std::vector<int> RecordFirstLines(const KbSource& source) {
  std::vector<int> lines(1, 0);
  char last = '\0';
  for (const KbSection& s : source.sections) {
    const char marker = static_cast<char>(s.marker);
    if (marker == kHeaderMarker) {
      last = marker;
      continue;
    }
    if (StartsNewRecord(last, marker)) lines.push_back(0);
    if (lines.back() == 0) lines.back() = s.line;
    last = marker;
  }
  return lines;
}

// Returns the bounds of the records: record r covers sections first[r] up to, but not including,
// first[r + 1]. With 7 sections and new records at indexes 3 and 5 the result is 0, 3, 5, 7, three
// records. An empty source gives 0, 0, one empty record. Either output pointer may be null.
std::vector<std::size_t> RecordStarts(const KbSource& source, std::string* header,
                                      std::vector<const KbSection*>* headerSections) {
  std::vector<std::size_t> first{0};
  char last = '\0';
  KbRecord unused;
  for (std::size_t i = 0; i < source.sections.size(); ++i) {
    const KbSection& s = source.sections[i];
    const char marker = static_cast<char>(s.marker);
    if (marker == kHeaderMarker) {
      if (header != nullptr) AppendSection(marker, s.text, &unused, header);
      if (headerSections != nullptr) headerSections->push_back(&s);
    } else if (StartsNewRecord(last, marker)) {
      first.push_back(i);
    }
    last = marker;
  }
  first.push_back(source.sections.size());
  return first;
}

void CutRecord(const KbSource& source, std::size_t begin, std::size_t end, KbRecordView* view) {
  *view = KbRecordView{};
  std::string header;  // header sections are gathered by RecordStarts
  for (std::size_t i = begin; i < end; ++i) {
    const KbSection& s = source.sections[i];
    if (static_cast<char>(s.marker) == kHeaderMarker) continue;
    // Stays 0 when the range holds nothing but header sections.
    if (view->firstLine == 0) view->firstLine = s.line;
    view->sections.push_back(&s);
    AppendSection(static_cast<char>(s.marker), s.text, &view->record, &header);
  }
}

KbRecords CutRecords(const KbSource& source) {
  // The records' first sections are found in one pass, which also gathers
  // the header; the records are then built in parts, each on a thread of
  // its own.
  KbRecords out;
  const std::vector<std::size_t> first = RecordStarts(source, &out.header, &out.headerSections);
  // The last bound is only the end of the last record, so there is one record fewer than bounds.
  const std::size_t records = first.size() - 1;
  // Sized before the parts start: each thread writes only the elements of its own range, and the
  // vector must not grow meanwhile.
  out.records.resize(records);
  const unsigned parts = PartsFor(records, kRecordsPerPart);
  RunParts(parts, [&](unsigned k) {
    const auto [begin, end] = PartRange(records, parts, k);
    for (std::size_t r = begin; r < end; ++r) CutRecord(source, first[r], first[r + 1], &out.records[r]);
  });
  return out;
}

// Splits at every bar and keeps empty items: "a||b" gives "a", "" and "b", and an empty text gives
// one empty item. The views point into text.
std::vector<std::string_view> Items(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    items.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos
                                                                    : bar - start));
    if (bar == std::string_view::npos) return items;
    start = bar + 1;
  }
}

// Drops the first character, so "|a|b" gives "a" and "b". An empty list has no items, whereas "|"
// has one empty item.
std::vector<std::string_view> ListItems(std::string_view list) {
  if (list.empty()) return {};
  return Items(list.substr(1));
}

// Works on its own copy, so the caller's header is unchanged, and returns five entries whatever
// the header holds.
std::vector<std::string> SplitHeaderTexts(std::string header) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5; ++i) texts.push_back(NextVariant(header));
  return texts;
}
