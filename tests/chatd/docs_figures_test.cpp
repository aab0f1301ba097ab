// The figures the manual page and the README give for the server's limits
// are the server's own: every place a text names a limit says the value
// the code has. A limit changed in the code fails here until the texts say
// so too.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tools/chatd/chat_core.h"

namespace {

std::string Read(const std::string& relative) {
  std::ifstream in(std::string(BESEDKA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The figure of every match of pattern, which holds one "(\\d+)"; a line
// break may stand wherever the pattern has a space.
std::vector<std::size_t> Figures(const std::string& text, const std::string& pattern) {
  const std::regex re(std::regex_replace(pattern, std::regex(" "), "\\s+"));
  std::vector<std::size_t> figures;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    figures.push_back(std::stoul((*it)[1].str()));
  return figures;
}

TEST(DocsFiguresTest, TheTextsGiveTheServersOwnLimits) {
  const ChatLimits limits;
  static const struct {
    const char* pattern;
    std::size_t value;
  } kFigures[] = {
      {"at most (\\d+) characters", limits.maxRemarkBytes},
      {"(\\d+) remarks a second", limits.remarksPerSecond},
      {"(\\d+) streams per user", limits.maxStreamsPerUser},
      {"streams per user and (\\d+) in all", limits.maxStreams},
      {"(\\d+) KiB behind", limits.queueLimitBytes / 1024},
  };
  for (const char* file : {"docs/man/besedka-chatd.1.md", "README.md"}) {
    SCOPED_TRACE(file);
    const std::string text = Read(file);
    ASSERT_FALSE(text.empty());
    for (const auto& f : kFigures) {
      SCOPED_TRACE(f.pattern);
      const std::vector<std::size_t> figures = Figures(text, f.pattern);
      EXPECT_FALSE(figures.empty());
      for (std::size_t figure : figures) EXPECT_EQ(f.value, figure);
    }
  }
}

}  // namespace
