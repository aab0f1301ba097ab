// besedka-kb replay and stats: what a knowledge-base author learns from a
// real chat log, and a summary of a knowledge base.
#ifndef BESEDKA_TOOLS_KB_KB_REPLAY_H_
#define BESEDKA_TOOLS_KB_KB_REPLAY_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "tools/kb/kb_file.h"
#include "window/core/reply_policy.h"

// The work one replay did, for tests.
struct ReplayWork {
  std::uint64_t recordsScored = 0;  // records scored to explain or weigh an answer
  std::uint64_t overlapSteps = 0;   // steps spent finding overlapping keys
};

struct ReplayOptions {
  ReplySettings settings;  // login in Windows-1251
  bool filter = false;
  bool explain = false;    // print why each answer was chosen
  std::uint64_t logBytes = 0;  // size of the log, for progress; 0 unknown
  std::ostream* progress = nullptr;  // where progress goes, or none
  LocalClock clock;
  ReplayWork* work = nullptr;  // filled in at the end when given
};

// Streams a chat log (Windows-1251 lines ending in bytes 13 10) through the
// reply policy and a fresh engine loaded from kb, line by line, and writes
// the report (UTF-8) to out.
void RunReplay(const KbFile& kb, std::istream& log, const ReplayOptions& options,
               std::ostream& out);
void RunReplay(const KbPlainFile& kb, std::istream& log, const ReplayOptions& options,
               std::ostream& out);

// Records, header texts, vocabulary, answers per record, records by author,
// of a knowledge base's plain bytes.
void WriteStats(std::string_view plain, std::ostream& out);

#endif  // BESEDKA_TOOLS_KB_KB_REPLAY_H_
