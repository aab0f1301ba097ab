// The knowledge-base linter: the mistakes that make records misbehave
// silently (words that can never match, records that can never be chosen,
// misspelt macros, ...).
#ifndef BESEDKA_TOOLS_KB_KB_LINT_H_
#define BESEDKA_TOOLS_KB_KB_LINT_H_

#include <cstdint>
#include <string>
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

// All findings for a source, in record order.
std::vector<LintWarning> LintKb(const KbSource& source, LintWork* work = nullptr);

// "FILE:LINE: record N: message", the form besedka-kb lint prints.
std::string FormatLintWarning(const std::string& file, const LintWarning& w);

#endif  // BESEDKA_TOOLS_KB_KB_LINT_H_
