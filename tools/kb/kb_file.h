// Reading and writing the files besedka-kb works on, and the records of a
// knowledge base as the loader cuts them, with the source lines they came
// from.
#ifndef BESEDKA_TOOLS_KB_KB_FILE_H_
#define BESEDKA_TOOLS_KB_KB_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "engine/knowledge_base.h"
#include "tools/kb/kb_source.h"

// Whole-file reads and writes. On failure *error is a one-line message
// naming the path.
bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* error);
bool WriteFileBytes(const std::string& path, std::string_view bytes, std::string* error);
// Writes bytes to a file beside path and renames it over path, so that path
// holds either its old bytes or all the new ones, never a part.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error);

// True when the path names a .zn file (any case); anything else is read as
// source text.
bool IsZnPath(const std::string& path);

// A knowledge base read from a .zn file or a source file. For a .zn file the
// line numbers are those of its decompiled source.
struct KbFile {
  std::string plain;
  KbSource source;
};
bool ReadKbFile(const std::string& path, KbFile* file, std::string* error);

// The plain bytes of a knowledge base and what tells the source line where
// each of its records begins (as RecordFirstLines gives them for
// ReadKbFile's source), without keeping the sections: what a tool that only
// loads and names records needs. For a .zn file the lines are those of its
// decompiled source, left to be worked out from the bytes when needed.
struct KbPlainFile {
  std::string plain;
  std::vector<int> recordLines;  // of a source file
  bool decompiled = false;       // a .zn file: RecordLines works them out
};
bool ReadKbPlain(const std::string& path, KbPlainFile* file, std::string* error);
// The source line where each record of file begins.
std::vector<int> RecordLines(const KbPlainFile& file);
// The plain bytes alone.
bool ReadKbPlain(const std::string& path, std::string* plain, std::string* error);

// One record as the loader builds it, with the sections that built it.
struct KbRecordView {
  KbRecord record;
  int firstLine = 0;
  std::vector<const KbSection*> sections;
};

// The records and the header text of a source, cut exactly as the engine's
// loader cuts the same bytes. There is always at least one record. The
// views point into source, which must outlive them.
struct KbRecords {
  std::vector<KbRecordView> records;
  std::string header;  // VariantList, as collected over the whole file
  std::vector<const KbSection*> headerSections;
};
KbRecords CutRecords(const KbSource& source);

// The index of each record's first section in source.sections, in order,
// and one past the last section as the final entry: the records of
// CutRecords without building them. header and headerSections, when given,
// gather the header as CutRecords does.
std::vector<std::size_t> RecordStarts(const KbSource& source, std::string* header = nullptr,
                                      std::vector<const KbSection*>* headerSections = nullptr);

// The record made of sections [begin, end) of source, as CutRecords cuts it.
void CutRecord(const KbSource& source, std::size_t begin, std::size_t end, KbRecordView* view);

// The firstLine of each of CutRecords(source).records, without the records.
std::vector<int> RecordFirstLines(const KbSource& source);

// The texts between the bars of text ("a|b" gives a and b; "" gives one
// empty text), as views into text.
std::vector<std::string_view> Items(std::string_view text);

// The items of a WordList or VariantList ("|a|b" gives a and b; "" none).
std::vector<std::string_view> ListItems(std::string_view list);

// The five header texts as the loader splits them (the first is the name).
std::vector<std::string> SplitHeaderTexts(std::string header);

#endif  // BESEDKA_TOOLS_KB_KB_FILE_H_
