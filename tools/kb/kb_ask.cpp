/*
 * Runs the knowledge base over lines of text, either with one output line per input line or as a
 * prompt with commands. Input becomes Windows-1251 before the engine sees it and answers go back
 * to UTF-8, unless raw is set in line mode. With explanations on, the scores for a remark are
 * written before its answer.
 */
#include "tools/kb/kb_ask.h"

#include <istream>
#include <optional>
#include <ostream>

#include "engine/cp1251.h"
#include "tools/kb/kb_explain.h"

namespace {

// Reads the next line; false at the end of the input.
bool NextLine(std::istream& in, std::string* line) {
  if (!std::getline(in, *line)) return false;
  return !(in.eof() && line->empty());
}

void Explain(const CAnswerExplainer& explainer, const std::string& remark, const AskOptions& o,
             std::ostream& out) {
  for (const std::string& line : FormatExplanation(explainer.Explain(remark), o.recordLines)) {
    out << "  " << line << '\n';
  }
}

}  // namespace

// Each round converts up to the first bad character, writes one "?" for it and goes on behind it.
// For "a", U+2192 (E2 86 92) and "b", the first round adds "a?" and drops four bytes, and the
// second adds "b". At least one byte goes each time, so the loop ends.
std::string Utf8ToWinLossy(std::string_view rest) {
  std::string out;
  while (true) {
    std::string part;
    std::size_t bad = 0;
    const bool ok = Utf8ToWin(rest, &part, &bad);
    out += part;
    if (ok) return out;
    out += '?';
    std::size_t skip = 1;  // the offending lead byte and its continuation bytes
    while (bad + skip < rest.size() && (static_cast<unsigned char>(rest[bad + skip]) & 0xC0) == 0x80) {
      ++skip;
    }
    rest.remove_prefix(bad + skip);
  }
}

bool RemarkForLine(const std::string& line, const ReplySettings& settings, std::string* nick,
                   std::string* remark) {
  std::optional<LineRemark> found = RemarkFor(line, settings);
  // Both outputs stay untouched when there is no remark.
  if (!found) return false;
  *nick = std::move(found->nick);
  *remark = std::move(found->remark);
  return true;
}

void RunAskLines(CKnowledgeBase& kb, const AskOptions& o, std::istream& in, std::ostream& out,
                 std::ostream& explainOut) {
  const ReplySettings settings{1, o.answerAll, o.login};
  const CAnswerExplainer explainer(kb);
  std::string line;
  while (NextLine(in, &line)) {
    const std::string win = o.raw ? line : Utf8ToWinLossy(line);
    std::string reply;
    if (o.lines) {
      std::string nick, remark;
      if (o.explain && RemarkForLine(win, settings, &nick, &remark)) {
        Explain(explainer, remark, o, explainOut);
      }
      // No reply becomes an empty line, which keeps output lines in step with input lines.
      reply = ReplyFor(win, settings, kb, o.clock).value_or("");
    } else {
      if (o.explain) Explain(explainer, win, o, explainOut);
      reply = kb.Answer(win);
    }
    // Goes out before the answer, so a reader of both streams can have the scores first.
    if (o.explain) explainOut.flush();
    out << (o.raw ? reply : WinToUtf8(reply)) << '\n';
    out.flush();
  }
}

void RunAskInteractive(CKnowledgeBase& kb, const AskOptions& o, std::istream& in,
                       std::ostream& out) {
  static const char* const kHelp =
      "Type a remark and press Enter. Commands: :filter (obscene-language filter on/off), "
      ":explain (scores on/off), :history, :help, :quit.";
  const std::string nick = o.login.empty() ? Win("Гость") : o.login;
  bool explain = o.explain;
  const CAnswerExplainer explainer(kb);
  out << WinToUtf8(kb.LoadedLine()) << '\n' << kHelp << '\n';
  std::string line;
  while (true) {
    out << "> " << std::flush;
    if (!NextLine(in, &line)) break;
    // The CR of a CR LF line end would keep ":quit" and the other commands from matching. Line
    // mode leaves it in.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == ":quit" || line == ":q") break;
    if (line == ":help") {
      out << kHelp << '\n';
    } else if (line == ":filter") {
      kb.SetFilterAbuse(!kb.FilterAbuse());
      out << "filter " << (kb.FilterAbuse() ? "on" : "off") << '\n';
    } else if (line == ":explain") {
      explain = !explain;
      out << "explain " << (explain ? "on" : "off") << '\n';
    } else if (line == ":history") {
      for (const std::string& h : kb.History()) {
        if (!h.empty()) out << "  " << WinToUtf8(h) << '\n';
      }
    } else if (!line.empty() && line[0] == ':') {
      out << "unknown command " << line << "; :help lists them\n";
    } else {
      // An empty line lands here too and is put to the engine as a remark.
      const std::string remark = Utf8ToWinLossy(line);
      if (explain) Explain(explainer, remark, o, out);
      const std::string answer = kb.Answer(remark);
      out << (answer.empty() ? "(no answer)"
                             : WinToUtf8(ExpandMacros(answer, nick, kb.PreviousAuthor(), o.clock)))
          << '\n';
    }
  }
  // Leaves the prompt's line, which is still open when the input ends.
  out << '\n';
}
