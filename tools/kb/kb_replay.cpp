/*
 * Replays a chat log against a knowledge base and, separately, prints figures about a base's
 * contents. RunReplay builds a CReplay, which loads the base, and then feeds it the log line by
 * line; each line addressed to the bot is answered by the same engine object, so what one line
 * changes there carries over to the next. Counters gathered on the way become the text report, the
 * listener's findings, or both, once the log ends. WriteStats needs no engine: it works from the
 * plain bytes in one walk over their sections.
 */
#include "tools/kb/kb_replay.h"

#include <algorithm>
#include <exception>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/cp1251.h"
#include "engine/text.h"
#include "engine/text_file.h"
#include "tools/kb/kb_ask.h"
#include "tools/kb/kb_explain.h"
#include "tools/kb/kb_overlaps.h"
#include "tools/kb/kb_source.h"

namespace {

// Limits the texts kept as well as those printed; remarks beyond it are still counted.
constexpr std::size_t kUnansweredShown = 50;
constexpr std::size_t kWordsShown = 20;
// Also bounds the scoring in ScorePairs, which works only on the listed pairs; the total number of
// pairs is not limited by it.
constexpr std::size_t kPairsShown = 100;
constexpr std::uint64_t kProgressEvery = 4096;  // lines

std::string Utf(std::string_view win) { return WinToUtf8(win); }
std::string Quote(std::string_view win) { return "«" + EscapeSectionText(win) + "»"; }

// The set compares views by their bytes, so the same word at two places in the file counts once.
std::size_t DistinctCount(const std::vector<std::string_view>& words) {
  return std::unordered_set<std::string_view>(words.begin(), words.end()).size();
}

// One replay, good for one call of Run: the counters are never reset. It holds the options and the
// output stream by reference, so both must outlive it.
class CReplay {
 public:
  CReplay(const KbPlainFile& file, const ReplayOptions& o, std::ostream& out)
      : m_options(o), m_out(out) {
    // The overlaps are those of the records as loaded, before answering the
    // log makes them learn: found from the bytes themselves, on a thread of
    // their own while the engine loads the same bytes and the records' lines
    // are worked out.
    std::exception_ptr failed;
    {
      // Joined at the end of this scope, also when loading throws, so the thread is done before
      // failed is looked at or m_overlaps is used. failed is declared outside the scope because
      // the thread writes to it.
      std::jthread overlaps;
      if (o.textReport) {
        overlaps = std::jthread([&] {
          try {
            m_overlaps = FindOverlaps(CRecordLists::FromPlain(file.plain), kPairsShown);
          } catch (...) {
            // An exception leaving a thread's function would end the program, so it is carried
            // over and thrown again after the join.
            failed = std::current_exception();
          }
        });
      }
      m_kb.LoadPlain(file.plain);
      m_lines = RecordLines(file);
    }
    if (failed) std::rethrow_exception(failed);
    m_kb.SetFilterAbuse(o.filter);
    // Made only after the base is loaded and its filter set, as it works on m_kb itself.
    m_explainer = std::make_unique<CAnswerExplainer>(m_kb);
    m_hits.assign(m_kb.RecordCount(), 0);
  }

  void Run(std::istream& log) {
    std::string line;
    // A chat log is Windows-1251 as the bot writes it; one saved again by
    // an editor as UTF-8 starts with a byte-order mark.
    bool utf8 = false;
    while (std::getline(log, line)) {
      if (log.eof() && line.empty()) break;
      // Counted before the carriage return and the byte-order mark are removed, so that the sum
      // follows the size of the log on disk; the 1 stands for the newline that getline drops.
      m_bytes += line.size() + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Looked for on the first line only; what is found there decides how all later lines are
      // read.
      if (m_lineCount == 0 && line.starts_with(kUtf8Bom)) {
        utf8 = true;
        line.erase(0, kUtf8Bom.size());
      }
      if (utf8) line = Win(line);
      // Raised before OnLine, so reported line numbers start at 1.
      ++m_lineCount;
      OnLine(line);
      if (m_options.progress != nullptr && m_lineCount % kProgressEvery == 0) ShowProgress();
    }
    // Returns to the start of the terminal line and erases it, so that the report does not begin
    // behind leftover progress text.
    if (m_options.progress != nullptr) *m_options.progress << "\r\033[K" << std::flush;
    Report();
  }

 private:
  std::string Name(int index) const {
    std::string s;
    AppendName(index, &s);
    return s;
  }

  void AppendName(int index, std::string* out) const {
    *out += "record ";
    *out += std::to_string(index + 1);
    if (static_cast<std::size_t>(index) < m_lines.size() && m_lines[index] > 0) {
      *out += " (line ";
      *out += std::to_string(m_lines[index]);
      *out += ')';
    }
  }

  void ShowProgress() {
    *m_options.progress << '\r' << m_options.progressName << ": " << m_lineCount << " lines";
    // Without a known size there is no percentage, and no division by zero. The cap at 100 is
    // needed because a last line without a newline is still counted with one: a 10-byte log of one
    // such line gives 11 bytes, or 110%.
    if (m_options.logBytes > 0) {
      *m_options.progress << ", " << std::min<std::uint64_t>(100, m_bytes * 100 / m_options.logBytes) << "%";
    }
    *m_options.progress << std::flush;
  }

  // Handles one log line. Each addressed line ends up in exactly one of m_answered, m_silent and
  // m_unansweredCount, so these three add up to m_addressed.
  void OnLine(const std::string& line) {
    std::string nick, remark;
    if (!RemarkForLine(line, m_options.settings, &nick, &remark)) return;
    ++m_addressed;
    // Scores are worked out only to be shown; the record chosen is the
    // engine's own, read after it answered.
    Explanation e;
    // Has to come before ReplyFor, since answering can change the records and the scores shown
    // should be those the reply was chosen by.
    if (m_options.explain) e = m_explainer->Explain(remark);
    const std::optional<std::string> reply = ReplyFor(line, m_options.settings, m_kb, m_options.clock);
    // Read straight after the reply, before anything else is asked of m_kb. A negative value means
    // no record was chosen.
    const int chosen = m_kb.LastChosen();
    if (!m_options.explain) m_answerScored += m_kb.RecordsLookedAt();
    // A chosen record counts as hit even when it gives no reply, so it is not listed among those
    // that never fired.
    if (chosen >= 0) ++m_hits[chosen];
    if (m_options.listener != nullptr) {
      m_options.listener->OnRemark({m_lineCount, remark, chosen, reply.has_value()});
    }
    if (m_options.explain) {
      m_out << "line " << m_lineCount << ": " << Quote(remark) << '\n';
      for (const std::string& s : FormatExplanation(e, m_lines)) m_out << "  " << s << '\n';
      if (reply) m_out << "  reply: " << Utf(*reply) << '\n';
    }
    if (reply) {
      ++m_answered;
    } else if (chosen >= 0) {
      ++m_silent;
    } else {
      ++m_unansweredCount;
      const std::vector<std::string> words = SplitWords(remark);
      // A remark without words has nothing to show: it stays in the count of remarks not answered,
      // but out of the list and the word frequencies.
      if (words.empty()) {
        ++m_unansweredEmpty;
        return;
      }
      if (m_unanswered.size() < kUnansweredShown) {
        m_unanswered.push_back("line " + std::to_string(m_lineCount) + ": " + Quote(remark));
      }
      ++m_unansweredShownable;
      for (const std::string& w : words) ++m_unansweredWords[w];
    }
  }

  // Pairs are scored before the report is written, because ReportOverlaps takes the scores by the
  // pair's index. The work figure is read after that, so it includes this scoring.
  void Report() {
    if (m_options.textReport) {
      ScorePairs();
      WriteReport();
    }
    if (m_options.work != nullptr) m_options.work->recordsScored = m_explainer->RecordsScored() + m_answerScored;
    if (m_options.listener == nullptr) return;
    ReplayFindings f;
    f.lines = m_lineCount;
    f.addressed = m_addressed;
    f.answered = m_answered;
    f.notAnswered = m_unansweredCount;
    f.notAnsweredEmpty = m_unansweredEmpty;
    f.silent = m_silent;
    // The findings point into this object, so a listener that wants to keep them past OnEnd has to
    // copy them.
    f.hits = &m_hits;
    f.recordLines = &m_lines;
    if (m_options.textReport) {
      f.overlaps = &m_overlaps;
      f.pairScores = &m_pairScores;
    }
    m_options.listener->OnEnd(f);
  }

  void WriteReport() {
    m_out << "lines: " << m_lineCount << '\n'
          << "addressed: " << m_addressed << '\n'
          << "answered: " << m_answered << '\n'
          << "not answered: " << m_unansweredCount;
    if (m_unansweredEmpty > 0) m_out << " (" << m_unansweredEmpty << " of them empty)";
    m_out << '\n';
    if (m_silent > 0) m_out << "chosen but silent (empty answer variant): " << m_silent << '\n';
    ReportUnanswered();
    ReportNeverFired();
    ReportOverlaps();
    std::string hits = "hits per record:\n";
    for (std::size_t i = 0; i < m_hits.size(); ++i) {
      if (m_hits[i] == 0) continue;
      hits += "  ";
      AppendName(static_cast<int>(i), &hits);
      hits += ": ";
      hits += std::to_string(m_hits[i]);
      hits += '\n';
    }
    m_out << hits;
  }

  void ReportUnanswered() {
    if (m_unansweredShownable == 0) return;
    std::vector<std::pair<std::string, std::uint64_t>> words(m_unansweredWords.begin(),
                                                             m_unansweredWords.end());
    // The words come from a map in byte order and the sort is stable, so equally frequent words
    // stay in byte order: counts a 3, b 5, c 3 print as b, a, c.
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    m_out << "most frequent words in remarks not answered:";
    for (std::size_t i = 0; i < words.size() && i < kWordsShown; ++i) {
      m_out << (i ? ", " : " ") << Utf(words[i].first) << " (" << words[i].second << ")";
    }
    m_out << '\n' << "remarks not answered";
    if (m_unansweredShownable > m_unanswered.size()) {
      m_out << " (the first " << m_unanswered.size() << " of " << m_unansweredShownable << ")";
    }
    m_out << ":\n";
    for (const std::string& s : m_unanswered) m_out << "  " << s << '\n';
  }

  void ReportNeverFired() {
    std::vector<int> never;
    for (std::size_t i = 0; i < m_hits.size(); ++i) {
      if (m_hits[i] == 0) never.push_back(static_cast<int>(i));
    }
    m_out << "records that never fired: " << never.size() << " of " << m_hits.size() << '\n';
    // Every record of a large base may be listed: the lines are gathered
    // in one text and written at once.
    std::string text;
    for (int i : never) {
      text += "  ";
      AppendName(i, &text);
      text += '\n';
    }
    m_out << text;
  }

  // Pairs of records that share a key word and have the same stop and
  // context words, so nothing but the scoring tells them apart; the winner
  // is the one chosen for that word alone at the start of a conversation.
  void ReportOverlaps() {
    const Overlaps& overlaps = m_overlaps;
    if (m_options.work != nullptr) m_options.work->overlapSteps = overlaps.steps;
    m_out << "records whose keys overlap with no stop or context word to tell them apart: "
          << overlaps.count << '\n';
    for (std::size_t i = 0; i < overlaps.listed.size(); ++i) {
      const OverlapPair& p = overlaps.listed[i];
      m_out << "  " << Name(p.first) << " and " << Name(p.second) << " share " << Quote(p.word)
            << ": " << Winner(m_pairScores[i], p.first, p.second) << '\n';
    }
    // With 250 pairs found and 100 listed, this prints "... and 150 more".
    if (overlaps.count > overlaps.listed.size()) {
      m_out << "  ... and " << overlaps.count - overlaps.listed.size() << " more\n";
    }
  }

  // The scores of each listed pair's records for the shared word alone, as
  // the first remark of a conversation.
  void ScorePairs() {
    std::string explained;
    Explanation e;
    for (const OverlapPair& p : m_overlaps.listed) {
      // Listed pairs are grouped by word, so remembering the last word is enough to explain each
      // word once: three records sharing one word make three pairs but a single Explain.
      if (p.word != explained) {  // key words are never empty
        e = m_explainer->Explain(p.word, true);
        explained = p.word;
      }
      // A record absent from the explanation keeps the score 0.
      long long sa = 0, sb = 0;
      for (const RecordScore& r : e.records) {
        if (r.index == p.first) sa = r.score;
        if (r.index == p.second) sb = r.score;
      }
      m_pairScores.emplace_back(sa, sb);
    }
  }

  static std::string Winner(std::pair<long long, long long> scores, int a, int b) {
    const auto [sa, sb] = scores;
    if (sa == 0 && sb == 0) return "neither is chosen";
    // A tie goes to b, the later record of the pair: 5 to 5 between indexes 2 and 6 gives "record
    // 7 wins (5 to 5)".
    const int winner = sa > sb ? a : b;
    return "record " + std::to_string(winner + 1) + " wins (" + std::to_string(sa) + " to " +
           std::to_string(sb) + ")";
  }

  const ReplayOptions& m_options;
  std::ostream& m_out;
  CKnowledgeBase m_kb;
  // Declared after m_kb, so it is destroyed before the base it refers to.
  std::unique_ptr<CAnswerExplainer> m_explainer;  // of m_kb
  std::vector<int> m_lines;
  Overlaps m_overlaps;
  std::vector<std::pair<long long, long long>> m_pairScores;  // by listed pair
  std::vector<std::uint64_t> m_hits;
  std::uint64_t m_answerScored = 0;  // records the engine scored for lines not explained
  std::uint64_t m_lineCount = 0, m_bytes = 0, m_addressed = 0, m_answered = 0, m_silent = 0,
                m_unansweredCount = 0, m_unansweredEmpty = 0, m_unansweredShownable = 0;
  std::vector<std::string> m_unanswered;
  std::map<std::string, std::uint64_t> m_unansweredWords;
};

}  // namespace

void RunReplay(const KbFile& kb, std::istream& log, const ReplayOptions& options,
               std::ostream& out) {
  // The temporary KbPlainFile lives until the end of the whole statement, so it is still there
  // throughout Run.
  CReplay(KbPlainFile{kb.plain, RecordFirstLines(kb.source)}, options, out).Run(log);
}

void RunReplay(const KbPlainFile& kb, std::istream& log, const ReplayOptions& options,
               std::ostream& out) {
  CReplay(kb, options, out).Run(log);
}

void WriteStats(std::string_view plain, std::ostream& out) {
  // One walk over the sections, cut into records as the loader cuts them:
  // the items of a record's list are those of its sections' texts in turn,
  // so they are taken from the sections as they stand, and only the
  // authors are built.
  std::string header;
  std::vector<std::string_view> keys, stops, contexts;
  // Starts at one record, so bytes without any sections count as one record with no answers and no
  // author, and the average below never divides by zero.
  std::size_t records = 1, fewest = SIZE_MAX, most = 0, total = 0, answers = 0;
  std::string author;
  std::unordered_map<std::string, std::size_t> authors;
  // Closes the record being gathered. It runs when a section of the next record appears, before
  // that section is counted, and once more after the walk for the last record.
  auto endRecord = [&] {
    fewest = std::min(fewest, answers);
    most = std::max(most, answers);
    total += answers;
    ++authors[author];
    answers = 0;
    author.clear();
  };
  ForEachPlainSection(plain, [&](unsigned char marker, std::string_view text, std::size_t record, bool) {
    // Closes one record at a time, so it relies on the index rising by no more than one from
    // section to section.
    if (record + 1 > records) {
      endRecord();
      ++records;
    }
    std::vector<std::string_view>* words = marker == kMarkerKeys      ? &keys
                                           : marker == kMarkerStop    ? &stops
                                           : marker == kMarkerContext ? &contexts
                                                                      : nullptr;
    if (words != nullptr) {
      for (std::string_view w : Items(text)) {
        if (!w.empty()) words->push_back(w);
      }
    } else if (marker == kMarkerAnswers) {
      // Unlike the words above, empty items are not filtered out here.
      answers += Items(text).size();
    } else if (marker == kMarkerAuthor) {
      // Bars are dropped and the rest joined, also across several author sections of one record:
      // "a|b" becomes "ab".
      for (char c : text) {
        if (c != '|') author.push_back(c);
      }
    } else {
      (header += '|') += text;
    }
  });
  endRecord();

  const std::vector<std::string> headerTexts = SplitHeaderTexts(header);
  out << "records: " << records << '\n';
  static const char* const kHeaderNames[] = {"name", "header 2", "header 3", "header 4", "header 5"};
  // Reads five entries unchecked, so SplitHeaderTexts must return at least five.
  for (int i = 0; i < 5; ++i) out << kHeaderNames[i] << ": " << Quote(headerTexts[i]) << '\n';
  out << "vocabulary: " << DistinctCount(keys) << " key words, " << DistinctCount(stops)
      << " stop words, " << DistinctCount(contexts) << " context words\n";
  char average[32];
  std::snprintf(average, sizeof average, "%.1f", static_cast<double>(total) / records);
  out << "answers per record: " << fewest << " to " << most << ", " << average << " on average, "
      << total << " in all\n";
  std::vector<std::pair<std::string, std::size_t>> byAuthor(authors.begin(), authors.end());
  // Most records first; records without an author after the named ones;
  // then in byte order.
  std::sort(byAuthor.begin(), byAuthor.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    if (a.first.empty() != b.first.empty()) return b.first.empty();
    return a.first < b.first;
  });
  out << "records by author:\n";
  for (const auto& [name, count] : byAuthor) {
    out << "  " << (name.empty() ? std::string("(none)") : Quote(name)) << ": " << count << '\n';
  }
}
