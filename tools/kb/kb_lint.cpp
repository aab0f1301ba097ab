#include "tools/kb/kb_lint.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "engine/text.h"
#include "tools/kb/kb_file.h"

namespace {

constexpr const char* kMacros[] = {"_ABUSE_", "_CLOSE_", "_AUTHOR_", "_TIME_", "_NAME_"};
// Lists longer than this are left out of the never-chosen check, whose cost
// grows with the square of a list's items.
constexpr std::size_t kMaxItemsCompared = 64;
constexpr unsigned char kSmallYo = 0xB8;
constexpr unsigned char kSmallYe = 0xE5;

std::string Quote(std::string_view win) { return "«" + EscapeSectionText(win) + "»"; }

std::vector<std::string_view> Items(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    items.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos
                                                                    : bar - start));
    if (bar == std::string_view::npos) return items;
    start = bar + 1;
  }
}

// The items of a WordList or VariantList ("|a|b" gives a, b; "" none).
std::vector<std::string_view> ListItems(std::string_view list) {
  if (list.empty()) return {};
  return Items(list.substr(1));
}

bool IsLowerCase(std::string_view w) {
  std::string lower(w);
  LowerWin(lower);
  return lower == w;
}

int DelimiterIn(std::string_view w) {
  for (char c : w) {
    if (IsWordDelimiter(static_cast<unsigned char>(c))) return static_cast<unsigned char>(c);
  }
  return -1;
}

// A remark word can only be non-empty, lower-case and free of delimiters.
bool CanBeRemarkWord(std::string_view w) {
  return !w.empty() && DelimiterIn(w) < 0 && IsLowerCase(w);
}

// Every remark word a list matches: HasWord finds "|w|" in list + "|", so w
// is a run of consecutive items joined by their bars (a remark word may hold
// bars, which are no delimiters). False when the list is too long to expand.
bool MatchableWords(std::string_view list, std::vector<std::string>* out) {
  out->clear();
  const std::vector<std::string_view> items = ListItems(list);
  if (items.size() > kMaxItemsCompared) return false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string run;
    for (std::size_t j = i; j < items.size(); ++j) {
      if (j > i) run += '|';
      run += items[j];
      if (DelimiterIn(items[j]) >= 0 || !IsLowerCase(items[j])) break;
      if (CanBeRemarkWord(run)) out->push_back(run);
    }
  }
  return true;
}

bool PassesFilter(const KbRecord& r) {
  if (r.answers.find('|') == std::string::npos) return false;
  for (std::string_view v : ListItems(r.answers)) {
    if (v.find("_ABUSE_") == std::string_view::npos) return true;
  }
  return false;
}

// What the never-chosen check needs to know of one record.
struct Profile {
  bool expanded = false;  // the lists were short enough to expand
  bool canHit = false;    // some remark word matches a key (it may set the length mark)
  bool contextSilent = false;  // no history word can match the loaded context
  bool passesFilter = false;
  std::size_t keysLength = 0;
  std::vector<std::string> scoring;  // key words that are no stop words
  std::vector<std::string> stops;    // stop words
};

Profile MakeProfile(const KbRecord& r) {
  Profile p;
  std::vector<std::string> keys, context;
  p.expanded = MatchableWords(r.keys, &keys) && MatchableWords(r.stopWords, &p.stops) &&
               MatchableWords(r.context, &context);
  p.canHit = !keys.empty() || !p.expanded;
  p.contextSilent = context.empty();
  p.passesFilter = PassesFilter(r);
  p.keysLength = r.keys.size();
  for (std::string& w : keys) {
    if (!HasWord(r.stopWords, w)) p.scoring.push_back(std::move(w));
  }
  return p;
}

class CLinter {
 public:
  explicit CLinter(const KbSource& source) : m_cut(CutRecords(source)) {}

  std::vector<LintWarning> Run() {
    CheckHeader();
    for (std::size_t i = 0; i < m_cut.records.size(); ++i) {
      m_profiles.push_back(MakeProfile(m_cut.records[i].record));
      for (std::string_view item : ListItems(m_cut.records[i].record.keys)) {
        std::vector<std::size_t>& holders = m_holders[std::string(item)];
        if (holders.empty() || holders.back() != i) holders.push_back(i);
      }
    }
    BuildShortest();
    for (std::size_t i = 0; i < m_cut.records.size(); ++i) {
      m_record = static_cast<int>(i) + 1;
      const KbRecordView& view = m_cut.records[i];
      for (const KbSection* s : view.sections) CheckSection(*s, view.record);
      CheckKeys(view);
      CheckAnswers(view);
      CheckNeverChosen(i);
    }
    return std::move(m_warnings);
  }

 private:
  void Warn(int line, std::string message) {
    m_warnings.push_back(LintWarning{line, m_record, std::move(message)});
  }

  void CheckHeader() {
    const std::string name = SplitHeaderTexts(m_cut.header)[0];
    if (!name.empty()) return;
    const int line = m_cut.headerSections.empty() ? 0 : m_cut.headerSections[0]->line;
    m_record = 0;
    Warn(line, m_cut.headerSections.empty()
                   ? "the knowledge base has no header, so it has no name"
                   : "the knowledge base has no name (the first header item is empty)");
  }

  void CheckSection(const KbSection& s, const KbRecord& record) {
    const char* kind = s.marker == kMarkerKeys      ? "key word"
                       : s.marker == kMarkerStop    ? "stop word"
                       : s.marker == kMarkerContext ? "context word"
                                                    : nullptr;
    if (s.marker == kMarkerAnswers) CheckMacros(s);
    if (kind == nullptr) return;
    for (std::string_view item : Items(s.text)) CheckWord(s, kind, item, record);
  }

  void CheckWord(const KbSection& s, const std::string& kind, std::string_view item,
                 const KbRecord& record) {
    if (item.empty()) {
      Warn(s.line, "empty " + kind + " (a stray bar?); it never matches");
      return;
    }
    const int delimiter = DelimiterIn(item);
    if (delimiter >= 0) {
      const std::string what =
          delimiter == ' ' ? "a space" : Quote(std::string(1, static_cast<char>(delimiter)));
      Warn(s.line, kind + " " + Quote(item) + " holds " + what +
                       ", which separates words, so it never matches");
    }
    if (!IsLowerCase(item)) {
      std::string lower(item);
      LowerWin(lower);
      Warn(s.line, kind + " " + Quote(item) +
                       " has capital letters; remark words are lower-cased, so it never matches (write " +
                       Quote(lower) + ")");
    }
    if (s.marker == kMarkerKeys && delimiter < 0 && IsLowerCase(item) &&
        item.find(static_cast<char>(kSmallYo)) != std::string_view::npos) {
      std::string ye(item);
      std::replace(ye.begin(), ye.end(), static_cast<char>(kSmallYo), static_cast<char>(kSmallYe));
      if (!HasWord(record.keys, ye)) {
        Warn(s.line, kind + " " + Quote(item) + " holds «ё», but people mostly type «е»: add " +
                         Quote(ye));
      }
    }
  }

  // Tokens like "_NAME", "NAME_", "_Time_" or "_USER_" in an answer: the
  // reply would show them as they stand.
  void CheckMacros(const KbSection& s) {
    const std::string& t = s.text;
    auto isTokenChar = [](char c) {
      return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    std::size_t i = 0;
    while (i < t.size()) {
      if (!isTokenChar(t[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < t.size() && isTokenChar(t[j])) ++j;
      CheckToken(s.line, t.substr(i, j - i));
      i = j;
    }
  }

  void CheckToken(int line, const std::string& token) {
    for (const char* m : kMacros) {
      if (token == m) return;
    }
    const std::size_t first = token.find_first_not_of('_');
    const std::size_t last = token.find_last_not_of('_');
    if (first == std::string::npos || (first == 0 && last + 1 == token.size())) return;
    const std::string letters = token.substr(first, last - first + 1);
    if (letters.find('_') != std::string::npos) return;
    std::string upper = letters;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* m : kMacros) {
      if ("_" + upper + "_" == m) {
        Warn(line, Quote(token) + " looks like a misspelt macro " + m);
        return;
      }
    }
    if (first == 1 && last + 2 == token.size()) {
      Warn(line, Quote(token) +
                     " looks like a macro but is none (_ABUSE_, _CLOSE_, _AUTHOR_, _TIME_, _NAME_)");
    }
  }

  void CheckKeys(const KbRecordView& view) {
    const Profile& p = m_profiles[m_record - 1];
    if (!p.expanded || !p.scoring.empty()) return;
    if (view.record.keys.empty()) {
      Warn(view.firstLine, "record has no keys; it is never chosen");
    } else if (p.canHit) {
      Warn(view.firstLine, "every key word is also a stop word; the record is never chosen");
    } else {
      Warn(view.firstLine, "no key word of the record can match; it is never chosen");
    }
  }

  void CheckAnswers(const KbRecordView& view) {
    const KbRecord& r = view.record;
    if (r.answers.empty()) {
      Warn(view.firstLine, "record has no answers");
      return;
    }
    bool allEmpty = true;
    bool allAbuse = true;
    for (std::string_view v : ListItems(r.answers)) {
      allEmpty = allEmpty && v.empty();
      allAbuse = allAbuse && v.find("_ABUSE_") != std::string_view::npos;
    }
    if (allEmpty) {
      Warn(view.firstLine, "every answer is empty; the bot says nothing when the record is chosen");
    } else {
      for (const KbSection* s : view.sections) {
        if (s->marker != kMarkerAnswers) continue;
        for (std::string_view v : Items(s->text)) {
          if (v.empty()) Warn(s->line, "empty answer (a stray bar?); the bot says nothing when its turn comes");
        }
      }
    }
    if (allAbuse) {
      Warn(view.firstLine, "every answer carries _ABUSE_; the record is never chosen while the filter is on");
    }
  }

  // Record b is reported when another record a scores at least as much on
  // every remark b scores on and wins the comparison. See AlwaysBeats.
  void CheckNeverChosen(std::size_t b) {
    const Profile& pb = m_profiles[b];
    if (!pb.expanded || pb.scoring.empty() || !pb.contextSilent) return;
    // Only a record holding the first item of one of b's words can beat it.
    const std::string& word = pb.scoring[0];
    const auto holders = m_holders.find(word.substr(0, word.find('|')));
    if (holders == m_holders.end()) return;
    for (std::size_t a : holders->second) {
      if (a == b || !AlwaysBeats(a, b)) continue;
      Warn(m_cut.records[b].firstLine,
           "record is never chosen: record " + std::to_string(a + 1) + " (line " +
               std::to_string(m_cut.records[a].firstLine) + ") always wins on the same keys");
      return;
    }
  }

  // The score of a record for a remark is v * c + its context points when c
  // > 0, where c counts its key words after its last stop word and v is 10,
  // or 9 when a record earlier in the file with a shorter keys text has
  // matched a key word of the same remark (the length mark). Record b is
  // never chosen when for every remark
  //  - a counts every word b counts: b's scoring keys are keys of a, and
  //    every stop word of a is a stop word of b;
  //  - b gets no context points: its loaded context matches nothing, and it
  //    learns only when chosen;
  //  - a is not skipped by the filter while b is not;
  //  - a's word value is never below b's where that matters: a later a needs
  //    keys no longer than b's and no shorter keys between them (then a
  //    ties b at least, and ties go to the later record); an earlier a needs
  //    keys shorter than b's (b then gets 9 a word) and no shorter keys
  //    before it (a gets 10).
  bool AlwaysBeats(std::size_t a, std::size_t b) const {
    const Profile& pa = m_profiles[a];
    const Profile& pb = m_profiles[b];
    if (!pa.expanded || (!pa.passesFilter && pb.passesFilter)) return false;
    const KbRecord& ra = m_cut.records[a].record;
    const KbRecord& rb = m_cut.records[b].record;
    for (const std::string& w : pb.scoring) {
      if (!HasWord(ra.keys, w)) return false;
    }
    for (const std::string& w : pa.stops) {
      if (!HasWord(rb.stopWords, w)) return false;
    }
    if (a > b ? pa.keysLength > pb.keysLength : pa.keysLength >= pb.keysLength) return false;
    return ShortestKeys(a > b ? b + 1 : 0, a) >= pa.keysLength;
  }

  // The shortest keys text among the records in [from, to) that a word can
  // hit (SIZE_MAX for none), from a sparse table: m_shortest[j][i] covers
  // the 2^j records from i.
  std::size_t ShortestKeys(std::size_t from, std::size_t to) const {
    if (from >= to) return SIZE_MAX;
    std::size_t j = 0;
    while ((std::size_t{2} << j) <= to - from) ++j;
    return std::min(m_shortest[j][from], m_shortest[j][to - (std::size_t{1} << j)]);
  }

  void BuildShortest() {
    std::vector<std::size_t> level;
    for (const Profile& p : m_profiles) level.push_back(p.canHit ? p.keysLength : SIZE_MAX);
    m_shortest.push_back(std::move(level));
    for (std::size_t span = 2; span <= m_profiles.size(); span *= 2) {
      const std::vector<std::size_t>& prev = m_shortest.back();
      std::vector<std::size_t> next;
      for (std::size_t i = 0; i + span <= m_profiles.size(); ++i) {
        next.push_back(std::min(prev[i], prev[i + span / 2]));
      }
      m_shortest.push_back(std::move(next));
    }
  }

  KbRecords m_cut;
  std::vector<std::vector<std::size_t>> m_shortest;
  std::vector<Profile> m_profiles;
  std::map<std::string, std::vector<std::size_t>, std::less<>> m_holders;  // key item -> records
  std::vector<LintWarning> m_warnings;
  int m_record = 0;
};

}  // namespace

std::vector<LintWarning> LintKb(const KbSource& source) { return CLinter(source).Run(); }

std::string FormatLintWarning(const std::string& file, const LintWarning& w) {
  std::string out = file + ":";
  if (w.line > 0) out += std::to_string(w.line) + ":";
  out += " ";
  if (w.record > 0) out += "record " + std::to_string(w.record) + ": ";
  return out + w.message;
}
