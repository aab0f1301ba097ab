/*
 * Collects what a replay reports about each remark and, when the replay ends, writes it all out as
 * one HTML page. While the replay runs, OnRemark only copies a bounded number of remarks and
 * passes each one to the collector of unanswered remarks; the totals come with the findings in
 * OnEnd. OnEnd then has each section append itself to the one page string. The order of sections
 * matters: the records section picks the top records, and the overlaps and record-remarks sections
 * read that choice. Links between sections are fragment ids built from record or group numbers, so
 * both ends must form them the same way.
 */
#include "tools/kb/kb_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/cp1251.h"
#include "engine/text.h"
#include "tools/kb/kb_overlaps.h"
#include "tools/kb/kb_source.h"

namespace {

// Characters of a record's keys shown beside its name, and in a bar's label.
constexpr std::size_t kKeysShownBytes = 60;
// Both limits count bytes before escaping. In Windows-1251 a character is one byte, so a cut
// cannot split one.
constexpr std::size_t kKeysInBarBytes = 24;

// Embedded in the page so that it needs no separate stylesheet. The :target rule tints the part of
// the page that a followed link lands on.
constexpr const char* kStyle =
    "body{font-family:'DejaVu Sans',sans-serif;margin:24px;max-width:1100px;color:#222}"
    "h1{font-size:22px}h2{font-size:18px;margin-top:32px;border-bottom:1px solid #ccc}"
    ".figures{display:flex;gap:16px;flex-wrap:wrap}"
    ".figures a,.figures span{display:block;padding:8px 12px;border:1px solid #ccc;"
    "border-radius:4px;text-decoration:none;color:#222}"
    ".figures b{display:block;font-size:22px}"
    "table{border-collapse:collapse}td,th{padding:3px 8px;border-bottom:1px solid #eee;"
    "text-align:left;vertical-align:top}"
    "ol.remarks li{margin:2px 0}.line{color:#888}.keys{color:#555;font-style:italic}"
    "svg text{font-family:'DejaVu Sans',sans-serif;font-size:12px}"
    "svg a:hover rect{opacity:.7}:target{background:#fff6d5}";

// HtmlEscape runs last, so it also covers whatever EscapeSectionText puts into the text. Pass raw
// text from the log or the base here once; text that already holds HTML would be escaped again.
std::string Esc(std::string_view win) { return HtmlEscape(EscapeSectionText(win)); }

// An empty whole gives "0.0%" instead of a division by zero, as when the log has no addressed
// line. Otherwise 45 of 60 gives "75.0%".
std::string Percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "0.0%";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return buf;
}

// One bar of a chart: its label (escaped HTML), value and link.
struct Bar {
  // The charts insert this as it stands, so whoever fills a Bar must escape it first.
  std::string label;
  std::uint64_t value = 0;
  // A fragment such as "#record-5", also inserted unescaped. An element with that id must be on
  // the page for the link to work.
  std::string href;
};

// Horizontal bars scaled to the largest value, each label and bar a link.
std::string BarChart(const std::vector<Bar>& bars, const char* color) {
  // The label column and the room for the count leave 1000 - 420 - 70 = 510 units for the longest
  // bar. With values 10 and 3 the bars are 510 and 153 long.
  constexpr int kWidth = 1000, kLabel = 420, kRow = 22, kCount = 70;
  // Starts at 1, not 0, so that a chart whose values are all zero does not divide by zero.
  std::uint64_t most = 1;
  for (const Bar& b : bars) most = std::max(most, b.value);
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
                  "\" height=\"" + std::to_string(kRow * bars.size() + 4) + "\" role=\"img\">";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    const int y = static_cast<int>(i) * kRow + 2;
    // A non-zero value gets at least one unit, so it stays visible beside a huge one: 1 against
    // 1000 scales to 0.51, which truncates to 0 and is raised to 1. A zero value keeps length 0.
    const int length = std::max<int>(
        b.value > 0 ? 1 : 0,
        static_cast<int>(static_cast<double>(b.value) * (kWidth - kLabel - kCount) / static_cast<double>(most)));
    s += "<a href=\"" + b.href + "\"><text x=\"" + std::to_string(kLabel - 6) + "\" y=\"" +
         std::to_string(y + 15) + "\" text-anchor=\"end\">" + b.label + "</text><rect x=\"" +
         std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"" +
         std::to_string(length) + "\" height=\"" + std::to_string(kRow - 6) + "\" fill=\"" + color +
         "\"/><text x=\"" + std::to_string(kLabel + length + 6) + "\" y=\"" + std::to_string(y + 15) +
         "\">" + std::to_string(b.value) + "</text></a>";
  }
  return s + "</svg>";
}

// One bar cut into parts of a whole, each part a link.
std::string PartsBar(const std::vector<Bar>& parts) {
  constexpr int kWidth = 1000, kHeight = 28;
  std::uint64_t whole = 0;
  for (const Bar& p : parts) whole += p.value;
  // Chosen by position in parts, before empty parts are skipped, so a part keeps its colour even
  // when one before it is zero.
  static const char* const kColors[] = {"#3c8d40", "#d9a300", "#c0392b", "#7f8c8d"};
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
                  "\" height=\"" + std::to_string(kHeight + 22) + "\" role=\"img\">";
  double x = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // An empty part would give a bar of no width with a label lying over its neighbour's. The test
    // of whole guards the division below.
    if (parts[i].value == 0 || whole == 0) continue;
    // Values 50, 20 and 30 give widths 500, 200 and 300, starting at 0, 500 and 700. The third
    // starts beyond 600, so its label is anchored to end at 996.
    const double w = static_cast<double>(parts[i].value) * kWidth / static_cast<double>(whole);
    char geometry[96];
    std::snprintf(geometry, sizeof geometry, "x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"%d\"", x, w, kHeight);
    // A label in the right part of the bar ends at its part's end, so that
    // it stays inside the picture.
    char label[64];
    if (x > kWidth * 0.6) {
      std::snprintf(label, sizeof label, "x=\"%.1f\" y=\"%d\" text-anchor=\"end\"", x + w - 4, kHeight + 16);
    } else {
      std::snprintf(label, sizeof label, "x=\"%.1f\" y=\"%d\"", x + 4, kHeight + 16);
    }
    s += "<a href=\"" + parts[i].href + "\"><rect " + geometry + " fill=\"" + kColors[i % 4] +
         "\"><title>" + parts[i].label + "</title></rect><text " + label + ">" + parts[i].label + " " +
         std::to_string(parts[i].value) + "</text></a>";
    x += w;
  }
  return s + "</svg>";
}

// A null href makes a plain span instead of a link, and the closing tag follows the same test.
// label and extra go in unescaped, so callers pass only text that is already fit for HTML.
std::string Figure(const char* name, const std::string& label, std::uint64_t value, const char* href,
                   const std::string& extra = "") {
  std::string s = href == nullptr ? "<span" : std::string("<a href=\"") + href + "\"";
  s += " class=\"figure\" data-figure=\"" + std::string(name) + "\"><b>" + std::to_string(value) +
       "</b>" + label + extra + (href == nullptr ? "</span>" : "</a>");
  return s;
}

// remark is raw log text and is escaped here. The ellipsis is added after Esc because it is UTF-8
// already, while Esc takes Windows-1251. fallback is a 0-based record index shown 1-based; a
// negative one leaves the note out.
std::string RemarkItem(std::uint64_t line, std::string_view remark, bool cut, int fallback = -1) {
  std::string s = "<li><span class=\"line\">line " + std::to_string(line);
  if (fallback >= 0) s += " (fallback record " + std::to_string(fallback + 1) + ")";
  return s + ":</span> " + Esc(remark) + (cut ? "…" : "") + "</li>";
}

std::string Times(std::uint64_t n) { return n == 1 ? "once" : std::to_string(n) + " times"; }

// The early return also keeps the unsigned subtraction from wrapping. With 37 in all and 10 shown
// the line reads "... and 27 more"; with nothing left over there is no line.
std::string More(std::uint64_t count, std::uint64_t shown, const char* what = "") {
  if (count <= shown) return {};
  return "<p>... and " + std::to_string(count - shown) + " more" + what + "</p>";
}

}  // namespace

// minRemarks plays no part while remarks are collected; it is applied once, when WriteUnanswered
// forms the groups.
CHtmlReport::CHtmlReport(const KbPlainFile& kb, std::vector<bool> fallbacks, std::string_view login,
                         std::size_t minRemarks)
    : m_kb(kb), m_minRemarks(minRemarks), m_unanswered(kb, std::move(fallbacks), login) {}

void CHtmlReport::OnRemark(const ReplayedRemark& r) {
  m_unanswered.OnRemark(r);
  // The remark's view ends with this call, so the kept part is copied. A full list ignores later
  // remarks, which leaves the earliest ones in log order. A remark of exactly kRemarkBytesKept
  // bytes is whole and is not marked as cut.
  auto keep = [&r](std::vector<Kept>& list, std::size_t most) {
    if (list.size() < most) {
      list.push_back({r.line, std::string(r.remark.substr(0, kRemarkBytesKept)), r.remark.size() > kRemarkBytesKept});
    }
  };
  // Which records will be the top ones is not known until the end, so remarks are kept for every
  // record that replies. A chosen record that sent nothing goes to the silent list instead.
  if (r.chosen >= 0 && r.replied) keep(m_byRecord[r.chosen], kReportRemarksPerRecord);
  if (r.chosen >= 0 && !r.replied) keep(m_silent, kReportSilentKept);
}

void CHtmlReport::OnEnd(const ReplayFindings& f) {
  // Name and Keys read these two members, so they are set before the first section is written. The
  // line numbers are copied, and f.recordLines and f.hits must not be null.
  m_lists = std::make_unique<CRecordLists>(CRecordLists::FromPlain(m_kb.plain));
  m_recordLines = *f.recordLines;
  m_page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<title>besedka-kb replay</title><style>";
  m_page += kStyle;
  m_page += "</style></head><body>\n<h1>Replay of a chat log</h1>\n";
  WriteSummary(f);
  WriteUnanswered();
  WriteRecords(f);
  WriteNeverChosen(f);
  WriteOverlaps(f);
  WriteSilent(f);
  WriteRecordRemarks(f);
  m_page += "</body></html>\n";
  // Keys dereferences this pointer, so it can be called only while OnEnd is making the page.
  m_lists.reset();
}

std::string CHtmlReport::Name(int index) const {
  std::string s = "record " + std::to_string(index + 1);
  if (static_cast<std::size_t>(index) < m_recordLines.size() && m_recordLines[index] > 0) {
    s += " (line " + std::to_string(m_recordLines[index]) + ")";
  }
  return s;
}

// Joins the record's keys with '|' and cuts them to most bytes, before escaping so that no HTML
// entity is cut in half. An index beyond the record lists gives an empty string.
std::string CHtmlReport::Keys(int index, std::size_t most) const {
  std::string keys;
  if (static_cast<std::size_t>(index) < m_lists->RecordCount()) {
    m_lists->ForEachItem(index, CRecordLists::kKeys, [&](std::string_view w) {
      // Stops only once the text is longer than most, since that excess is how the cut is noticed.
      // With most 24 and keys of 10, 12 and 5 bytes, the text grows to 23, then to 29, and is cut
      // to 24. Stopping at exactly 24 would drop later keys without an ellipsis.
      if (keys.size() > most) return;
      if (!keys.empty()) keys += '|';
      keys += w;
    });
  }
  const bool cut = keys.size() > most;
  if (cut) keys.resize(most);
  return Esc(keys) + (cut ? "…" : "");
}

// count is the true total and may exceed the number kept; the difference goes into the closing
// line. A count of zero prints "none" whatever kept holds.
void CHtmlReport::WriteRemarks(const std::vector<Kept>& kept, std::uint64_t count) {
  if (count == 0) {
    m_page += "<p>none</p>";
    return;
  }
  m_page += "<ol class=\"remarks\">";
  for (const Kept& k : kept) m_page += RemarkItem(k.line, k.remark, k.cut);
  m_page += "</ol>" + More(count, kept.size());
}

void CHtmlReport::WriteSummary(const ReplayFindings& f) {
  std::string& s = m_page;
  s += "<section id=\"summary\"><h2>Remarks answered</h2><div class=\"figures\">";
  s += Figure("lines", "lines", f.lines, nullptr);
  s += Figure("addressed", "addressed to the bot", f.addressed, nullptr);
  s += Figure("answered", "answered", f.answered, "#records", " (" + Percent(f.answered, f.addressed) + ")");
  s += Figure("silent", "chosen but silent", f.silent, "#silent");
  s += Figure("not-answered", "not answered", f.notAnswered, "#unanswered",
              f.notAnsweredEmpty > 0 ? " (" + std::to_string(f.notAnsweredEmpty) + " empty)" : "");
  s += "</div>";
  // The bar's whole is the sum of these three values, not f.addressed. Their order also sets their
  // colours: green, yellow, red.
  s += PartsBar({{"answered", f.answered, "#records"},
                 {"silent", f.silent, "#silent"},
                 {"not answered", f.notAnswered, "#unanswered"}});
  s += "</section>\n";
}

void CHtmlReport::WriteRecords(const ReplayFindings& f) {
  const std::vector<std::uint64_t>& hits = *f.hits;
  std::vector<int> order;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i] > 0) order.push_back(static_cast<int>(i));
  }
  // Being stable, the sort leaves records with equal hits in record order. Hits of 3, 0, 5, 3 give
  // the indexes 2, 0, 3, the second record having been dropped above.
  std::stable_sort(order.begin(), order.end(), [&hits](int a, int b) { return hits[a] > hits[b]; });
  const std::size_t top = std::min(order.size(), kReportTopRecords);
  std::string& s = m_page;
  s += "<section id=\"records\"><h2>Records that answered most</h2><p>" + std::to_string(order.size()) +
       " of " + std::to_string(hits.size()) + " records were chosen at least once";
  if (order.size() > top) s += "; the " + std::to_string(top) + " chosen most";
  s += ".</p>";
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < top; ++i) {
    // The number in the link must match the id that WriteRecordRemarks gives the same record.
    bars.push_back({HtmlEscape(Name(order[i])) + " " + Keys(order[i], kKeysInBarBytes), hits[order[i]],
                    "#record-" + std::to_string(order[i] + 1)});
  }
  s += BarChart(bars, "#3c8d40");
  s += "</section>\n";
  m_top.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top));
}

void CHtmlReport::WriteRecordRemarks(const ReplayFindings& f) {
  const std::vector<std::uint64_t>& hits = *f.hits;
  std::string& s = m_page;
  s += "<section id=\"record-remarks\"><h2>The remarks the records chosen most answered</h2>";
  for (const int r : m_top) {
    s += "<div id=\"record-" + std::to_string(r + 1) + "\"><h3>" + HtmlEscape(Name(r)) +
         " <span class=\"keys\">" + Keys(r, kKeysShownBytes) + "</span>: chosen " + Times(hits[r]) + "</h3>";
    // The total is hits[r], so the closing line covers all choices of this record beyond the
    // remarks kept for it.
    WriteRemarks(m_byRecord[r], hits[r]);
    s += "</div>";
  }
  s += "</section>\n";
}

void CHtmlReport::WriteNeverChosen(const ReplayFindings& f) {
  const std::vector<std::uint64_t>& hits = *f.hits;
  const std::uint64_t never = static_cast<std::uint64_t>(std::count(hits.begin(), hits.end(), 0));
  std::string& s = m_page;
  s += "<section id=\"never\"><h2>Records never chosen</h2><div class=\"figures\">";
  s += Figure("never-chosen", "records never chosen", never, "#never-list", " of " + std::to_string(hits.size()));
  s += "</div>";
  // never counts elements of hits, so the subtraction cannot go below zero. With 200 records of
  // which 150 were never chosen, the bars are 170 and 510 long.
  s += BarChart({{"chosen", hits.size() - never, "#records"}, {"never chosen", never, "#never-list"}}, "#7f8c8d");
  s += "<details id=\"never-list\"><summary>the records never chosen</summary>"
       "<table><tr><th>record</th><th>keys</th></tr>";
  std::size_t listed = 0;
  // The limit counts listed records, not those looked at, so chosen records do not use it up. With
  // 350 never chosen, 200 are listed and the closing line says 150 more.
  for (std::size_t i = 0; i < hits.size() && listed < kReportNeverListed; ++i) {
    if (hits[i] > 0) continue;
    ++listed;
    s += "<tr><td>" + HtmlEscape(Name(static_cast<int>(i))) + "</td><td class=\"keys\">" +
         Keys(static_cast<int>(i), kKeysShownBytes) + "</td></tr>";
  }
  s += "</table>" + More(never, listed) + "</details></section>\n";
}

void CHtmlReport::WriteOverlaps(const ReplayFindings& f) {
  // Overlaps are absent when the replay made no text report; the section is then left out
  // altogether.
  if (f.overlaps == nullptr) return;
  const Overlaps& o = *f.overlaps;
  std::string& s = m_page;
  s += "<section id=\"overlaps\"><h2>Overlapping keys</h2><div class=\"figures\">";
  s += Figure("overlaps", "pairs of records whose keys overlap with no stop or context word to tell them apart",
              o.count, "#overlap-list");
  s += "</div><table id=\"overlap-list\"><tr><th>records</th><th>shared word</th><th>for that word alone</th></tr>";
  for (std::size_t i = 0; i < o.listed.size(); ++i) {
    const OverlapPair& p = o.listed[i];
    // The scores run parallel to the listed pairs, so pairScores must be present and at least as
    // long as o.listed.
    const auto [a, b] = (*f.pairScores)[i];
    std::string outcome = "neither is chosen";
    // Two zero scores mean the shared word alone chooses neither record. Otherwise the higher
    // score is named: 40 to 25 names the first record. Equal non-zero scores name the second.
    if (a != 0 || b != 0) {
      outcome = "record " + std::to_string((a > b ? p.first : p.second) + 1) + " wins (" + std::to_string(a) +
                " to " + std::to_string(b) + ")";
    }
    auto record = [this](int r) {
      const std::string name = HtmlEscape(Name(r));
      // Only the records in m_top have a part of the page to jump to; any other is written as
      // plain text so that no link leads nowhere.
      const bool shown = std::find(m_top.begin(), m_top.end(), r) != m_top.end();
      return shown ? "<a href=\"#record-" + std::to_string(r + 1) + "\">" + name + "</a>" : name;
    };
    s += "<tr><td>" + record(p.first) + " and " + record(p.second) + "</td><td>«" + Esc(p.word) + "»</td><td>" +
         outcome + "</td></tr>";
  }
  s += "</table>" + More(o.count, o.listed.size()) + "</section>\n";
}

void CHtmlReport::WriteSilent(const ReplayFindings& f) {
  m_page += "<section id=\"silent\"><h2>Remarks chosen but silent (an empty answer variant)</h2>";
  WriteRemarks(m_silent, f.silent);
  m_page += "</section>\n";
}

void CHtmlReport::WriteUnanswered() {
  const CRemarkGrouper& grouper = m_unanswered.Grouper();
  // Grouping is done here, over everything the collector gathered, so it needs the replay to have
  // ended.
  const Grouping grouping = grouper.Group(m_minRemarks);
  std::string& s = m_page;
  s += "<section id=\"unanswered\"><h2>Remarks not answered, grouped by the words they share</h2>"
       "<div class=\"figures\">";
  s += Figure("groups", "groups of at least " + std::to_string(m_minRemarks) + " remarks", grouping.groupCount,
              "#groups", ", holding " + std::to_string(grouping.grouped) + " remarks");
  s += Figure("by-fallback", "answered only by a fallback record", m_unanswered.ByFallback(), "#groups");
  s += Figure("ungrouped", "in smaller groups", grouping.ungrouped, nullptr);
  s += Figure("no-words", "with no word to group by", grouper.NoWords(), nullptr);
  s += "</div>";
  const std::size_t shown = std::min(grouping.groups.size(), kReportGroupsShown);
  std::vector<Bar> bars;
  // Bars are drawn only for groups that are also listed below, so each bar's link has its target.
  // keys[0] relies on a group having at least one key.
  for (std::size_t g = 0; g < shown && g < kReportGroupBars; ++g) {
    bars.push_back({Esc(grouping.groups[g].keys[0]), grouping.groups[g].remarkCount,
                    "#group-" + std::to_string(g + 1)});
  }
  s += BarChart(bars, "#c0392b") + "<div id=\"groups\">";
  const std::vector<SuggestRemark>& remarks = grouper.Remarks();
  for (std::size_t g = 0; g < shown; ++g) {
    const RemarkGroup& group = grouping.groups[g];
    std::string keys;
    // Each key is escaped on its own and the separator is added afterwards.
    for (const std::string& k : group.keys) keys += (keys.empty() ? "" : "|") + Esc(k);
    s += "<div id=\"group-" + std::to_string(g + 1) + "\"><h3>keys: <span class=\"keys\">" + keys + "</span>: " +
         std::to_string(group.remarkCount) + " remarks</h3>";
    const std::string contested = Contested(group);
    if (!contested.empty()) s += "<p>also in remarks answered now: " + HtmlEscape(contested) + "</p>";
    s += "<ol class=\"remarks\">";
    // group.remarks holds indexes into the grouper's remark list, not the remarks themselves. The
    // closing line counts from remarkCount, so it stays right when fewer are printed.
    const std::size_t kept = std::min(group.remarks.size(), kReportRemarksPerGroup);
    for (std::size_t i = 0; i < kept; ++i) {
      const SuggestRemark& r = remarks[group.remarks[i]];
      s += RemarkItem(r.line, r.text, r.cut, r.fallback);
    }
    s += "</ol>" + More(group.remarkCount, kept) + "</div>";
  }
  // Counted from groupCount, so groups beyond those shown are included in the remainder.
  s += "</div>" + More(grouping.groupCount, shown, " groups (besedka-kb suggest lists more)") + "</section>\n";
}
