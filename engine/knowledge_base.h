// CKnowledgeBase: the conversation engine. It owns the records of one loaded
// knowledge base (.zn file), the ten most recent remarks it answered, the
// obscene-language filter and the authors of its last two answers. Not
// thread-safe: the window calls Load and Answer on its own thread only.
#ifndef BESEDKA_ENGINE_KNOWLEDGE_BASE_H_
#define BESEDKA_ENGINE_KNOWLEDGE_BASE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kb_index.h"
#include "engine/kb_record.h"
#include "engine/kb_records.h"

// The 8-bit constant of the .zn scrambling: stored byte = plain byte - K.
inline constexpr unsigned char kScrambleK = 0x5A;  // value chosen by the engine's designers

// Plain bytes to stored .zn bytes and back (each the inverse of the other).
std::string Scramble(std::string_view plain);
std::string Unscramble(std::string_view stored);
// Unscramble over the bytes where they lie, a large text in parts on
// several threads (throws std::bad_alloc when no thread can be started).
void UnscrambleInPlace(char* text, std::size_t size);

// What a load came to: kLoaded, or why the knowledge base stayed as it was.
enum class LoadStatus {
  kLoaded,
  kMissing,           // no file at the path
  kUnreadable,        // it exists but cannot be opened or read in full
  kOutOfMemory,       // no memory (or no thread) for reading or parsing it
  kNotKnowledgeBase,  // it was read, but it is no sound knowledge base (see KbFault)
};

// Why bytes that were read are no sound knowledge base.
enum class KbFault {
  kNone,
  kEmpty,              // no bytes at all
  kControlByte,        // a control byte that no knowledge base holds in its text
  kNoName,             // no header, or a header without a name
  kNoAnsweringRecord,  // no record has both keys and answers
  kCutRecord,          // the last record has no answers: the file ends inside it
};

struct LoadResult {
  LoadStatus status = LoadStatus::kLoaded;
  KbFault fault = KbFault::kNone;
  // For kControlByte: the byte and its offset in the file; for kControlByte
  // and kCutRecord: the record (1-based) it stands in.
  unsigned char byte = 0;
  std::size_t offset = 0;
  std::size_t record = 0;

  // Not explicit: every caller that took Load's bool ("bool ok = kb.Load(p)")
  // keeps working and keeps its meaning.
  operator bool() const { return status == LoadStatus::kLoaded; }  // NOLINT(google-explicit-constructor)
  bool operator==(const LoadResult&) const = default;
};

// What Load accepts. kAnyReadable: any bytes it can read (the window's menu
// loads whatever the user picks, as it always has). kSound: only a sound
// knowledge base (CheckKbPlain), what the headless bot takes at its start
// and on a reload, so that a truncated or foreign file never replaces a
// working one.
enum class LoadCheck { kAnyReadable, kSound };

// The verdict on plain (unscrambled) bytes: kLoaded when they are a sound
// knowledge base, else kNotKnowledgeBase with the first fault found. Sound:
// not empty; no control byte other than the markers, tab and carriage
// return in any section; a header whose first item (the name) is not
// empty; at least one record with both keys and answers; a last record
// with answers. A file cut inside its last record's answers cannot be told
// from a shorter record: the format has no length or end mark, so a file
// is replaced by renaming a complete one over it.
LoadResult CheckKbPlain(std::string_view plain);

// The reason of a failed load as a short phrase: Russian in Windows-1251
// for the window's and the bot's lines, or English UTF-8 for the tools.
// "" for kLoaded.
std::string LoadFailureReasonWin(const LoadResult& result);
std::string LoadFailureReasonEnglish(const LoadResult& result);

class CKnowledgeBase {
 public:
  CKnowledgeBase();
  CKnowledgeBase(const CKnowledgeBase&) = delete;
  CKnowledgeBase& operator=(const CKnowledgeBase&) = delete;

  // Reads a .zn file (path in the file system's own encoding). On success the
  // records, record count and header are replaced and the history, authors
  // and filter flag stay. On failure (missing, unreadable, out of memory, or
  // with kSound no sound knowledge base) the engine is left exactly as it
  // was and the result says why. Throws nothing.
  LoadResult Load(const std::string& path, LoadCheck check = LoadCheck::kAnyReadable);

  // Replaces the records and header from the plain (unscrambled) bytes of a
  // knowledge base; what Load does after reading and unscrambling. Every
  // byte sequence is a knowledge base; false only when memory runs out, and
  // then nothing has changed.
  bool LoadPlain(std::string_view plain);

  // The answer variant for one remark, macros unexpanded, or "" when no
  // record is chosen (or the chosen variant is empty).
  std::string Answer(const std::string& remark);

  // The same choice by the plain scan of every record in file order, with the
  // same result and the same effects; kept to check Answer against.
  std::string AnswerReference(const std::string& remark);

  // How many records the last Answer scored: those its remark's words could
  // hit, as the word index found them. For the benchmarks and the work
  // besedka-kb replay counts.
  std::size_t RecordsLookedAt() const { return m_index.LastLookedAt(); }

  // The index of the record the last Answer (or AnswerReference) chose,
  // -1 when it chose none.
  int LastChosen() const { return m_lastChosen; }

  // "[База знаний  загружена (название: NAME, размер: COUNT)]" in Windows-1251.
  std::string LoadedLine() const;

  bool FilterAbuse() const { return m_filterAbuse != 0; }
  void SetFilterAbuse(bool on) { m_filterAbuse = on ? 1 : 0; }

  const std::string& Author() const { return m_author; }
  const std::string& PreviousAuthor() const { return m_previousAuthor; }
  const std::array<std::string, 10>& History() const { return m_history; }
  const std::array<std::string, 5>& Header() const { return m_header; }
  std::uint32_t RecordCount() const { return m_recordCount; }
  // The loaded records, exactly RecordCount() of them, in file order. A
  // record's views stay valid until Answer chooses it or a load replaces
  // the records.
  const CKbRecords& Records() const { return m_records; }
  // The word index over the records' keys, in step with Records() between calls.
  const CKbIndex& Index() const { return m_index; }

 private:
  using Words = std::vector<std::string>;

  // The section walk over the plain text text[0, size), which the new
  // records take over; replaces the records and header at its very end, so
  // an exception thrown before leaves them unchanged.
  void ParsePlain(std::unique_ptr<char[]> text, std::size_t size);

  // The record's score for one remark: context points from the newest
  // history remarks plus key points, or 0 when the main pass leaves it at
  // its context score.
  // *lengthMark is shared by all records of one Answer call.
  long long ScoreRecord(const KbRecordRef& record, const Words& remarkWords,
                        const std::vector<Words>& contextWords, long long* lengthMark) const;

  // The chosen record's new context: its last ten items, then every word of
  // the history (lower-casing the history in place).
  // *keptBytes: how much of the new context is kept from the old one.
  std::string Learn(std::string_view context, std::size_t* keptBytes);

  // Rotates the chosen record's answers to the next variant it may give.
  std::string ChooseVariant(std::string& answers) const;

  // Moves the history, the authors and the chosen record m_records[index]
  // on, keeps the word index in step with the record, and returns the
  // answer variant.
  std::string Choose(std::size_t index, const std::string& remark);

  static constexpr std::size_t kHistorySize = 10;
  std::array<std::string, kHistorySize> m_history;
  // Per history remark, its lower-cased WordListPiece, made when Learn
  // first lower-cases it, and a number that names it for the index (0 for
  // the empty remarks a new engine starts with); moved along with the
  // history.
  std::array<std::string, kHistorySize> m_historyPieces;
  std::array<std::uint64_t, kHistorySize> m_historySerials{};
  std::uint64_t m_lastSerial = 0;
  // The history's word list of the last Learn, kept for its memory.
  std::string m_learnedWords;
  int m_contextDepth = 2;
  int m_filterAbuse = 0;
  std::array<std::string, 5> m_header;
  std::uint32_t m_recordCount = 0;
  std::string m_author;
  std::string m_previousAuthor;
  int m_lastChosen = -1;
  CKbRecords m_records;
  // Word index over the keys of m_records, rebuilt whenever they are replaced.
  CKbIndex m_index;
};

#endif  // BESEDKA_ENGINE_KNOWLEDGE_BASE_H_
