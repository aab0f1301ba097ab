#include "tools/kb/kb_workbench.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <system_error>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "engine/text.h"
#include "engine/text_file.h"
#include "tools/kb/kb_ask.h"
#include "tools/kb/kb_explain.h"
#include "tools/kb/kb_file.h"
#include "tools/kb/kb_lint.h"
#include "tools/kb/kb_replay.h"
#include "tools/kb/kb_source.h"

// The record a remark of the log was answered from, by the log's line,
// with what names the record on the page.
struct CWorkbench::Choice {
  std::uint64_t line = 0;
  int chosen = -1;
  std::string remark;  // Windows-1251
  int chosenLine = 0;
  std::string chosenKeys;
};

namespace {

using Choice = CWorkbench::Choice;

struct ReplayCancelled {};

class CChoiceCollector : public CReplayListener {
 public:
  CChoiceCollector(std::vector<Choice>* out, const std::atomic<bool>& cancel, const std::atomic<bool>& superseded)
      : m_out(out), m_cancel(cancel), m_superseded(superseded) {}
  void OnRemark(const ReplayedRemark& r) override {
    if (m_cancel || m_superseded) throw ReplayCancelled{};
    Choice c;
    c.line = r.line;
    c.chosen = r.chosen;
    c.remark = std::string(r.remark);
    m_out->push_back(std::move(c));
  }
  void OnEnd(const ReplayFindings&) override {}

 private:
  std::vector<Choice>* m_out;
  const std::atomic<bool>& m_cancel;
  const std::atomic<bool>& m_superseded;
};

// At most bytes of UTF-8 text, cut at a character's start, with "…" when cut.
std::string Shortened(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

// The parse error's line, from its "LINE:COLUMN: message" form.
int ErrorLine(const std::string& error) {
  int line = 0;
  for (const char c : error) {
    if (c < '0' || c > '9') break;
    line = line * 10 + (c - '0');
    if (line > 100000000) return 0;
  }
  return line;
}

}  // namespace

struct CWorkbench::State {
  std::uint64_t revision = 0;
  std::string text;  // the file's bytes
  // Where each line begins in text (line n at lineStarts[n - 1]), as the
  // source parser counts lines: after a byte-order mark, ending at "\n".
  std::vector<std::size_t> lineStarts;
  KbSource source;
  struct Span {
    int firstLine = 0, lastLine = 0;  // 0: a record of no lines
    int keys = -1, answers = -1;      // its first such section, -1 none
    std::size_t plainBegin = 0;       // where its sections start in plain
  };
  std::vector<Span> records;
  std::vector<int> recordLines;  // per record, its first line
  std::string plain;
  std::string lowered;  // plain, lower-cased, for the search
  CKnowledgeBase kb;
  std::unique_ptr<CAnswerExplainer> explainer;
  mutable std::mutex explainMutex;  // the explainer keeps a cache

  std::string KeysOf(int index, std::size_t bytes) const {
    if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return {};
    const int s = records[index].keys;
    return s < 0 ? std::string() : Shortened(EscapeSectionText(source.sections[s].text), bytes);
  }
  int LineOf(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < records.size() ? records[index].firstLine : 0;
  }
  // The bytes of lines first..last, without the last line's end.
  std::pair<std::size_t, std::size_t> LineBytes(int first, int last) const {
    const std::size_t begin = lineStarts[first - 1];
    const bool lastOfFile = static_cast<std::size_t>(last) >= lineStarts.size();
    std::size_t end = lastOfFile ? text.size() : lineStarts[last] - 1;
    if (lastOfFile && end > begin && text[end - 1] == '\n') --end;
    if (end > begin && text[end - 1] == '\r') --end;
    return {begin, end};
  }
};

namespace {

using State = CWorkbench::State;

// The log through state's records, the remarks in log order; throws
// ReplayCancelled once cancel or superseded is set.
std::vector<Choice> Replay(const State& state, const std::string& log, const WorkbenchConfig& config,
                           const std::atomic<bool>& cancel, const std::atomic<bool>& superseded) {
  std::vector<Choice> choices;
  CChoiceCollector collector(&choices, cancel, superseded);
  ReplayOptions options;
  options.settings = config.settings;
  options.filter = config.filter;
  options.listener = &collector;
  options.textReport = false;
  std::istringstream in(log);
  std::ostringstream unused;
  RunReplay(KbPlainFile{state.plain, state.recordLines}, in, options, unused);
  for (Choice& c : choices) {
    c.chosenLine = state.LineOf(c.chosen);
    c.chosenKeys = state.KeysOf(c.chosen, config.limits.shownText);
  }
  return choices;
}

// The state of a source text; with lint, lint's findings too, worked out
// meanwhile on a thread of their own.
std::unique_ptr<State> BuildState(std::string text, std::uint64_t revision, const WorkbenchConfig& config,
                                  std::string* error, std::vector<LintWarning>* lint = nullptr) {
  auto state = std::make_unique<State>();
  if (!ParseKbSource(text, &state->source, error)) return nullptr;
  std::future<std::vector<LintWarning>> linted;
  if (lint) linted = std::async(std::launch::async, [&source = state->source] { return LintKb(source); });
  state->revision = revision;
  state->text = std::move(text);
  const std::string_view body = WithoutUtf8Bom(state->text);
  const std::size_t skipped = state->text.size() - body.size();
  for (std::size_t at = 0; at < body.size();) {
    state->lineStarts.push_back(skipped + at);
    const std::size_t end = body.find('\n', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (state->lineStarts.empty()) state->lineStarts.push_back(skipped);
  state->plain = PlainFromSections(state->source);

  // Where each section starts in plain, to cut the search's hits by record.
  const std::vector<KbSection>& sections = state->source.sections;
  std::vector<std::size_t> sectionAt(sections.size());
  std::size_t at = state->source.prefix.size();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    sectionAt[i] = at;
    at += 1 + sections[i].text.size();
  }
  const KbRecords cut = CutRecords(state->source);
  state->records.resize(cut.records.size());
  for (std::size_t r = 0; r < cut.records.size(); ++r) {
    State::Span& span = state->records[r];
    for (const KbSection* s : cut.records[r].sections) {
      const int index = static_cast<int>(s - sections.data());
      if (span.firstLine == 0) {
        span.firstLine = s->line;
        span.plainBegin = sectionAt[index];
      }
      span.lastLine = std::max(span.lastLine, s->line);
      if (s->marker == kMarkerKeys && span.keys < 0) span.keys = index;
      if (s->marker == kMarkerAnswers && span.answers < 0) span.answers = index;
    }
    if (span.firstLine == 0) span.plainBegin = r == 0 ? 0 : state->records[r - 1].plainBegin;
    state->recordLines.push_back(span.firstLine);
  }
  state->lowered = state->plain;
  LowerWin(state->lowered);
  state->kb.LoadPlain(state->plain);
  state->kb.SetFilterAbuse(config.filter);
  state->explainer = std::make_unique<CAnswerExplainer>(state->kb);
  if (lint) *lint = linted.get();
  return state;
}

// Where a record of the state before a save stands after it, as the
// first and last index it may now have: the edited record is any of those
// its lines now hold (grown: how many records the file gained by the edit,
// less than 0 when it lost some), the records below it move with them.
std::pair<int, int> Mapped(std::pair<int, int> before, int edited, int grown) {
  auto one = [&](int index, bool last) {
    if (edited < 0 || index < edited) return index;
    if (index == edited) return last ? edited + std::max(grown, 0) : edited;
    return index + grown;
  };
  return {one(before.first, false), one(before.second, true)};
}

bool SameRecord(int before, int after, const std::vector<CWorkbench::Edit>& edits) {
  if (before < 0 || after < 0) return before < 0 && after < 0;
  std::pair<int, int> range{before, before};
  for (const CWorkbench::Edit& e : edits) range = Mapped(range, e.index, e.grown);
  return after >= range.first && after <= range.second;
}

// The remarks of now whose record is not the one they had in before,
// record numbers followed through edits.
void Compare(const std::vector<Choice>& before, const std::vector<Choice>& now,
             const std::vector<CWorkbench::Edit>& edits, std::size_t listed, WorkbenchChanges* out) {
  auto report = [&](const Choice& from, const Choice* to) {
    ++out->changedCount;
    if (out->changes.size() >= listed) return;
    RemarkChange change;
    change.logLine = from.line;
    change.remark = WinToUtf8(to ? to->remark : from.remark);
    change.before = from.chosen;
    change.beforeLine = from.chosenLine;
    change.beforeKeys = from.chosenKeys;
    if (to) {
      change.after = to->chosen;
      change.afterLine = to->chosenLine;
      change.afterKeys = to->chosenKeys;
    }
    out->changes.push_back(std::move(change));
  };
  // Both lists are in the log's order; a remark only one of them holds was
  // not asked at all on the other side.
  std::size_t i = 0, j = 0;
  while (i < before.size() || j < now.size()) {
    if (j >= now.size() || (i < before.size() && before[i].line < now[j].line)) {
      if (before[i].chosen >= 0) report(before[i], nullptr);
      ++i;
    } else if (i >= before.size() || now[j].line < before[i].line) {
      if (now[j].chosen >= 0) {
        Choice none = now[j];
        none.chosen = -1;
        none.chosenLine = 0;
        none.chosenKeys.clear();
        report(none, &now[j]);
      }
      ++j;
    } else {
      if (!SameRecord(before[i].chosen, now[j].chosen, edits)) report(before[i], &now[j]);
      ++i;
      ++j;
    }
  }
}

}  // namespace

CWorkbench::CWorkbench(WorkbenchConfig config) : m_config(std::move(config)) {}

CWorkbench::~CWorkbench() {
  {
    std::lock_guard lock(m_logMutex);
    m_stopping = true;
  }
  m_cancel = true;
  m_logCv.notify_all();
  if (m_replayer.joinable()) m_replayer.join();
}

void CWorkbench::Publish(std::shared_ptr<const State> state, Edit edit) {
  {
    std::lock_guard logLock(m_logMutex);
    {
      std::lock_guard lock(m_stateMutex);
      m_state = std::move(state);
    }
    m_edits.push_back(edit);
    // A replay of an older revision is of no more use: the next one
    // compares the last finished replay with this revision.
    m_superseded = true;
  }
  m_logCv.notify_all();
}

void CWorkbench::ReplayLoop() {
  std::vector<Choice> base;
  std::uint64_t baseRevision = 0;
  bool haveBase = false;
  for (;;) {
    std::shared_ptr<const State> target;
    std::vector<Edit> edits;
    {
      std::unique_lock lock(m_logMutex);
      m_logCv.wait(lock, [&] { return m_stopping || !haveBase || Current()->revision > baseRevision; });
      if (m_stopping) return;
      target = Current();
      edits.swap(m_edits);
      m_superseded = false;
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<Choice> now;
    try {
      now = Replay(*target, m_log, m_config, m_cancel, m_superseded);
    } catch (const ReplayCancelled&) {
      if (m_cancel) return;
      // A newer revision came: its edits follow these.
      std::lock_guard lock(m_logMutex);
      edits.insert(edits.end(), m_edits.begin(), m_edits.end());
      m_edits.swap(edits);
      continue;
    }
    WorkbenchChanges result;
    result.haveLog = true;
    result.ready = true;
    result.toRevision = target->revision;
    result.fromRevision = haveBase ? baseRevision : target->revision;
    result.remarks = now.size();
    if (haveBase) Compare(base, now, edits, m_config.limits.listedChanges, &result);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (m_config.replayed) m_config.replayed(result);
    {
      std::lock_guard lock(m_logMutex);
      m_changes = std::move(result);
    }
    m_logCv.notify_all();
    base = std::move(now);
    baseRevision = target->revision;
    haveBase = true;
  }
}

WorkbenchChanges CWorkbench::Changes() const {
  std::lock_guard lock(m_logMutex);
  WorkbenchChanges out = m_changes;
  out.haveLog = m_haveLog;
  return out;
}

WorkbenchChanges CWorkbench::WaitForChanges(std::uint64_t revision, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_logMutex);
  m_logCv.wait_for(lock, timeout, [&] { return !m_haveLog || (m_changes.ready && m_changes.toRevision >= revision); });
  WorkbenchChanges out = m_changes;
  out.haveLog = m_haveLog;
  return out;
}

std::unique_ptr<CWorkbench> CWorkbench::Open(WorkbenchConfig config, std::string* error) {
  if (IsZnPath(config.sourcePath)) {
    *error = config.sourcePath + ": serve edits a source file; besedka-kb decompile makes one";
    return nullptr;
  }
  std::unique_ptr<CWorkbench> bench(new CWorkbench(std::move(config)));
  const WorkbenchConfig& c = bench->m_config;
  if (!c.logPath.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(c.logPath, ec);
    if (!ec && size > c.limits.logBytes) {
      *error = c.logPath + ": the chat log is larger than " + std::to_string(c.limits.logBytes >> 20) +
               " MiB; cut it to the part to check";
      return nullptr;
    }
    if (!ReadFileBytes(c.logPath, &bench->m_log, error)) return nullptr;
    if (bench->m_log.size() > c.limits.logBytes) {
      *error = c.logPath + ": the chat log is larger than " + std::to_string(c.limits.logBytes >> 20) + " MiB";
      return nullptr;
    }
    bench->m_haveLog = true;
  }
  std::string text, parseError;
  if (!ReadFileBytes(c.sourcePath, &text, error)) return nullptr;
  auto state = BuildState(std::move(text), 1, c, &parseError);
  if (!state) {
    *error = c.sourcePath + ":" + parseError;
    return nullptr;
  }
  bench->m_state = std::move(state);
  if (bench->m_haveLog) bench->m_replayer = std::thread([b = bench.get()] { b->ReplayLoop(); });
  return bench;
}

std::shared_ptr<const State> CWorkbench::Current() const {
  std::lock_guard lock(m_stateMutex);
  return m_state;
}

std::uint64_t CWorkbench::Revision() const { return Current()->revision; }

WorkbenchList CWorkbench::List(std::string_view query, std::size_t from) const {
  const auto state = Current();
  WorkbenchList list;
  list.revision = state->revision;
  list.total = state->records.size();
  list.from = from;
  // The search is in the knowledge base's own letters; bytes that cannot
  // stand in a section's text (the markers) find nothing.
  std::string needle = Utf8ToWinLossy(query);
  LowerWin(needle);
  const std::size_t shown = m_config.limits.listedRecords;
  auto add = [&](std::size_t r) {
    if (list.matched >= from && list.rows.size() < shown) {
      const State::Span& span = state->records[r];
      WorkbenchRow row;
      row.number = static_cast<int>(r + 1);
      row.line = span.firstLine;
      row.keys = state->KeysOf(static_cast<int>(r), m_config.limits.shownText);
      if (span.answers >= 0) {
        row.answers = Shortened(EscapeSectionText(state->source.sections[span.answers].text),
                                m_config.limits.shownText);
      }
      list.rows.push_back(std::move(row));
    }
    ++list.matched;
  };
  const bool plainNeedle = std::none_of(needle.begin(), needle.end(), [](char c) {
    return IsKbMarker(static_cast<unsigned char>(c));
  });
  if (needle.empty()) {
    for (std::size_t r = 0; r < state->records.size(); ++r) add(r);
    return list;
  }
  if (!plainNeedle) return list;
  // One pass over the lowered bytes; each record counts once, however many
  // hits it holds.
  const std::string_view hay = state->lowered;
  const std::size_t records = state->records.size();
  std::size_t record = 0;
  for (std::size_t hit = hay.find(needle); hit != std::string_view::npos;) {
    while (record + 1 < records && state->records[record + 1].plainBegin <= hit) ++record;
    add(record);
    if (record + 1 >= records) break;
    hit = hay.find(needle, state->records[record + 1].plainBegin);
  }
  return list;
}

WorkbenchRecord CWorkbench::Record(int number) const {
  const auto state = Current();
  WorkbenchRecord out;
  out.revision = state->revision;
  out.number = number;
  if (number < 1 || static_cast<std::size_t>(number) > state->records.size()) return out;
  const State::Span& span = state->records[number - 1];
  if (span.firstLine == 0) return out;
  const auto [begin, end] = state->LineBytes(span.firstLine, span.lastLine);
  out.found = true;
  out.firstLine = span.firstLine;
  out.lastLine = span.lastLine;
  out.text = state->text.substr(begin, end - begin);
  // Shown with "\n" alone; a save puts the file's own line end back.
  out.text.erase(std::remove(out.text.begin(), out.text.end(), '\r'), out.text.end());
  return out;
}

SaveResult CWorkbench::Save(int number, std::uint64_t revision, std::string_view edited) {
  const auto started = std::chrono::steady_clock::now();
  std::lock_guard saving(m_saveMutex);
  SaveResult result;
  auto finish = [&]() -> SaveResult {
    result.revision = Current()->revision;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
  };
  const auto state = Current();
  if (revision != state->revision) {
    result.status = SaveResult::Status::kStale;
    result.message = "Файл уже сохранён из другой правки; откройте запись заново.";
    return finish();
  }
  if (number < 1 || static_cast<std::size_t>(number) > state->records.size() ||
      state->records[number - 1].firstLine == 0) {
    result.status = SaveResult::Status::kNoRecord;
    result.message = "Нет записи №" + std::to_string(number) + ".";
    return finish();
  }
  if (edited.size() > m_config.limits.recordBytes) {
    result.status = SaveResult::Status::kRefused;
    result.message = "Запись длиннее " + std::to_string(m_config.limits.recordBytes) + " байт.";
    return finish();
  }
  // Someone else may have written the file meanwhile (an editor): that is
  // read again rather than overwritten.
  std::string onDisk, error;
  if (!ReadFileBytes(m_config.sourcePath, &onDisk, &error) || onDisk != state->text) {
    result.status = SaveResult::Status::kStale;
    result.message = "Файл изменился на диске; правка не сохранена.";
    std::string parseError;
    if (!error.empty()) {
      result.message += " " + error;
    } else if (auto fresh = BuildState(std::move(onDisk), state->revision + 1, m_config, &parseError)) {
      Publish(std::move(fresh), Edit{state->revision + 1, -1, 0});
      result.message += " Он перечитан: откройте запись заново.";
    } else {
      result.message += " В нём теперь ошибка: " + parseError;
    }
    return finish();
  }

  const State::Span& span = state->records[number - 1];
  const auto [begin, end] = state->LineBytes(span.firstLine, span.lastLine);
  // The record's lines in the file's own line end, as the first of them
  // ends (a file of one line: "\n").
  const std::size_t firstEnd = state->text.find('\n', begin);
  const bool crlf = firstEnd != std::string::npos && firstEnd > 0 && state->text[firstEnd - 1] == '\r';
  std::string lines;
  lines.reserve(edited.size() + 64);
  for (std::size_t i = 0; i < edited.size(); ++i) {
    const char c = edited[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < edited.size() && edited[i + 1] == '\n') ++i;
      lines += crlf ? "\r\n" : "\n";
    } else {
      lines += c;
    }
  }
  const std::string_view lineEnd = crlf ? "\r\n" : "\n";
  if (lines.size() >= lineEnd.size() && std::string_view(lines).substr(lines.size() - lineEnd.size()) == lineEnd) {
    lines.resize(lines.size() - lineEnd.size());
  }
  const int lineCount = 1 + static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
  result.firstLine = span.firstLine;
  std::string text = state->text.substr(0, begin) + lines + state->text.substr(end);

  std::string parseError;
  std::vector<LintWarning> warnings;
  std::unique_ptr<State> next = BuildState(std::move(text), state->revision + 1, m_config, &parseError, &warnings);
  if (!next) {
    result.status = SaveResult::Status::kRefused;
    result.message = "Файл с этой правкой не компилируется; он не изменён.";
    result.messages.push_back(WorkbenchMessage{ErrorLine(parseError), parseError, true});
    return finish();
  }
  // What lint finds in the edited record's lines, shown beside it.
  const int last = span.firstLine + lineCount - 1;
  for (LintWarning& w : warnings) {
    if (w.line >= span.firstLine && w.line <= last) {
      result.messages.push_back(WorkbenchMessage{w.line, std::move(w.message), false});
    }
  }
  if (!ReplaceFile(m_config.sourcePath, next->text, &error)) {
    result.status = SaveResult::Status::kWriteFailed;
    result.message = "Не удалось записать файл: " + error;
    return finish();
  }
  result.status = SaveResult::Status::kSaved;

  const int grown = static_cast<int>(next->records.size()) - static_cast<int>(state->records.size());
  Publish(std::move(next), Edit{state->revision + 1, number - 1, grown});
  return finish();
}

WorkbenchExplanation CWorkbench::Explain(std::string_view remark) const {
  const auto state = Current();
  WorkbenchExplanation out;
  const std::string win = Utf8ToWinLossy(remark.substr(0, m_config.limits.remarkBytes));
  Explanation e;
  {
    std::lock_guard lock(state->explainMutex);
    e = state->explainer->Explain(win, true);
  }
  out.answer = WinToUtf8(e.answer);
  out.chosen = e.chosen;
  out.chosenLine = state->LineOf(e.chosen);
  out.best = e.best;
  out.lostTie = e.lostTie;
  out.lengthMark = e.lengthMark;
  out.filteredOut = e.filteredOut;
  out.scored = e.records.size();
  // Best first; of equal scores the later record, which wins a tie.
  std::sort(e.records.begin(), e.records.end(), [](const RecordScore& a, const RecordScore& b) {
    return a.score != b.score ? a.score > b.score : a.index > b.index;
  });
  for (const RecordScore& r : e.records) {
    if (out.candidates.size() >= m_config.limits.candidates) break;
    WorkbenchCandidate c;
    c.number = r.index + 1;
    c.line = state->LineOf(r.index);
    c.keys = state->KeysOf(r.index, m_config.limits.shownText);
    c.keyWords = r.keyWords;
    c.wordValue = r.wordValue;
    c.context = r.contextScore;
    c.score = r.score;
    c.stopped = r.stopped;
    out.candidates.push_back(std::move(c));
  }
  return out;
}
