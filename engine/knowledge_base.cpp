#include "engine/knowledge_base.h"

#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/cp1251.h"
#include "engine/text.h"

namespace {

constexpr char kBar = '|';
constexpr std::string_view kAbuseToken = "_ABUSE_";
// Only this word cancels context points; no real remark says it.
constexpr std::string_view kContextStopList = "|asdfghjkl|";
constexpr std::size_t kInitialRecords = 2000;
constexpr std::size_t kContextItemsKept = 10;

enum class Section { kNone, kKeys, kStopWords, kContext, kAuthor, kAnswers, kHeader };

// The section each byte opens: kNone for text bytes, so a run of text is
// found with one table look-up per byte.
constexpr std::array<Section, 256> MakeMarkerTable() {
  std::array<Section, 256> table{};
  for (Section& s : table) s = Section::kNone;
  table[0x01] = Section::kKeys;
  table[0x02] = Section::kStopWords;
  table[0x03] = Section::kContext;
  table[0x04] = Section::kAuthor;
  table[0x0A] = Section::kAnswers;
  table[0x0B] = Section::kHeader;
  return table;
}

constexpr std::array<Section, 256> kMarkerTable = MakeMarkerTable();

Section MarkerSection(char byte) { return kMarkerTable[static_cast<unsigned char>(byte)]; }

std::string* SectionText(Section section, KbRecord& record, std::string& header) {
  switch (section) {
    case Section::kKeys: return &record.keys;
    case Section::kStopWords: return &record.stopWords;
    case Section::kContext: return &record.context;
    case Section::kAuthor: return &record.author;
    case Section::kAnswers: return &record.answers;
    case Section::kHeader: return &header;
    case Section::kNone: break;
  }
  return nullptr;
}

// Appends text to the author without any bar: the author is plain text.
void AppendWithoutBars(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c != kBar) out.push_back(c);
  }
}

std::size_t CountBars(std::string_view text) {
  std::size_t bars = 0;
  for (char c : text) bars += c == kBar ? 1 : 0;
  return bars;
}

// Reads the whole file into *data. False when it cannot be opened or a read
// fails before its end (a directory, an I/O error).
bool ReadWholeFile(const std::string& path, std::string* data) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // One byte more than the expected length, so a regular file is read in a
  // single call that ends short at its end; anything else grows as it comes.
  std::string buffer(error ? 1 << 16 : static_cast<std::size_t>(size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    used += std::fread(buffer.data() + used, 1, buffer.size() - used, file);
    if (used < buffer.size()) break;
    buffer.resize(buffer.size() * 2);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (!ok) return false;
  buffer.resize(used);
  *data = std::move(buffer);
  return true;
}

void UnscrambleInPlace(std::string& text) {
  for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) + kScrambleK);
}

}  // namespace

std::string Scramble(std::string_view plain) {
  std::string stored(plain);
  for (char& c : stored) c = static_cast<char>(static_cast<unsigned char>(c) - kScrambleK);
  return stored;
}

std::string Unscramble(std::string_view stored) {
  std::string plain(stored);
  UnscrambleInPlace(plain);
  return plain;
}

CKnowledgeBase::CKnowledgeBase() = default;

bool CKnowledgeBase::Load(const std::string& path) {
  try {
    std::string data;
    if (!ReadWholeFile(path, &data)) return false;
    // Unscrambled in place: a large knowledge base is not held twice.
    UnscrambleInPlace(data);
    return LoadPlain(data);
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
  records.reserve(kInitialRecords);
  KbRecord current;
  std::string header;
  Section section = Section::kNone;
  std::size_t pos = 0;
  while (pos < plain.size()) {
    const Section opened = MarkerSection(plain[pos]);
    if (opened != Section::kNone) {
      // Only a keys marker after the answers closes a record; any other
      // order of sections keeps adding to the same one.
      if (opened == Section::kKeys && section == Section::kAnswers) {
        records.push_back(std::move(current));
        current = KbRecord();
      }
      section = opened;
      if (section != Section::kAuthor) SectionText(section, current, header)->push_back(kBar);
      ++pos;
      continue;
    }
    std::size_t end = pos + 1;
    while (end < plain.size() && MarkerSection(plain[end]) == Section::kNone) {
      ++end;
    }
    const std::string_view run = plain.substr(pos, end - pos);
    if (section == Section::kAuthor) {
      AppendWithoutBars(current.author, run);
    } else if (std::string* text = SectionText(section, current, header)) {
      text->append(run);
    }
    pos = end;
  }
  records.push_back(std::move(current));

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
      if (*lengthMark == 0) {
        *score += 1;
        continue;
      }
      if (*lengthMark == -1) *lengthMark = keysLength;
      if (keysLength > *lengthMark) {
        *score += 9;
      } else {
        *score += 10;
        *lengthMark = keysLength;
      }
    }
  }
}

bool CKnowledgeBase::PassesFilter(const KbRecord& record) {
  std::string answers = record.answers;
  const std::size_t bars = CountBars(answers);
  for (std::size_t n = 0; n < bars; ++n) {
    if (NextVariant(answers).find(kAbuseToken) == std::string::npos) return true;
  }
  return false;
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
  std::string answer = Choose(m_records[chosen], remark);
  m_index.RecordChanged(static_cast<std::uint32_t>(chosen), m_records[chosen]);
  return answer;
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
    if (m_filterAbuse != 0 && !PassesFilter(record)) continue;
    const long long score = ScoreRecord(record, remarkWords, contextWords, &lengthMark);
    // ">=" gives a tie to the later record.
    if (score != 0 && score >= bestScore) {
      bestScore = score;
      chosen = i;
    }
  }
  if (chosen == m_records.size()) return std::string();
  std::string answer = Choose(m_records[chosen], remark);
  m_index.RecordChanged(static_cast<std::uint32_t>(chosen), m_records[chosen]);
  return answer;
}

std::string CKnowledgeBase::Choose(KbRecord& record, const std::string& remark) {
  Learn(record);
  for (std::size_t i = 1; i < m_history.size(); ++i) m_history[i - 1] = std::move(m_history[i]);
  m_history.back() = remark;
  m_previousAuthor = std::move(m_author);
  m_author = record.author;
  return ChooseVariant(record);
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
  if (m_filterAbuse == 0) return NextVariant(record.answers);
  // PassesFilter saw a clean variant within this many steps of the same
  // rotation, so the passed-over variants stay in the list in order.
  const std::size_t bars = CountBars(record.answers);
  std::string variant;
  for (std::size_t n = 0; n < bars; ++n) {
    variant = NextVariant(record.answers);
    if (variant.find(kAbuseToken) == std::string::npos) break;
  }
  return variant;
}
