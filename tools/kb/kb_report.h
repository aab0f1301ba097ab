// besedka-kb replay --html: the replay's findings as one self-contained HTML
// page (UTF-8, inline SVG charts, no script, nothing fetched): the share of
// remarks answered, the records that answered most and those never chosen,
// the overlapping-key pairs, and the remarks not answered grouped as
// suggest groups them. Every figure links to the remarks behind it. Every
// text from the log or the knowledge base is escaped.
#ifndef BESEDKA_TOOLS_KB_KB_REPORT_H_
#define BESEDKA_TOOLS_KB_KB_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kb/kb_file.h"
#include "tools/kb/kb_overlaps.h"
#include "tools/kb/kb_replay.h"
#include "tools/kb/kb_suggest.h"

// What the page lists; the counts beside each list stay exact. The
// remarks kept per record are the only ones that grow with the base, so
// they are few.
inline constexpr std::size_t kReportTopRecords = 20;        // bars of records that answered most
inline constexpr std::size_t kReportRemarksPerRecord = 10;  // remarks kept behind each record
inline constexpr std::size_t kReportNeverListed = 200;      // records never chosen, listed
inline constexpr std::size_t kReportGroupsShown = 50;       // groups of remarks not answered
inline constexpr std::size_t kReportGroupBars = 20;         // of them drawn as bars
inline constexpr std::size_t kReportRemarksPerGroup = 10;
inline constexpr std::size_t kReportSilentKept = 50;        // remarks whose variant was empty

// Listens to one replay and makes the page from what it heard. kb must
// outlive it.
class CHtmlReport : public CReplayListener {
 public:
  CHtmlReport(const KbPlainFile& kb, std::vector<bool> fallbacks, std::string_view login,
              std::size_t minRemarks = 2);
  CHtmlReport(const CHtmlReport&) = delete;
  CHtmlReport& operator=(const CHtmlReport&) = delete;

  void OnRemark(const ReplayedRemark& remark) override;
  void OnEnd(const ReplayFindings& findings) override;

  // The page, complete once the replay has ended.
  const std::string& Page() const { return m_page; }

 private:
  struct Kept {
    std::uint64_t line = 0;
    std::string remark;  // Windows-1251, cut to kRemarkBytesKept
    bool cut = false;
  };

  // The page's sections, appended to m_page in turn.
  void WriteSummary(const ReplayFindings& f);
  void WriteRecords(const ReplayFindings& f);
  void WriteNeverChosen(const ReplayFindings& f);
  void WriteOverlaps(const ReplayFindings& f);
  void WriteSilent(const ReplayFindings& f);
  void WriteUnanswered();
  void WriteRecordRemarks(const ReplayFindings& f);
  // "record N (line L)" and the first of its key words, escaped HTML.
  std::string Name(int index) const;
  std::string Keys(int index, std::size_t most) const;
  // The remarks kept and a line with how many more there were.
  void WriteRemarks(const std::vector<Kept>& kept, std::uint64_t count);

  const KbPlainFile& m_kb;
  std::size_t m_minRemarks;
  CSuggestCollector m_unanswered;
  std::map<int, std::vector<Kept>> m_byRecord;  // the first remarks each record answered
  std::vector<Kept> m_silent;
  std::vector<int> m_top;  // the records chosen most, most first: each has a part of the page
  std::vector<int> m_recordLines;               // from the findings
  std::unique_ptr<CRecordLists> m_lists;        // of m_kb, while the page is made
  std::string m_page;
};

#endif  // BESEDKA_TOOLS_KB_KB_REPORT_H_
