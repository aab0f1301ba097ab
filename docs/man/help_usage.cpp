/*
 * Cuts the help text after its first block, or keeps it whole, then appends the hint.
 */
#include <cstring>

#include "docs/man/help_text.h"

std::string UsageOf(const char* help, const char* program) {
  const char* end = std::strstr(help, "\n\n");
  // end + 1 keeps one of the two newlines, so the hint starts a line.
  std::string usage = end == nullptr ? std::string(help) : std::string(help, end + 1);
  return usage + "Try '" + program + " --help' for the options.\n";
}
