#include "engine/knowledge_base.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "engine/answer_rules.h"
#include "engine/cp1251.h"
#include "engine/kb_sections.h"
#include "engine/parallel_parts.h"
#include "engine/text.h"

namespace {

constexpr char kBar = '|';
constexpr std::size_t kInitialRecords = 2000;
constexpr std::size_t kContextItemsKept = 10;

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

// Fills the empty *record from its markers (each followed by its run of
// text up to the next marker, the last one up to recordEnd); header sections
// among them go to *header. Each text is allocated once at its final length.
void BuildRecord(const std::vector<const char*>& markers, const char* recordEnd, KbRecord* record,
                 std::string* header) {
  auto run = [&](std::size_t i) {
    const char* const runEnd = i + 1 < markers.size() ? markers[i + 1] : recordEnd;
    return std::string_view(markers[i] + 1, static_cast<std::size_t>(runEnd - markers[i] - 1));
  };
  std::size_t keys = 0, stopWords = 0, context = 0, author = 0, answers = 0;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const std::size_t length = AppendedLength(*markers[i], run(i));
    switch (*markers[i]) {
      case kKeysMarker: keys += length; break;
      case kStopWordsMarker: stopWords += length; break;
      case kContextMarker: context += length; break;
      case kAuthorMarker: author += length; break;
      case kAnswersMarker: answers += length; break;
      default: break;
    }
  }
  record->keys.reserve(keys);
  record->stopWords.reserve(stopWords);
  record->context.reserve(context);
  record->author.reserve(author);
  record->answers.reserve(answers);
  for (std::size_t i = 0; i < markers.size(); ++i) AppendSection(*markers[i], run(i), record, header);
}

// The section walk over [begin, end): fills out[0 ..] with its
// CountRecords(begin, end) records and appends the header sections' text to
// *header. begin is the start of the text or a keys marker that closes a
// record, so the walk starts with no open record.
void ParseRange(const char* begin, const char* end, KbRecord* out, std::string* header) {
  // The markers of the current record, each opening the run of text up to
  // the next marker; the record's texts are sized from them, then filled.
  std::vector<const char*> markers;
  for (const char* p = NextSectionMarker(begin, end); p != end;) {  // bytes before it are dropped
    const char* next = NextSectionMarker(p + 1, end);
    if (!markers.empty() && StartsNewRecord(*markers.back(), *p)) {
      BuildRecord(markers, p, out++, header);
      markers.clear();
    }
    markers.push_back(p);
    p = next;
  }
  BuildRecord(markers, end, out, header);
}

// The first keys marker at or after from that closes a record, or end. Which
// section is current depends only on the last marker before a byte, so a
// record boundary can be found from anywhere in the text.
const char* NextRecordStart(const char* begin, const char* from, const char* end) {
  char last = '\0';
  for (const char* p = from; p != begin;) {
    --p;
    if (IsSectionMarker(*p)) {
      last = *p;
      break;
    }
  }
  for (const char* p = NextSectionMarker(from, end); p != end; p = NextSectionMarker(p + 1, end)) {
    if (StartsNewRecord(last, *p)) return p;
    last = *p;
  }
  return end;
}

// A hint that the fresh memory of a large table may be backed by large
// pages: setting up a million records then takes far fewer page faults.
void AskForLargePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kLargePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Texts smaller than this per thread are parsed on the calling thread alone.
constexpr std::size_t kMinPartBytes = std::size_t{1} << 20;
constexpr unsigned kMaxParts = 16;

// How many threads a text of size bytes is parsed on.
unsigned PartsFor(std::size_t size) {
  return static_cast<unsigned>(std::max<std::size_t>(
      1, std::min<std::size_t>({std::thread::hardware_concurrency(), kMaxParts, size / kMinPartBytes})));
}


// Asks the system to set up the pages of fresh memory now, each part on a
// thread of its own, instead of one page fault at a time as it is first
// written. Only a hint: nothing happens where the system cannot.
void PopulateInParts(void* data, std::size_t bytes, unsigned parts) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  constexpr std::uintptr_t kPage = 4096;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (to <= from) return;
  const std::uintptr_t step = ((to - from) / parts + kPage - 1) & ~(kPage - 1);
  RunParts(parts, [&](unsigned k) {
    const std::uintptr_t a = from + step * k;
    const std::uintptr_t b = std::min(to, a + step);
    if (a < b) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)bytes;
  (void)parts;
#endif
}

// The section walk over [begin, end) into *records (empty) and *header. A
// large text is cut at record boundaries into parts that are counted, then
// parsed, each on a thread of its own, straight into their places in the
// table: the same records and header as one walk over the whole text.
void ParseInParts(const char* begin, const char* end, std::vector<KbRecord>* records,
                  std::string* header) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  const unsigned parts = PartsFor(size);
  // Part k runs from cuts[k] to cuts[k + 1]; every cut but the first is a
  // keys marker that closes a record, so each part's last record ends where
  // the walk over the whole text would store it, and the last part that is
  // not empty ends at the end of the text. Empty parts after the first hold
  // no record: parsing one would add an empty record.
  std::vector<const char*> cuts{begin};
  for (unsigned k = 1; k < parts; ++k) {
    cuts.push_back(NextRecordStart(begin, std::max(cuts.back(), begin + size / parts * k), end));
  }
  cuts.push_back(end);
  std::vector<std::size_t> first(parts + 1, 0);  // per part: its first record
  RunParts(parts, [&](unsigned k) {
    first[k + 1] = k > 0 && cuts[k] == cuts[k + 1] ? 0 : CountRecords(cuts[k], cuts[k + 1]);
  });
  for (unsigned k = 0; k < parts; ++k) first[k + 1] += first[k];
  // The table is allocated once, at its exact size: no record is ever moved.
  records->reserve(std::max(kInitialRecords, first[parts]));
  AskForLargePages(records->data(), records->capacity() * sizeof(KbRecord));
  PopulateInParts(records->data(), first[parts] * sizeof(KbRecord), parts);
  records->resize(first[parts]);
  std::vector<std::string> partHeaders(parts);
  RunParts(parts, [&](unsigned k) {
    if (k == 0 || cuts[k] != cuts[k + 1]) ParseRange(cuts[k], cuts[k + 1], records->data() + first[k], &partHeaders[k]);
  });
  for (const std::string& part : partHeaders) header->append(part);
}

// The bytes of a whole file, in a buffer that is not cleared first.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads bytes [0, size) of the open file fd into buffer, the parts on
// threads of their own. False when some range comes back short or the file
// holds more than size bytes, so that the caller reads it again in one go.
bool ReadInParts(int fd, char* buffer, std::size_t size, unsigned parts) {
#if defined(__linux__)
  std::vector<char> shortRead(parts, 0);
  const std::size_t step = size / parts;
  RunParts(parts, [&](unsigned k) {
    std::size_t from = step * k;
    const std::size_t to = k + 1 == parts ? size : from + step;
    while (from < to) {
      const ssize_t n = ::pread(fd, buffer + from, to - from, static_cast<off_t>(from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        shortRead[k] = 1;
        return;
      }
      from += static_cast<std::size_t>(n);
    }
  });
  if (std::find(shortRead.begin(), shortRead.end(), 1) != shortRead.end()) return false;
  char extra;
  return ::pread(fd, &extra, 1, static_cast<off_t>(size)) == 0;
#else
  (void)fd;
  (void)buffer;
  (void)size;
  (void)parts;
  return false;
#endif
}

// Reads the whole file into *bytes. False when it cannot be opened or a read
// fails before its end (a directory, an I/O error).
bool ReadWholeFile(const std::string& path, FileBytes* bytes) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // One byte more than the expected length, so a regular file is read in a
  // single call that ends short at its end; anything else grows as it comes.
  std::size_t capacity = error ? std::size_t{1} << 16 : static_cast<std::size_t>(size) + 1;
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  AskForLargePages(buffer.get(), capacity);
  // A large regular file is read in parts on several threads; the single
  // read below remains for the rest and whenever that fails.
  if (!error && PartsFor(size) > 1 && ReadInParts(fileno(file.get()), buffer.get(), size, PartsFor(size))) {
    bytes->data = std::move(buffer);
    bytes->size = static_cast<std::size_t>(size);
    return true;
  }
  std::size_t used = 0;
  for (;;) {
    used += std::fread(buffer.get() + used, 1, capacity - used, file.get());
    if (used < capacity) break;
    auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2);
    std::memcpy(larger.get(), buffer.get(), used);
    buffer = std::move(larger);
    capacity *= 2;
  }
  if (std::ferror(file.get()) != 0) return false;
  bytes->data = std::move(buffer);
  bytes->size = used;
  return true;
}

void UnscrambleInPlace(char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + kScrambleK);
  }
}


}  // namespace

std::string Scramble(std::string_view plain) {
  std::string stored(plain);
  for (char& c : stored) c = static_cast<char>(static_cast<unsigned char>(c) - kScrambleK);
  return stored;
}

std::string Unscramble(std::string_view stored) {
  std::string plain(stored);
  UnscrambleInPlace(plain.data(), plain.size());
  return plain;
}

CKnowledgeBase::CKnowledgeBase() = default;

bool CKnowledgeBase::Load(const std::string& path) {
  try {
    FileBytes bytes;
    if (!ReadWholeFile(path, &bytes)) return false;
    // Unscrambled in place: a large knowledge base is not held twice.
    UnscrambleInPlace(bytes.data.get(), bytes.size);
    return LoadPlain(std::string_view(bytes.data.get(), bytes.size));
  } catch (const std::exception&) {
    return false;  // out of memory while reading a huge file
  }
}

bool CKnowledgeBase::LoadPlain(std::string_view plain) {
  // The new table is built aside and swapped in only when complete, so
  // running out of memory halfway leaves the previous knowledge base.
  try {
    ParsePlain(plain);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CKnowledgeBase::ParsePlain(std::string_view plain) {
  std::vector<KbRecord> records;
  std::string header;
  ParseInParts(plain.data(), plain.data() + plain.size(), &records, &header);

  std::array<std::string, 5> headerTexts;
  for (std::string& text : headerTexts) text = NextVariant(header);

  // Built before anything is replaced, so that running out of memory here
  // too leaves the previous knowledge base.
  CKbIndex index;
  index.Build(records, static_cast<std::uint32_t>(records.size()));

  m_records.swap(records);
  m_recordCount = static_cast<std::uint32_t>(m_records.size());
  m_header.swap(headerTexts);
  m_index = std::move(index);
}

std::string CKnowledgeBase::LoadedLine() const {
  return Win("[База знаний  загружена (название: ") + m_header[0] + Win(", размер: ") +
         std::to_string(m_recordCount) + ")]";
}

void CKnowledgeBase::ScoreWords(long long* score, long long* lengthMark, const Words& words,
                                std::string_view keys, std::string_view stopWords) {
  const long long keysLength = static_cast<long long>(keys.size());
  for (const std::string& word : words) {
    if (HasWord(stopWords, word)) {
      *score = 0;
    } else if (HasWord(keys, word)) {
      *score += KeyHitPoints(lengthMark, keysLength);
    }
  }
}

long long CKnowledgeBase::ScoreRecord(const KbRecord& record, const Words& remarkWords,
                                      const std::vector<Words>& contextWords,
                                      long long* lengthMark) const {
  long long score = 0;
  long long contextMark = 0;
  for (const Words& words : contextWords) {
    ScoreWords(&score, &contextMark, words, record.context, kContextStopList);
  }
  const long long contextScore = score;
  ScoreWords(&score, lengthMark, remarkWords, record.keys, record.stopWords);
  // Context alone never chooses a record.
  return score == contextScore ? 0 : score;
}

std::string CKnowledgeBase::Answer(const std::string& remark) {
  const std::span<const std::string> context(m_history.end() - m_contextDepth, m_history.end());
  const int chosen = m_index.Choose(m_records, remark, context, m_filterAbuse != 0);
  if (chosen < 0) return std::string();
  return Choose(static_cast<std::size_t>(chosen), remark);
}

std::string CKnowledgeBase::AnswerReference(const std::string& remark) {
  const Words remarkWords = SplitWords(remark);
  std::vector<Words> contextWords;
  for (std::size_t i = m_history.size() - m_contextDepth; i < m_history.size(); ++i) {
    contextWords.push_back(SplitWords(m_history[i]));
  }
  long long bestScore = 0;
  long long lengthMark = -1;
  std::size_t chosen = m_records.size();
  for (std::size_t i = 0; i < m_recordCount && i < m_records.size(); ++i) {
    const KbRecord& record = m_records[i];
    if (m_filterAbuse != 0 && !PassesAbuseFilter(record.answers)) continue;
    const long long score = ScoreRecord(record, remarkWords, contextWords, &lengthMark);
    // ">=" gives a tie to the later record.
    if (score != 0 && score >= bestScore) {
      bestScore = score;
      chosen = i;
    }
  }
  if (chosen == m_records.size()) return std::string();
  return Choose(chosen, remark);
}

std::string CKnowledgeBase::Choose(std::size_t index, const std::string& remark) {
  KbRecord& record = m_records[index];
  Learn(record);
  for (std::size_t i = 1; i < m_history.size(); ++i) m_history[i - 1] = std::move(m_history[i]);
  m_history.back() = remark;
  m_previousAuthor = std::move(m_author);
  m_author = record.author;
  std::string variant = ChooseVariant(record);
  // The record's context and answers have changed: the index forgets what
  // it kept of them.
  m_index.RecordChanged(static_cast<std::uint32_t>(index), record);
  return variant;
}

void CKnowledgeBase::Learn(KbRecord& record) {
  std::string words = BuildWordList(m_history);
  std::string& context = record.context;
  // Keeps the last ten items: the tenth bar from the end, never counting the
  // first byte, so a context of ten items or fewer stays whole.
  std::size_t bars = 0;
  for (std::size_t pos = context.size(); pos-- > 1;) {
    if (context[pos] == kBar && ++bars == kContextItemsKept) {
      context.erase(0, pos);
      break;
    }
  }
  // A bar closing the word text would add an empty item.
  if (!words.empty() && words.back() == kBar) words.pop_back();
  context += words;
}

std::string CKnowledgeBase::ChooseVariant(KbRecord& record) const {
  return m_filterAbuse == 0 ? NextVariant(record.answers) : NextCleanVariant(record.answers);
}
