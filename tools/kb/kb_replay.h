// besedka-kb replay and stats: what a knowledge-base author learns from a
// real chat log, and a summary of a knowledge base.
#ifndef BESEDKA_TOOLS_KB_KB_REPLAY_H_
#define BESEDKA_TOOLS_KB_KB_REPLAY_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/kb/kb_file.h"
#include "tools/kb/kb_overlaps.h"
#include "window/core/reply_policy.h"

// The work one replay did, for tests.
struct ReplayWork {
  std::uint64_t recordsScored = 0;  // records scored to explain or weigh an answer
  std::uint64_t overlapSteps = 0;   // steps spent finding overlapping keys
};

// One line of the log that the bot would answer, as the engine was asked
// about it. The views last for the call they are handed to.
struct ReplayedRemark {
  std::uint64_t line = 0;    // 1-based line of the log
  std::string_view remark;   // Windows-1251, as handed to the engine
  int chosen = -1;           // the record the engine chose, -1 for none
  bool replied = false;      // a reply was sent (not for an empty variant)
};

// The figures of the text report, for other forms of it. The pointers
// last for the call they are handed to.
struct ReplayFindings {
  std::uint64_t lines = 0, addressed = 0, answered = 0, notAnswered = 0, notAnsweredEmpty = 0,
                silent = 0;
  const std::vector<std::uint64_t>* hits = nullptr;  // answers chosen, per record
  const std::vector<int>* recordLines = nullptr;     // source line per record, 0 unknown
  // The overlapping pairs and, per listed pair, the scores of its first and
  // second record for the shared word alone; null without the text report.
  const Overlaps* overlaps = nullptr;
  const std::vector<std::pair<long long, long long>>* pairScores = nullptr;
};

// Told of every addressed line as the replay goes, and of the figures at
// the end. Called on the replay's thread.
class CReplayListener {
 public:
  virtual ~CReplayListener() = default;
  virtual void OnRemark(const ReplayedRemark& remark) = 0;
  virtual void OnEnd(const ReplayFindings& findings) = 0;
};

struct ReplayOptions {
  ReplySettings settings;  // login in Windows-1251
  bool filter = false;
  bool explain = false;    // print why each answer was chosen
  std::uint64_t logBytes = 0;  // size of the log, for progress; 0 unknown
  std::ostream* progress = nullptr;  // where progress goes, or none
  LocalClock clock;
  ReplayWork* work = nullptr;  // filled in at the end when given
  CReplayListener* listener = nullptr;  // told of every addressed line, or none
  // Off: nothing is written to out and overlapping keys are not looked for
  // (a listener is all the replay is for).
  bool textReport = true;
  const char* progressName = "replay";  // the progress line's first word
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
