#include "engine/knowledge_base.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "engine/answer_rules.h"
#include "engine/cp1251.h"
#include "engine/file_access.h"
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

// The section walk over [begin, end) into *records (empty) and *header. A
// large text is cut at record boundaries into parts that are counted, then
// parsed, each on a thread of its own, straight into their places in the
// table: the same records and header as one walk over the whole text.
void ParseInParts(const char* begin, const char* end, std::vector<KbRecord>* records,
                  std::string* header) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  const unsigned parts = PartsForBytes(size);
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
    ParsePlain(std::string_view(bytes.data.get(), bytes.size), &bytes.data);
    return true;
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

void CKnowledgeBase::ParsePlain(std::string_view plain, std::unique_ptr<char[]>* textToFree) {
  std::vector<KbRecord> records;
  std::string header;
  ParseInParts(plain.data(), plain.data() + plain.size(), &records, &header);
  // The records hold copies: the text is not needed while the index is
  // built, which lowers the peak of a large load by the file's size.
  if (textToFree != nullptr) textToFree->reset();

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
  m_lastChosen = -1;
  const std::span<const std::string> context(m_history.end() - m_contextDepth, m_history.end());
  const int chosen = m_index.Choose(m_records, remark, context, m_filterAbuse != 0);
  if (chosen < 0) return std::string();
  return Choose(static_cast<std::size_t>(chosen), remark);
}

std::string CKnowledgeBase::AnswerReference(const std::string& remark) {
  m_lastChosen = -1;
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
  m_lastChosen = static_cast<int>(index);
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
