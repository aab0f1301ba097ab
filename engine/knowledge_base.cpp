#include "engine/knowledge_base.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "engine/answer_rules.h"
#include "engine/cp1251.h"
#include "engine/file_access.h"
#include "engine/kb_sections.h"
#include "engine/parallel_parts.h"
#include "engine/text.h"

namespace {

constexpr char kBar = '|';
constexpr std::size_t kContextItemsKept = 10;

void UnscrambleRange(char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + kScrambleK);
  }
}

// Text bytes below 0x20 that a knowledge base may hold: tab and carriage
// return (files written on Windows keep a 0x0D before each line feed, which
// is the answers marker). Any other is a sign of bytes that are no
// knowledge base, such as a binary or a file scrambled another way.
bool IsTextControlByte(unsigned char byte) { return byte == '\t' || byte == '\r'; }

bool IsMissing(const std::string& path) {
  std::error_code error;
  return std::filesystem::status(std::filesystem::path(path), error).type() ==
         std::filesystem::file_type::not_found;
}

LoadResult Failed(LoadStatus status) {
  LoadResult result;
  result.status = status;
  return result;
}

LoadResult NotKnowledgeBase(KbFault fault, std::size_t record = 0) {
  LoadResult result = Failed(LoadStatus::kNotKnowledgeBase);
  result.fault = fault;
  result.record = record;
  return result;
}

// The reason texts, UTF-8; {record}, {byte} and {offset} are filled in.
struct ReasonText {
  const char* russian;
  const char* english;
};

ReasonText ReasonFor(const LoadResult& r) {
  switch (r.status) {
    case LoadStatus::kLoaded: return {"", ""};
    case LoadStatus::kMissing: return {"файла нет", "no such file"};
    case LoadStatus::kUnreadable: return {"файл не читается", "cannot read the file"};
    case LoadStatus::kOutOfMemory: return {"не хватило памяти", "out of memory"};
    case LoadStatus::kNotKnowledgeBase: break;
  }
  switch (r.fault) {
    case KbFault::kEmpty: return {"файл пуст", "the file is empty"};
    case KbFault::kControlByte:
      return {"это не база знаний: управляющий байт {byte} в записи {record} (байт {offset} файла)",
              "not a knowledge base: control byte {byte} in record {record} (offset {offset})"};
    case KbFault::kNoName:
      return {"это не база знаний: нет заголовка с названием", "not a knowledge base: no header with a name"};
    case KbFault::kNoAnsweringRecord:
      return {"это не база знаний: ни в одной записи нет и ключей, и ответов",
              "not a knowledge base: no record has both keys and answers"};
    case KbFault::kCutRecord:
      return {"файл оборван: в последней записи ({record}) нет ответов",
              "the file is cut short: its last record ({record}) has no answers"};
    case KbFault::kNone: break;
  }
  return {"это не база знаний", "not a knowledge base"};
}

std::string FillReason(std::string text, const LoadResult& r) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", r.byte);
  const std::pair<std::string_view, std::string> fields[] = {
      {"{record}", std::to_string(r.record)}, {"{byte}", byte}, {"{offset}", std::to_string(r.offset)}};
  for (const auto& [name, value] : fields) {
    if (const std::size_t at = text.find(name); at != std::string::npos) text.replace(at, name.size(), value);
  }
  return text;
}

}  // namespace

LoadResult CheckKbPlain(std::string_view plain) {
  if (plain.empty()) return NotKnowledgeBase(KbFault::kEmpty);
  // The loader's section walk, keeping of each record only whether its keys
  // and answers hold anything besides bars.
  char section = 0;
  std::size_t record = 0;
  std::size_t answering = 0;
  bool keys = false;
  bool answers = false;
  std::string header;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    if (IsSectionMarker(c)) {
      if (c == kKeysMarker && section == kAnswersMarker) {
        if (keys && answers) ++answering;
        ++record;
        keys = answers = false;
      }
      section = c;
      if (c == kHeaderMarker) header += kBar;
      continue;
    }
    if (section == 0) continue;  // before the first marker: dropped
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && !IsTextControlByte(byte)) {
      LoadResult result = NotKnowledgeBase(KbFault::kControlByte, record + 1);
      result.byte = byte;
      result.offset = i;
      return result;
    }
    if (section == kHeaderMarker) header += c;
    if (c == kBar) continue;
    if (section == kKeysMarker) keys = true;
    if (section == kAnswersMarker) answers = true;
  }
  if (keys && answers) ++answering;
  if (NextVariant(header).empty()) return NotKnowledgeBase(KbFault::kNoName);
  // A last record without answers after others that have them, or with
  // keys of its own, is where the file was cut off.
  if (!answers && (keys || answering > 0)) return NotKnowledgeBase(KbFault::kCutRecord, record + 1);
  if (answering == 0) return NotKnowledgeBase(KbFault::kNoAnsweringRecord);
  return LoadResult();
}

std::string LoadFailureReasonWin(const LoadResult& result) {
  return Win(FillReason(ReasonFor(result).russian, result));
}

std::string LoadFailureReasonEnglish(const LoadResult& result) {
  return FillReason(ReasonFor(result).english, result);
}

void UnscrambleInPlace(char* text, std::size_t size) {
  const unsigned parts = PartsForBytes(size);
  const std::size_t step = size / parts;
  RunParts(parts, [&](unsigned k) {
    const std::size_t from = step * k;
    UnscrambleRange(text + from, (k + 1 == parts ? size : from + step) - from);
  });
}

std::string Scramble(std::string_view plain) {
  std::string stored(plain);
  for (char& c : stored) c = static_cast<char>(static_cast<unsigned char>(c) - kScrambleK);
  return stored;
}

std::string Unscramble(std::string_view stored) {
  std::string plain(stored);
  UnscrambleRange(plain.data(), plain.size());
  return plain;
}

CKnowledgeBase::CKnowledgeBase() = default;

LoadResult CKnowledgeBase::Load(const std::string& path, LoadCheck check) {
  try {
    FileBytes bytes;
    if (!ReadWholeFile(path, &bytes)) {
      return Failed(IsMissing(path) ? LoadStatus::kMissing : LoadStatus::kUnreadable);
    }
    // Unscrambled in place: the records are views into these bytes.
    UnscrambleInPlace(bytes.data.get(), bytes.size);
    if (check == LoadCheck::kSound) {
      const LoadResult verdict = CheckKbPlain(std::string_view(bytes.data.get(), bytes.size));
      if (!verdict) return verdict;
    }
    ParsePlain(std::move(bytes.data), bytes.size);
    return LoadResult();
  } catch (const std::bad_alloc&) {
    return Failed(LoadStatus::kOutOfMemory);
  } catch (const std::length_error&) {
    return Failed(LoadStatus::kOutOfMemory);  // a table larger than memory could ever hold
  } catch (const std::system_error&) {
    return Failed(LoadStatus::kOutOfMemory);  // no thread could be started for a part
  }
}

bool CKnowledgeBase::LoadPlain(std::string_view plain) {
  // The new table is built aside and swapped in only when complete, so
  // running out of memory halfway leaves the previous knowledge base.
  try {
    auto text = std::make_unique_for_overwrite<char[]>(plain.size());
    if (!plain.empty()) std::memcpy(text.get(), plain.data(), plain.size());
    ParsePlain(std::move(text), plain.size());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void CKnowledgeBase::ParsePlain(std::unique_ptr<char[]> text, std::size_t size) {
  std::string header;
  CKbRecords records = CKbRecords::Parse(std::move(text), size, &header);

  std::array<std::string, 5> headerTexts;
  for (std::string& text : headerTexts) text = NextVariant(header);

  // Built before anything is replaced, so that running out of memory here
  // too leaves the previous knowledge base.
  CKbIndex index;
  index.Build(records, static_cast<std::uint32_t>(records.size()));

  m_records = std::move(records);
  m_recordCount = static_cast<std::uint32_t>(m_records.size());
  m_header.swap(headerTexts);
  m_index = std::move(index);
}

std::string CKnowledgeBase::LoadedLine() const {
  return Win("[База знаний  загружена (название: ") + m_header[0] + Win(", размер: ") +
         std::to_string(m_recordCount) + ")]";
}

long long CKnowledgeBase::ScoreRecord(const KbRecordRef& record, const Words& remarkWords,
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
    const KbRecordRef record = m_records[i];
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
  std::size_t keptBytes = 0;
  m_records.SetContext(index, Learn(m_records[index].context, &keptBytes));
  std::string answers(m_records[index].answers);
  std::string variant = ChooseVariant(answers);
  m_records.SetAnswers(index, answers);
  // The record's context and answers have changed: the index takes them
  // in, the context from the history's pieces it was joined from.
  std::array<CKbIndex::LearnedPiece, kHistorySize> pieces;
  for (std::size_t i = 0; i < kHistorySize; ++i) pieces[i] = {m_historySerials[i], m_historyPieces[i]};
  const CKbIndex::LearnedContext learned{keptBytes, pieces};
  m_index.RecordChanged(static_cast<std::uint32_t>(index), m_records[index], &learned);
  for (std::size_t i = 1; i < kHistorySize; ++i) {
    m_history[i - 1] = std::move(m_history[i]);
    m_historyPieces[i - 1] = std::move(m_historyPieces[i]);
    m_historySerials[i - 1] = m_historySerials[i];
  }
  m_history.back() = remark;
  // Made at the next Learn, which lower-cases this remark.
  m_historyPieces.back().clear();
  m_historySerials.back() = ++m_lastSerial;
  m_previousAuthor = std::move(m_author);
  m_author = m_records[index].author;
  return variant;
}

std::string CKnowledgeBase::Learn(std::string_view learned, std::size_t* keptBytes) {
  // Every remark but the newest was lower-cased, and its piece made, by an
  // earlier Learn; the newest one is now. The pieces joined are the word
  // list of the whole history.
  LowerWin(m_history.back());
  m_historyPieces.back() = WordListPiece(m_history.back());
  std::string& words = m_learnedWords;
  words.clear();
  for (const std::string& piece : m_historyPieces) AppendWordListPiece(words, piece);
  std::string context(learned);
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
  *keptBytes = context.size();
  context += words;
  return context;
}

std::string CKnowledgeBase::ChooseVariant(std::string& answers) const {
  return m_filterAbuse == 0 ? NextVariant(answers) : NextCleanVariant(answers);
}
