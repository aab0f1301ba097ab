// The workbench behind besedka-kb serve: one knowledge-base source file held
// in memory with its records, searched, explained and edited one record at
// a time. A save replaces the lines of that record alone, and is written
// only when the whole file still compiles; with a chat log, each save says
// which of the log's remarks now get a different record. Free of HTTP: the
// page (kb_workbench_page) drives it.
//
// Every call may come from any thread. Saves run one at a time; listing,
// fetching and explaining read the state as it was when they began, so they
// never wait for a save. The log is replayed on a thread of its own after
// each save (a replay of a large log through a large base takes far longer
// than the save's own check): Changes() gives the newest comparison.
#ifndef BESEDKA_TOOLS_KB_KB_WORKBENCH_H_
#define BESEDKA_TOOLS_KB_KB_WORKBENCH_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "window/core/reply_policy.h"

struct WorkbenchLimits {
  // A chat log is read whole into memory: a larger one is refused.
  std::uint64_t logBytes = 64ull << 20;
  std::size_t listedRecords = 100;   // rows in one page of the list
  std::size_t listedChanges = 200;   // changed remarks listed; their count is exact
  std::size_t recordBytes = 48 * 1024;  // an edited record's text
  std::size_t remarkBytes = 2000;    // a remark to explain
  std::size_t candidates = 10;       // top records shown for a remark
  std::size_t shownText = 160;       // bytes of keys and answers shown per row
};


// Texts below are UTF-8; record numbers are 1-based, lines of the source.
struct WorkbenchRow {
  int number = 0;
  int line = 0;
  std::string keys;     // the first keys section, shortened
  std::string answers;  // the first answers section, shortened
};

struct WorkbenchList {
  std::uint64_t revision = 0;
  std::size_t total = 0;    // records in the file
  std::size_t matched = 0;  // records the search finds, all of them
  std::size_t from = 0;     // 0-based index of rows[0] among the matches
  std::vector<WorkbenchRow> rows;
};

struct WorkbenchRecord {
  bool found = false;
  int number = 0;
  int firstLine = 0, lastLine = 0;
  std::string text;  // its lines, without the last line's end
  std::uint64_t revision = 0;
};

struct WorkbenchMessage {
  int line = 0;  // of the source file, 0 for none
  std::string text;
  bool error = false;  // refuses the save; else lint's warning
};

// A remark of the log whose chosen record a save changed. -1: no record.
struct RemarkChange {
  std::uint64_t logLine = 0;
  std::string remark;
  int before = -1, after = -1;  // 0-based, before and after the save
  int beforeLine = 0, afterLine = 0;
  std::string beforeKeys, afterKeys;
};

struct SaveResult {
  enum class Status { kSaved, kRefused, kStale, kNoRecord, kWriteFailed };
  Status status = Status::kRefused;
  std::string message;  // why it was not saved
  std::vector<WorkbenchMessage> messages;  // at their lines
  int firstLine = 0;    // where the edited record's text begins in the file
  std::uint64_t revision = 0;  // of the state after the call
  double seconds = 0;  // the save's time: the re-check, lint and the write
};

// The log replayed through one revision, compared with the one replayed
// before it. ready is false until the first replay has ended.
struct WorkbenchChanges {
  bool haveLog = false;
  bool ready = false;
  std::uint64_t fromRevision = 0, toRevision = 0;  // equal: nothing to compare yet
  std::size_t remarks = 0;            // remarks of the log replayed
  std::size_t changedCount = 0;       // remarks whose record changed, all of them
  std::vector<RemarkChange> changes;  // the first listedChanges of them
  double seconds = 0;                 // the replay's time
};

struct WorkbenchCandidate {
  int number = 0, line = 0;
  std::string keys;
  int keyWords = 0, wordValue = 0;
  long long context = 0, score = 0;
  bool stopped = false;
};

struct WorkbenchExplanation {
  std::string answer;  // with macros unexpanded; empty for none
  int chosen = -1;     // 0-based
  int chosenLine = 0;
  long long best = 0;
  int lostTie = -1;
  long long lengthMark = -1;
  int filteredOut = 0;
  std::size_t scored = 0;  // records a word of the remark hit
  std::vector<WorkbenchCandidate> candidates;  // best first
};

struct WorkbenchConfig {
  std::string sourcePath;  // the one file the workbench reads and writes
  std::string logPath;     // a chat log, or empty
  ReplySettings settings;  // how the log is replayed; login in Windows-1251
  bool filter = false;
  WorkbenchLimits limits;
  // Told of each replay of the log as it ends, on the replay's thread.
  std::function<void(const WorkbenchChanges&)> replayed;
};

class CWorkbench {
 public:
  // Reads the source and the log; false with *error (one line) when either
  // cannot be read, the source does not compile or the log is too large.
  static std::unique_ptr<CWorkbench> Open(WorkbenchConfig config, std::string* error);
  ~CWorkbench();
  CWorkbench(const CWorkbench&) = delete;
  CWorkbench& operator=(const CWorkbench&) = delete;

  // Records whose keys, answers or other sections hold query (any case;
  // empty: all), from the from-th match on.
  WorkbenchList List(std::string_view query, std::size_t from) const;
  WorkbenchRecord Record(int number) const;
  // Replaces the lines of record number with text, if revision is still
  // the current one and the file on disk is still the one read.
  SaveResult Save(int number, std::uint64_t revision, std::string_view text);
  // The answer to a remark as the first of a conversation, with the scores
  // behind it.
  WorkbenchExplanation Explain(std::string_view remark) const;

  // The newest comparison of the log's remarks.
  WorkbenchChanges Changes() const;
  // Waits until the log has been replayed through revision or later, up to
  // timeout; the comparison then.
  WorkbenchChanges WaitForChanges(std::uint64_t revision, std::chrono::milliseconds timeout) const;

  const WorkbenchConfig& Config() const { return m_config; }
  bool HasLog() const { return m_haveLog; }
  std::uint64_t Revision() const;

  struct State;
  struct Choice;
  // How record numbers moved with one save: the edited record's index and
  // how many records the file gained by it; index -1 when the file was read
  // again from disk (the numbers are taken as they are).
  struct Edit {
    std::uint64_t revision = 0;
    int index = -1;
    int grown = 0;
  };

 private:
  explicit CWorkbench(WorkbenchConfig config);
  std::shared_ptr<const State> Current() const;
  void Publish(std::shared_ptr<const State> state, Edit edit);
  void ReplayLoop();

  WorkbenchConfig m_config;
  bool m_haveLog = false;
  std::string m_log;  // the chat log's bytes
  mutable std::mutex m_stateMutex;
  std::shared_ptr<const State> m_state;  // Guarded by m_stateMutex.
  std::mutex m_saveMutex;                // one save at a time

  // The log's replays, on m_replayer.
  mutable std::mutex m_logMutex;
  mutable std::condition_variable m_logCv;
  bool m_stopping = false;                 // Guarded by m_logMutex.
  std::vector<Edit> m_edits;               // since the last replay. Guarded by m_logMutex.
  WorkbenchChanges m_changes;              // Guarded by m_logMutex.
  std::atomic<bool> m_cancel{false};      // ends the replays
  std::atomic<bool> m_superseded{false};  // ends a replay of a revision no longer the newest
  std::thread m_replayer;
};

#endif  // BESEDKA_TOOLS_KB_KB_WORKBENCH_H_
