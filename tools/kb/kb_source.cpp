#include "tools/kb/kb_source.h"

#include <algorithm>
#include <cstdio>

#include "engine/cp1251.h"
#include "engine/text.h"
#include "engine/kb_sections.h"
#include "engine/parallel_parts.h"
#include "engine/text_file.h"
#include "tools/kb/kb_parts.h"

namespace {

// Texts of sections are copied in parts of at least this many bytes.
constexpr std::size_t kSectionBytesPerPart = std::size_t{1} << 18;

struct TagName {
  unsigned char marker;
  const char* tag;
};

constexpr TagName kTags[] = {
    {kMarkerHeader, "header"},   {kMarkerKeys, "keys"},
    {kMarkerStop, "stop"},       {kMarkerContext, "context"},
    {kMarkerAuthor, "author"},   {kMarkerAnswers, "answers"},
};

// Bytes written as \xHH: control bytes, DEL and the one byte Windows-1251
// leaves unassigned (it has no Unicode form to write).
bool NeedsHexEscape(unsigned char b) { return IsControlByte(b) || b == 0x98; }

bool IsBlank(unsigned char b) { return b == ' ' || b == '\t'; }

std::string HexEscape(unsigned char b) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  return buf;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Located(int line, std::size_t column, const std::string& message) {
  return std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

// Decodes one section's TEXT (UTF-8 with escapes) into Windows-1251 bytes.
// column0 is the 1-based character column where TEXT starts.
bool DecodeText(std::string_view text, int line, std::size_t column0, std::string* out,
                std::string* error) {
  std::size_t column = column0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = text[i];
    std::size_t used = 0;
    unsigned char byte = 0;
    bool escaped = false;
    if (c == '\\') {
      escaped = true;
      if (i + 1 < text.size() && text[i + 1] == '\\') {
        byte = '\\';
        used = 2;
      } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexValue(text[i + 2]) >= 0 &&
                 HexValue(text[i + 3]) >= 0) {
        byte = static_cast<unsigned char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
        used = 4;
      } else {
        *error = Located(line, column, "unknown escape (write \\\\ for a backslash, \\xHH for a byte)");
        return false;
      }
    } else {
      used = Utf8CharLength(text, i);
      std::string win;
      if (used == 0) {
        *error = Located(line, column, "invalid UTF-8");
        return false;
      }
      if (!Utf8ToWin(text.substr(i, used), &win) || win.size() != 1) {
        *error = Located(line, column, "character outside Windows-1251");
        return false;
      }
      byte = static_cast<unsigned char>(win[0]);
    }
    if (IsKbMarker(byte)) {
      *error = Located(line, column,
                       std::string(escaped ? "escape" : "control character") +
                           " stands for a section marker; start a new section line instead");
      return false;
    }
    out->push_back(static_cast<char>(byte));
    i += used;
    column += escaped ? used : 1;
  }
  return true;
}

}  // namespace

bool IsKbMarker(unsigned char byte) {
  for (const TagName& t : kTags) {
    if (t.marker == byte) return true;
  }
  return false;
}

const char* MarkerTag(unsigned char marker) {
  for (const TagName& t : kTags) {
    if (t.marker == marker) return t.tag;
  }
  return "";
}

KbSource SectionsFromPlain(std::string_view plain) {
  KbSource source;
  const char* const end = plain.data() + plain.size();
  const char* const first = NextSectionMarker(plain.data(), end);
  source.prefix.assign(plain.data(), first);
  // A large text is cut at markers into parts whose sections are counted,
  // then copied into their places, each part on a thread of its own.
  const auto size = static_cast<std::size_t>(end - first);
  const unsigned parts = PartsFor(size, kSectionBytesPerPart);
  std::vector<const char*> cuts{first};
  for (unsigned k = 1; k < parts; ++k) {
    cuts.push_back(NextSectionMarker(std::max(cuts.back(), first + size / parts * k), end));
  }
  cuts.push_back(end);
  std::vector<std::size_t> start(parts + 1, 0);  // per part: its first section
  RunParts(parts, [&](unsigned k) {
    for (const char* p = cuts[k]; p != cuts[k + 1]; p = NextSectionMarker(p + 1, end)) ++start[k + 1];
  });
  for (unsigned k = 0; k < parts; ++k) start[k + 1] += start[k];
  source.sections.resize(start[parts]);
  RunParts(parts, [&](unsigned k) {
    std::size_t i = start[k];
    for (const char* p = cuts[k]; p != cuts[k + 1]; ++i) {
      const char* const next = NextSectionMarker(p + 1, end);
      KbSection& s = source.sections[i];
      s.marker = static_cast<unsigned char>(*p);
      s.text.assign(p + 1, next);
      p = next;
    }
  });
  return source;
}

std::string PlainFromSections(const KbSource& source) {
  std::string plain = source.prefix;
  for (const KbSection& s : source.sections) {
    plain.push_back(static_cast<char>(s.marker));
    plain += s.text;
  }
  return plain;
}

std::string EscapeSectionText(std::string_view win) {
  // Blanks at either end are escaped because editors strip them there.
  std::size_t lead = 0;
  while (lead < win.size() && IsBlank(win[lead])) ++lead;
  std::size_t trail = win.size();
  while (trail > lead && IsBlank(win[trail - 1])) --trail;

  std::string out;
  std::string run;  // plain Windows-1251 bytes waiting for conversion
  auto flush = [&] {
    out += WinToUtf8(run);
    run.clear();
  };
  for (std::size_t i = 0; i < win.size(); ++i) {
    const unsigned char b = win[i];
    if (NeedsHexEscape(b) || i < lead || i >= trail) {
      flush();
      out += HexEscape(b);
    } else if (b == '\\') {
      flush();
      out += "\\\\";
    } else {
      run.push_back(static_cast<char>(b));
    }
  }
  flush();
  return out;
}

namespace {

// Walks the sections in the order decompile writes them, telling each
// record's start: a record is numbered as the loader cuts it, a keys section
// right after an answers section starting the next one, and the header
// belonging to none. opens(record) is called before the first section of
// each record (numbered from 1), section(s) for every section; source may
// be const or not, and section gets its sections as such.
template <typename Source, typename OnRecord, typename OnSection>
void WalkRecords(Source& source, OnRecord opens, OnSection section) {
  int record = 0;
  unsigned char last = 0;
  for (auto& s : source.sections) {
    const bool starts = record == 0 ? s.marker != kMarkerHeader
                                    : s.marker == kMarkerKeys && last == kMarkerAnswers;
    if (starts) opens(++record);
    section(s);
    last = s.marker;
  }
}

}  // namespace

std::string DecompileKb(std::string_view plain) {
  const KbSource source = SectionsFromPlain(plain);
  std::string out;
  auto line = [&out](std::string_view tag, std::string_view text) {
    out += tag;
    out += text.empty() ? ":" : ": ";
    out += EscapeSectionText(text);
    out += '\n';
  };
  if (!source.prefix.empty()) line("prefix", source.prefix);
  WalkRecords(
      source,
      [&out](int record) {
        if (!out.empty()) out += '\n';
        out += "# " + std::to_string(record) + "\n";
      },
      [&line](const KbSection& s) { line(MarkerTag(s.marker), s.text); });
  return out;
}

KbSource DecompiledSections(std::string_view plain) {
  KbSource source = SectionsFromPlain(plain);
  // Every section is one line (no text holds a line break: that byte is a
  // marker), and each record but the first at the top is preceded by a
  // blank line and its "# N" line.
  int line = 0;
  if (!source.prefix.empty()) source.prefixLine = ++line;
  WalkRecords(
      source, [&line](int) { line += line == 0 ? 1 : 2; },
      [&line](KbSection& s) { s.line = ++line; });
  return source;
}

std::vector<int> DecompiledRecordLines(std::string_view plain) {
  // The same count of lines as DecompiledSections, walking the markers only.
  std::vector<int> lines(1, 0);
  int line = NextSectionMarker(plain.data(), plain.data() + plain.size()) == plain.data() ? 0 : 1;
  ForEachPlainSection(plain, [&](unsigned char marker, std::string_view, std::size_t record, bool opens) {
    if (opens) line += line == 0 ? 1 : 2;
    ++line;
    if (record + 1 > lines.size()) lines.push_back(0);
    if (marker != kMarkerHeader && lines.back() == 0) lines.back() = line;
  });
  return lines;
}

bool ParseKbSource(std::string_view utf8, KbSource* out, std::string* error) {
  *out = KbSource{};
  return ForEachTextLine(utf8, [&](int lineNo, std::string_view line) {
    if (line.find_first_not_of(" \t") == std::string_view::npos || line[0] == '#') return true;
    const std::size_t colon = line.find(':');
    const std::string_view tag = line.substr(0, colon == std::string_view::npos ? 0 : colon);
    unsigned char marker = 0;
    for (const TagName& t : kTags) {
      if (tag == t.tag) marker = t.marker;
    }
    const bool isPrefix = tag == "prefix";
    if (colon == std::string_view::npos || (marker == 0 && !isPrefix)) {
      *error = Located(lineNo, 1,
                       "expected \"TAG: TEXT\" with TAG one of header, keys, stop, context, "
                       "author, answers, prefix");
      return false;
    }
    std::size_t textStart = colon + 1;
    if (textStart < line.size()) {
      if (line[textStart] != ' ') {
        *error = Located(lineNo, colon + 2, "expected a space after \"" + std::string(tag) + ":\"");
        return false;
      }
      ++textStart;
    }
    if (isPrefix && !out->sections.empty()) {
      *error = Located(lineNo, 1, "prefix: only before the first section");
      return false;
    }
    // Tags and the syntax are ASCII, so the byte offset is the column here.
    std::string text;
    if (!DecodeText(line.substr(textStart), lineNo, textStart + 1, &text, error)) return false;
    if (isPrefix) {
      if (out->prefixLine == 0) out->prefixLine = lineNo;
      out->prefix += text;
    } else {
      out->sections.push_back(KbSection{marker, std::move(text), lineNo});
    }
    return true;
  });
}

bool CompileKb(std::string_view utf8, std::string* plain, std::string* error) {
  KbSource source;
  if (!ParseKbSource(utf8, &source, error)) return false;
  *plain = PlainFromSections(source);
  return true;
}
