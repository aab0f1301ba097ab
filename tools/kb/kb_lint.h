// The knowledge-base linter: the mistakes that make records misbehave
// silently (words that can never match, records that can never be chosen,
// misspelt macros, ...).
#ifndef BESEDKA_TOOLS_KB_KB_LINT_H_
#define BESEDKA_TOOLS_KB_KB_LINT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kb/kb_source.h"

// One finding. record is 1-based (0: about the whole file); line is the
// source line (0 when the file has none to point at); message is UTF-8.
struct LintWarning {
  int line = 0;
  int record = 0;
  std::string message;
};

// The work one lint did, for tests.
struct LintWork {
  std::uint64_t rivalsTried = 0;     // records compared with one that may never be chosen
  std::uint64_t holdersVisited = 0;  // later records sharing a key item looked at for that
};

using LintSink = std::function<void(const LintWarning&)>;

// Hands every finding for a source to sink as it is found, in record order
// (the header's first), and returns how many there were. Beside the
// source, the linter keeps only the records that the never-chosen check
// may compare (those a remark word can hit), so a file of many empty
// records costs nothing per record.
std::size_t LintKbTo(const KbSource& source, const LintSink& sink, LintWork* work = nullptr);

// The same for the plain bytes of a .zn file, with the lines of its
// decompiled source, walking the bytes twice without holding their
// sections: beside the bytes, only the records with keys are kept.
std::size_t LintPlainTo(std::string_view plain, const LintSink& sink, LintWork* work = nullptr);

// All findings for a source, in record order.
std::vector<LintWarning> LintKb(const KbSource& source, LintWork* work = nullptr);

// "FILE:LINE: record N: message", the form besedka-kb lint prints.
std::string FormatLintWarning(const std::string& file, const LintWarning& w);

// How many findings of one kind besedka-kb lint prints; the rest are
// counted. Twenty show the pattern and where it starts; a file with the same
// mistake in every record then prints a screenful, not a million lines.
inline constexpr std::size_t kMaxFindingsOfAKind = 20;

// The kind of a finding: its message with every quoted text («...») and
// every number left out, so the same mistake in different records, words or
// places is one kind. There are as many kinds as messages the linter has.
std::string LintKind(std::string_view message);

// "9998" as "9,998".
std::string WithThousands(std::size_t n);

// Prints findings as they come, as FormatLintWarning gives them, at most
// kMaxFindingsOfAKind of each kind; Finish then prints, for every kind that
// had more, "FILE: … and N more of this kind: MESSAGE" with the first
// message of the kind.
class CLintPrinter {
 public:
  CLintPrinter(std::ostream& out, std::string file);
  void Print(const LintWarning& w);
  void Finish();

 private:
  struct Kind {
    std::size_t count = 0;
    std::string first;
  };
  std::ostream& m_out;
  const std::string m_file;
  std::map<std::string, Kind> m_kinds;
};

#endif  // BESEDKA_TOOLS_KB_KB_LINT_H_
