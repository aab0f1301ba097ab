#include "tools/kb/kb_report.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "engine/cp1251.h"
#include "tools/kb/kb_source.h"

namespace {

// Records that answer, a fallback, one with an empty variant, two that
// overlap on "кофе", one never chosen whose keys hold markup.
constexpr const char* kSource =
    "header: Тест\n"
    "keys: привет\n"
    "answers: Привет!\n"
    "# fallback\n"
    "keys: почему\n"
    "answers: Не знаю.\n"
    "keys: пусто\n"
    "answers:\n"
    "keys: кофе\n"
    "answers: Кофе!\n"
    "keys: кофе\n"
    "answers: Тоже кофе!\n"
    "keys: <i>x</i>|\"q\"&amp\n"
    "answers: никогда\n";

const char* const kLog[] = {
    "(12:00:00) [Vasya] привет",
    "(12:00:01) [Vasya] почему ипотека дорогая",
    "(12:00:02) [Petya] ипотека под процент",
    "(12:00:03) [Masha] ипотека в банке",
    "(12:00:04) [Masha] пусто",
    "(12:00:05) [Masha] a > b <script>alert(1)</script> ипотека",
    "(12:00:06) [Vasya] ...",
    "(12:00:07) [Vasya] кофе",
    "(12:00:08) [Petya] привет, <img src=x onerror=alert(2)> кофе",
    "(12:00:09) [\"><b>] кофе",
};

struct Replayed {
  std::string text;
  std::string page;
};

Replayed Replay() {
  KbPlainFile kb;
  std::string error;
  EXPECT_TRUE(CompileKb(kSource, &kb.plain, &error)) << error;
  KbSource parsed;
  EXPECT_TRUE(ParseKbSource(kSource, &parsed, &error));
  kb.recordLines = RecordFirstLines(parsed);
  std::string log;
  for (const char* line : kLog) log += Win(line) + "\r\n";
  std::istringstream in(log);
  std::ostringstream out;
  CHtmlReport report(kb, FallbackRecords(kSource, kb.recordLines), "bot");
  ReplayOptions options;
  options.settings.login = "bot";
  options.listener = &report;
  RunReplay(kb, in, options, out);
  return {out.str(), report.Page()};
}

// The number after "name: " in the text report.
std::string TextFigure(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("(^|\n)" + name + ": ([0-9]+)"))) return "none";
  return m[2];
}

std::string PageFigure(const std::string& page, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(page, m, std::regex("data-figure=\"" + name + "\"><b>([0-9]+)</b>"))) return "none";
  return m[1];
}

TEST(KbReportTest, FiguresAreThoseOfTheTextReport) {
  const Replayed r = Replay();
  static const struct {
    const char* text;
    const char* page;
  } kFigures[] = {
      {"lines", "lines"},
      {"addressed", "addressed"},
      {"answered", "answered"},
      {"not answered", "not-answered"},
      {"records that never fired", "never-chosen"},
      {"records whose keys overlap with no stop or context word to tell them apart", "overlaps"},
  };
  for (const auto& f : kFigures) {
    SCOPED_TRACE(f.text);
    EXPECT_NE("none", TextFigure(r.text, f.text)) << r.text;
    EXPECT_EQ(TextFigure(r.text, f.text), PageFigure(r.page, f.page));
  }
  // Without the line in the text report, the count is 0.
  EXPECT_EQ("1", PageFigure(r.page, "silent"));
  EXPECT_NE(std::string::npos, r.text.find("chosen but silent (empty answer variant): 1\n"));
  // The remarks not answered grouped as suggest groups them: the three
  // about the mortgage, one of them answered by the fallback.
  EXPECT_EQ("1", PageFigure(r.page, "groups"));
  EXPECT_EQ("1", PageFigure(r.page, "by-fallback"));
  EXPECT_NE(std::string::npos, r.page.find("ипотека</span>: 4 remarks</h3>"));
  // Each record's bar is as long as its hits in the text report.
  EXPECT_NE(std::string::npos, r.text.find("record 5 (line 11): 3\n")) << r.text;
  EXPECT_NE(std::string::npos, r.page.find("<h3>record 5 (line 11) <span class=\"keys\">кофе</span>: chosen 3 times</h3>"));
}

TEST(KbReportTest, EveryLinkLeadsToAPartOfThePage) {
  const std::string page = Replay().page;
  std::set<std::string> ids;
  const std::regex id("id=\"([^\"]+)\"");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), id); it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(ids.insert((*it)[1]).second) << "twice: " << (*it)[1];
  }
  const std::regex href("href=\"([^\"]*)\"");
  int links = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1];
    ASSERT_EQ('#', target[0]) << target;
    EXPECT_TRUE(ids.count(target.substr(1))) << target;
    ++links;
  }
  EXPECT_GT(links, 10);
}

TEST(KbReportTest, TextFromTheLogAndTheBaseIsEscapedAndNothingIsFetched) {
  const Replayed r = Replay();
  const std::string& page = r.page;
  // Markup the reply policy keeps (a ">" before the "<" stops stripping),
  // a nick with markup, and keys with markup and "&".
  EXPECT_NE(std::string::npos, page.find("a &gt; b &lt;script&gt;alert(1)&lt;/script&gt; ипотека"));
  EXPECT_NE(std::string::npos, page.find("&lt;i&gt;x&lt;/i&gt;|&quot;q&quot;&amp;amp"));
  for (const char* forbidden : {"<script", "<img", "<i>", "<link", "src=", "url(", "@import", "http:", "https:"}) {
    SCOPED_TRACE(forbidden);
    // The one address allowed: the SVG namespace, which is a name, not a fetch.
    const std::string svg = "xmlns=\"http://www.w3.org/2000/svg\"";
    std::string rest = page;
    for (std::size_t at; (at = rest.find(svg)) != std::string::npos;) rest.erase(at, svg.size());
    EXPECT_EQ(std::string::npos, rest.find(forbidden));
  }
  EXPECT_EQ(page, Replay().page);
}

}  // namespace
