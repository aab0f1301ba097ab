#include "tools/kb/kb_lint.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "engine/parallel_parts.h"
#include "engine/text.h"
#include "tools/kb/kb_file.h"
#include "tools/kb/kb_parts.h"
#include "tools/kb/kb_words.h"

namespace {

constexpr const char* kMacros[] = {"_ABUSE_", "_CLOSE_", "_AUTHOR_", "_TIME_", "_NAME_"};
// Lists longer than this are left out of the never-chosen check, whose cost
// grows with the square of a list's items.
constexpr std::size_t kMaxItemsCompared = 64;
// At most this many rivals are tried for one record in the never-chosen
// check; a record whose rival lies further is not reported (the check only
// ever warns when it is sure), so a base of many look-alike records stays
// linear.
constexpr std::size_t kMaxRivalsTried = 256;
// Profiles are worked out in parts of at least this many records.
constexpr std::size_t kRecordsPerPart = 16384;
constexpr unsigned char kSmallYo = 0xB8;
constexpr unsigned char kSmallYe = 0xE5;

std::string Quote(std::string_view win) { return "«" + EscapeSectionText(win) + "»"; }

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

// Every remark word a list matches: HasWord finds "|w|" in list + "|", so w
// is a run of consecutive items joined by their bars (a remark word may hold
// bars, which are no delimiters). The words are views into list. False when
// the list is too long to expand.
bool MatchableWords(std::string_view list, std::vector<std::string_view>* out) {
  out->clear();
  if (static_cast<std::size_t>(std::count(list.begin(), list.end(), '|')) > kMaxItemsCompared) {
    return false;
  }
  const std::vector<std::string_view> items = ListItems(list);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t begin = static_cast<std::size_t>(items[i].data() - list.data());
    for (std::size_t j = i; j < items.size(); ++j) {
      if (DelimiterIn(items[j]) >= 0 || !IsLowerCase(items[j])) break;
      const std::size_t end = static_cast<std::size_t>(items[j].data() - list.data()) + items[j].size();
      const std::string_view run = list.substr(begin, end - begin);
      if (!run.empty()) out->push_back(run);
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

// The least of a fixed series of values over any range, in a tree of
// minima: logarithmic queries, twice the values' memory.
class CRangeMin {
 public:
  CRangeMin() = default;
  explicit CRangeMin(std::vector<std::size_t> values) : m_size(values.size()), m_tree(2 * m_size) {
    std::copy(values.begin(), values.end(), m_tree.begin() + static_cast<std::ptrdiff_t>(m_size));
    for (std::size_t i = m_size; i-- > 1;) m_tree[i] = std::min(m_tree[2 * i], m_tree[2 * i + 1]);
  }

  // The least value in [from, to), SIZE_MAX for an empty range.
  std::size_t Min(std::size_t from, std::size_t to) const {
    std::size_t least = SIZE_MAX;
    for (from += m_size, to += m_size; from < to; from /= 2, to /= 2) {
      if (from % 2 == 1) least = std::min(least, m_tree[from++]);
      if (to % 2 == 1) least = std::min(least, m_tree[--to]);
    }
    return least;
  }

 private:
  std::size_t m_size = 0;
  std::vector<std::size_t> m_tree;
};

// What the never-chosen check needs to know of one record.
struct Profile {
  bool expanded = false;  // the lists were short enough to expand
  bool canHit = false;    // some remark word matches a key (it may set the length mark)
  bool contextSilent = false;  // no history word can match the loaded context
  bool passesFilter = false;
  std::size_t keysLength = 0;
  std::vector<std::string_view> scoring;  // key words that are no stop words (views into the record)
  std::vector<std::string_view> stops;    // stop words (views into the record)
};

Profile MakeProfile(const KbRecord& r) {
  Profile p;
  std::vector<std::string_view> keys, context;
  p.expanded = MatchableWords(r.keys, &keys) && MatchableWords(r.stopWords, &p.stops) &&
               MatchableWords(r.context, &context);
  p.canHit = !keys.empty() || !p.expanded;
  p.contextSilent = context.empty();
  p.passesFilter = PassesFilter(r);
  p.keysLength = r.keys.size();
  for (std::string_view w : keys) {
    if (!HasWord(r.stopWords, w)) p.scoring.push_back(w);
  }
  return p;
}

// A record the never-chosen check may look at, as rival or as the one
// reported: one a remark word can hit (a key word that can match, or lists
// too long to expand). Every other record can neither set the length mark,
// nor beat another (it holds none of their words), nor be beaten (it scores
// nothing), so nothing of it is kept: a file of many empty records costs no
// memory per record.
struct Keyed {
  std::uint32_t record = 0;
  std::vector<KbSection> sections;  // the record's own, for view
  KbRecordView view;                // its sections point into sections
  Profile profile;                  // views into view.record
};

bool IsKept(const Profile& p) { return p.canHit; }

// One section of the file as the linter walks it: the text is a view, valid
// during the call.
using SectionFn = std::function<void(unsigned char marker, std::string_view text, int line)>;
// Walks every section of a file in order.
using SectionWalk = std::function<void(const SectionFn&)>;

// Cuts the walked sections into records as CutRecords does (a record begins
// at keys after answers; header sections go to the header, which is
// gathered over the whole file), one record at a time: only the record
// being cut is held.
class CRecordCutter {
 public:
  using Emit = std::function<void(std::uint32_t index, KbRecordView& view,
                                  std::vector<KbSection>& sections)>;

  explicit CRecordCutter(Emit emit) : m_emit(std::move(emit)) {}

  void Feed(unsigned char marker, std::string_view text, int line) {
    const char m = static_cast<char>(marker);
    if (m == kHeaderMarker) {
      KbRecord unused;
      AppendSection(m, text, &unused, &m_header);
      if (!m_headerSeen) m_headerLine = line;
      m_headerSeen = true;
    } else {
      if (StartsNewRecord(m_last, m)) EmitRecord();
      m_sections.push_back(KbSection{marker, std::string(text), line});
      std::string unused;
      AppendSection(m, text, &m_view.record, &unused);
    }
    m_last = m;
  }

  // The last record; there is always at least one.
  void Finish() { EmitRecord(); }

  const std::string& Header() const { return m_header; }
  bool HeaderSeen() const { return m_headerSeen; }
  int HeaderLine() const { return m_headerLine; }

 private:
  void EmitRecord() {
    for (const KbSection& s : m_sections) m_view.sections.push_back(&s);
    m_view.firstLine = m_sections.empty() ? 0 : m_sections.front().line;
    m_emit(m_index++, m_view, m_sections);
    m_view = KbRecordView{};
    m_sections = std::vector<KbSection>();
  }

  const Emit m_emit;
  std::uint32_t m_index = 0;
  char m_last = '\0';
  KbRecordView m_view;
  std::vector<KbSection> m_sections;
  std::string m_header;
  bool m_headerSeen = false;
  int m_headerLine = 0;
};

class CLinter {
 public:
  CLinter(SectionWalk walk, const LintSink& sink) : m_walk(std::move(walk)), m_sink(sink) {}

  const LintWork& Work() const { return m_work; }

  std::size_t Run() {
    GatherKept();
    CheckHeader();
    BuildHolders();
    std::size_t next = 0;  // the first kept record at or after the current one
    CRecordCutter cutter([&](std::uint32_t i, KbRecordView& scratch, std::vector<KbSection>&) {
      m_record = static_cast<int>(i) + 1;
      const bool kept = next < m_kept.size() && m_kept[next].record == i;
      const KbRecordView& view = kept ? m_kept[next].view : scratch;
      const Profile profile = kept ? Profile() : MakeProfile(view.record);
      const Profile& p = kept ? m_kept[next].profile : profile;
      for (const KbSection* s : view.sections) CheckSection(*s, view.record);
      CheckKeys(view, p);
      CheckAnswers(view);
      if (kept) CheckNeverChosen(next++);
    });
    m_walk([&](unsigned char marker, std::string_view text, int line) { cutter.Feed(marker, text, line); });
    cutter.Finish();
    return m_found;
  }

 private:
  void Warn(int line, std::string message) {
    ++m_found;
    m_sink(LintWarning{line, m_record, std::move(message)});
  }

  // The first walk: the header, and the kept records with their sections.
  void GatherKept() {
    CRecordCutter cutter([&](std::uint32_t i, KbRecordView& view, std::vector<KbSection>& sections) {
      if (!IsKept(MakeProfile(view.record))) return;
      // The sections' buffer moves with the vector, so the view's pointers
      // stay good.
      m_kept.push_back(Keyed{i, std::move(sections), std::move(view), Profile()});
    });
    m_walk([&](unsigned char marker, std::string_view text, int line) { cutter.Feed(marker, text, line); });
    cutter.Finish();
    m_header = cutter.Header();
    m_headerSeen = cutter.HeaderSeen();
    m_headerLine = cutter.HeaderLine();
    // Profiles hold views into the records, so they are made once the
    // records have their places; in parts, each on a thread of its own.
    const unsigned parts = PartsFor(m_kept.size(), kRecordsPerPart);
    RunParts(parts, [&](unsigned k) {
      const auto [begin, end] = PartRange(m_kept.size(), parts, k);
      for (std::size_t i = begin; i < end; ++i) m_kept[i].profile = MakeProfile(m_kept[i].view.record);
    });
  }

  void CheckHeader() {
    const std::string name = SplitHeaderTexts(m_header)[0];
    if (!name.empty()) return;
    const int line = m_headerSeen ? m_headerLine : 0;
    m_record = 0;
    Warn(line, !m_headerSeen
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
      if (!IsKeyItem(record, ye)) {
        Warn(s.line, kind + " " + Quote(item) + " holds «ё», but people mostly type «е»: add " +
                         Quote(ye));
      }
    }
  }

  // Whether word (no bars) is one of the record's key items, as HasWord
  // tells; the items are gathered once per record, so a record with many
  // keys costs one pass, not one per word.
  bool IsKeyItem(const KbRecord& record, std::string_view word) {
    if (m_keyItemsOf != &record) {
      m_keyItems.clear();
      for (std::string_view k : ListItems(record.keys)) m_keyItems.insert(k);
      m_keyItemsOf = &record;
    }
    return m_keyItems.count(word) > 0;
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

  void CheckKeys(const KbRecordView& view, const Profile& p) {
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
  // every remark b scores on and wins the comparison (see AlwaysBeats); the
  // first such record in file order is named. Such an a holds every item of
  // b's words, so only the records holding b's rarest item are looked at,
  // and of those only the ones whose keys length and place let them win.
  // Records are named here by their places in m_kept, which keeps file
  // order.
  void CheckNeverChosen(std::size_t b) {
    const Profile& pb = m_kept[b].profile;
    if (!pb.expanded || pb.scoring.empty() || !pb.contextSilent) return;
    const Holders& h = RarestHolders(pb);
    std::size_t tried = 0;
    auto report = [&](std::size_t a) {
      if (tried++ >= kMaxRivalsTried) return true;
      if (a == b || !AlwaysBeats(a, b)) return false;
      Warn(m_kept[b].view.firstLine,
           "record is never chosen: record " + std::to_string(m_kept[a].record + 1) + " (line " +
               std::to_string(m_kept[a].view.firstLine) + ") always wins on the same keys");
      return true;
    };
    // An earlier a needs keys shorter than b's and none shorter before it:
    // a leader. Along the leaders the keys never grow, so those with keys
    // shorter than b's are the last ones before b.
    const auto from = std::partition_point(h.leaders.begin(), h.leaders.end(), [&](std::uint32_t a) {
      return m_kept[a].profile.keysLength >= pb.keysLength;
    });
    for (auto it = from; it != h.leaders.end() && *it < b; ++it) {
      if (report(*it)) return;
    }
    // A later a needs keys no longer than b's and none shorter between them;
    // once the records between are shorter than every holder, none can.
    // Only kept records can hit a word, so only they count between.
    for (auto it = std::upper_bound(h.records.begin(), h.records.end(), b); it != h.records.end(); ++it) {
      ++m_work.holdersVisited;
      const std::size_t between = m_keysRange.Min(b + 1, *it);
      if (between < h.shortest) return;
      if (m_kept[*it].profile.keysLength <= pb.keysLength &&
          between >= m_kept[*it].profile.keysLength && report(*it)) {
        return;
      }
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
  // The keys lengths and places are those CheckNeverChosen walks; this
  // tests the rest.
  bool AlwaysBeats(std::size_t a, std::size_t b) {
    const Profile& pa = m_kept[a].profile;
    const Profile& pb = m_kept[b].profile;
    ++m_work.rivalsTried;
    if (!pa.expanded || (!pa.passesFilter && pb.passesFilter)) return false;
    const KbRecord& ra = m_kept[a].view.record;
    const KbRecord& rb = m_kept[b].view.record;
    for (std::string_view w : pb.scoring) {
      if (!HasWord(ra.keys, w)) return false;
    }
    for (std::string_view w : pa.stops) {
      if (!HasWord(rb.stopWords, w)) return false;
    }
    return true;
  }

  // Records holding one key item, in file order: all of them, the leaders
  // among them (keys no longer than those of every record a word can hit
  // before them), and the shortest keys among them.
  struct Holders {
    std::vector<std::uint32_t> records;
    std::vector<std::uint32_t> leaders;
    std::size_t shortest = SIZE_MAX;
  };
  // The holders of every key item of the records the never-chosen check
  // looks at (a record with lists too long to expand can neither be
  // reported nor beat another).
  void BuildHolders() {
    std::vector<std::size_t> canHitLengths;
    std::size_t shortest = SIZE_MAX;
    for (std::uint32_t i = 0; i < m_kept.size(); ++i) {
      const Profile& p = m_kept[i].profile;
      canHitLengths.push_back(p.canHit ? p.keysLength : SIZE_MAX);
      const bool leader = p.canHit && p.keysLength <= shortest;
      if (p.canHit) shortest = std::min(shortest, p.keysLength);
      if (!p.expanded) continue;
      ForEachItem(m_kept[i].view.record.keys, [&](std::string_view item) {
        const std::uint32_t id = m_holderIds.Number(item);
        if (id == m_holders.size()) m_holders.emplace_back();
        Holders& h = m_holders[id];
        if (!h.records.empty() && h.records.back() == i) return;
        h.records.push_back(i);
        if (leader) h.leaders.push_back(i);
        h.shortest = std::min(h.shortest, p.keysLength);
      });
    }
    m_keysRange = CRangeMin(std::move(canHitLengths));
  }

  // The holders of the item of b's words that the fewest records hold.
  const Holders& RarestHolders(const Profile& pb) const {
    const Holders* rarest = nullptr;
    for (std::string_view word : pb.scoring) {
      // Every item of a scoring word is a key item of the record, so it has
      // its holders.
      for (std::size_t start = 0;;) {
        const std::size_t bar = word.find('|', start);
        const Holders& h = m_holders[m_holderIds.Find(word.substr(start, bar - start))];
        if (rarest == nullptr || h.records.size() < rarest->records.size()) rarest = &h;
        if (bar == std::string_view::npos) break;
        start = bar + 1;
      }
    }
    return *rarest;
  }

  const SectionWalk m_walk;
  const LintSink& m_sink;
  std::string m_header;
  bool m_headerSeen = false;
  int m_headerLine = 0;
  std::vector<Keyed> m_kept;  // in file order
  CWordNumbers m_holderIds;   // key items, numbered as m_holders
  std::vector<Holders> m_holders;
  CRangeMin m_keysRange;  // keys length of each kept record a word can hit, SIZE_MAX for others
  LintWork m_work;
  const KbRecord* m_keyItemsOf = nullptr;  // whose items m_keyItems holds
  std::unordered_set<std::string_view> m_keyItems;
  std::size_t m_found = 0;
  int m_record = 0;
};

}  // namespace

namespace {

std::size_t RunLinter(SectionWalk walk, const LintSink& sink, LintWork* work) {
  CLinter linter(std::move(walk), sink);
  const std::size_t found = linter.Run();
  if (work != nullptr) *work = linter.Work();
  return found;
}

}  // namespace

std::size_t LintKbTo(const KbSource& source, const LintSink& sink, LintWork* work) {
  return RunLinter(
      [&source](const SectionFn& fn) {
        for (const KbSection& s : source.sections) fn(s.marker, s.text, s.line);
      },
      sink, work);
}

std::size_t LintPlainTo(std::string_view plain, const LintSink& sink, LintWork* work) {
  return RunLinter(
      [plain](const SectionFn& fn) {
        // The lines of DecompileKb(plain), counted as DecompiledSections
        // counts them: a prefix line, then for each record a "# N" line
        // (after a blank line unless at the top), then a line a section.
        const char* const end = plain.data() + plain.size();
        int line = NextSectionMarker(plain.data(), end) == plain.data() ? 0 : 1;
        ForEachPlainSection(plain, [&](unsigned char marker, std::string_view text, std::size_t,
                                       bool opens) {
          if (opens) line += line == 0 ? 1 : 2;
          fn(marker, text, ++line);
        });
      },
      sink, work);
}

std::vector<LintWarning> LintKb(const KbSource& source, LintWork* work) {
  std::vector<LintWarning> warnings;
  LintKbTo(source, [&](const LintWarning& w) { warnings.push_back(w); }, work);
  return warnings;
}

std::string LintKind(std::string_view message) {
  std::string kind;
  for (std::size_t i = 0; i < message.size();) {
    if (message.compare(i, 2, "«") == 0) {
      const std::size_t close = message.find("»", i + 2);
      if (close != std::string_view::npos) {
        kind += "«»";
        i = close + 2;
        continue;
      }
    }
    const bool digit = message[i] >= '0' && message[i] <= '9';
    if (digit && (kind.empty() || kind.back() != '#')) kind += '#';
    if (!digit) kind += message[i];
    ++i;
  }
  return kind;
}

std::string WithThousands(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

CLintPrinter::CLintPrinter(std::ostream& out, std::string file) : m_out(out), m_file(std::move(file)) {}

void CLintPrinter::Print(const LintWarning& w) {
  Kind& kind = m_kinds[LintKind(w.message)];
  if (kind.count++ == 0) kind.first = w.message;
  if (kind.count <= kMaxFindingsOfAKind) m_out << FormatLintWarning(m_file, w) << '\n';
}

void CLintPrinter::Finish() {
  for (const auto& [key, kind] : m_kinds) {
    if (kind.count <= kMaxFindingsOfAKind) continue;
    m_out << m_file << ": … and " << WithThousands(kind.count - kMaxFindingsOfAKind)
          << " more of this kind: " << kind.first << '\n';
  }
  m_out.flush();
}

std::string FormatLintWarning(const std::string& file, const LintWarning& w) {
  std::string out = file + ":";
  if (w.line > 0) out += std::to_string(w.line) + ":";
  out += " ";
  if (w.record > 0) out += "record " + std::to_string(w.record) + ": ";
  return out + w.message;
}
