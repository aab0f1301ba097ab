#include "tools/kb/kb_overlaps.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <span>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/parallel_parts.h"
#include "engine/text.h"
#include "tools/kb/kb_parts.h"
#include "tools/kb/kb_source.h"
#include "tools/kb/kb_words.h"

namespace {

// Bytes a remark word can hold as they stand: lower-case and no delimiter.
struct CMatchableBytes {
  CMatchableBytes() {
    for (int b = 0; b < 256; ++b) {
      std::string one(1, static_cast<char>(b));
      LowerWin(one);
      ok[b] = one[0] == static_cast<char>(b) && !IsWordDelimiter(static_cast<unsigned char>(b));
    }
  }
  bool ok[256];
};

// An item a remark word can equal: not empty, lower-case, no delimiter.
bool CanMatch(std::string_view w) {
  static const CMatchableBytes kBytes;
  if (w.empty()) return false;
  for (char c : w) {
    if (!kBytes.ok[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Whether a list holds an item a remark word can equal.
bool HasMatchable(const CRecordLists& records, std::size_t r, CRecordLists::List list) {
  bool any = false;
  records.ForEachItem(r, list, [&](std::string_view w) { any = any || CanMatch(w); });
  return any;
}

// The sorted distinct items of a list that a remark word can equal.
std::vector<std::string_view> MatchableSet(const CRecordLists& records, std::size_t r,
                                           CRecordLists::List list) {
  std::vector<std::string_view> out;
  records.ForEachItem(r, list, [&](std::string_view w) {
    if (CanMatch(w)) out.push_back(w);
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Records of one word and one class (same stop and context sets), ascending:
// [begin, end) in CWordClasses::m_flat.
struct Run {
  std::uint32_t begin;
  std::uint32_t end;
};

// One key word of one record: the run of its word in the record's class and
// how many records of that run come before the record.
struct Membership {
  std::uint32_t run;  // index in m_runs
  std::uint32_t before;
};

// Passes over the records run in parts of at least this many records.
constexpr std::size_t kRecordsPerPart = 16384;

// The sets of two runs or more taken from each record's runs, counted: a
// set is named by a record holding it and the mask of that record's runs it
// takes. The sets are hashed and dealt by hash into parts, and each part is
// sorted so that equal sets lie together. A record's runs are ascending, so
// equal sets take the same runs in the same order.
class CSubsetCounts {
 public:
  // shared[sharedStart[r] ..] are record r's runs, ascending, at most 31.
  CSubsetCounts(const std::vector<std::uint32_t>& shared,
                const std::vector<std::uint32_t>& sharedStart)
      : m_shared(shared), m_sharedStart(sharedStart) {}

  // The sum over the distinct sets S of (-1)^(|S|+1) C(n_S, 2), n_S the
  // records holding S, modulo 2^64; adds to *steps the sets named.
  std::uint64_t SignedPairs(std::uint64_t* steps) const {
    const std::size_t records = m_sharedStart.size() - 1;
    const unsigned parts = PartsFor(records, kRecordsPerPart);
    // buckets[r * parts + p]: the sets named by records of part r that fall
    // in part p.
    std::vector<std::vector<Named>> buckets(std::size_t{parts} * parts);
    std::vector<std::uint64_t> partSteps(parts, 0), partSums(parts, 0);
    RunParts(parts, [&](unsigned r) {
      const auto [begin, end] = PartRange(records, parts, r);
      for (std::uint32_t b = begin; b < end; ++b) {
        const std::uint32_t k = m_sharedStart[b + 1] - m_sharedStart[b];
        partSteps[r] += k + 1;
        for (std::uint32_t mask = 1; mask < (1u << k); ++mask) {
          if ((mask & (mask - 1)) == 0) continue;  // a single run
          ++partSteps[r];
          const std::uint32_t h = Hash(b, mask);
          const auto p = static_cast<unsigned>((std::uint64_t{h} * parts) >> 32);
          buckets[std::size_t{r} * parts + p].push_back(Named{h, b, mask});
        }
      }
    });
    RunParts(parts, [&](unsigned p) {
      std::vector<Named> sets;
      for (unsigned r = 0; r < parts; ++r) {
        std::vector<Named>& bucket = buckets[std::size_t{r} * parts + p];
        sets.insert(sets.end(), bucket.begin(), bucket.end());
        bucket = {};
      }
      std::sort(sets.begin(), sets.end(), [this](const Named& x, const Named& y) { return Less(x, y); });
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < sets.size();) {
        std::size_t j = i + 1;
        while (j < sets.size() && !Less(sets[i], sets[j])) ++j;
        const std::uint64_t n = j - i, pairs = n * (n - 1) / 2;
        sum += std::popcount(sets[i].mask) % 2 == 1 ? pairs : 0 - pairs;
        i = j;
      }
      partSums[p] = sum;
    });
    std::uint64_t sum = 0;
    for (unsigned k = 0; k < parts; ++k) {
      sum += partSums[k];
      *steps += partSteps[k];
    }
    return sum;
  }

 private:
  struct Named {
    std::uint32_t hash;
    std::uint32_t record;
    std::uint32_t mask;
  };

  const std::uint32_t* Runs(std::uint32_t record) const {
    return m_shared.data() + m_sharedStart[record];
  }

  std::uint32_t Hash(std::uint32_t record, std::uint32_t mask) const {
    const std::uint32_t* runs = Runs(record);
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::uint32_t m = mask; m != 0; m &= m - 1) {
      h = (h ^ runs[std::countr_zero(m)]) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return static_cast<std::uint32_t>(h >> 32);
  }

  // By hash, then size, then the runs in order: equal sets compare equal.
  bool Less(const Named& x, const Named& y) const {
    if (x.hash != y.hash) return x.hash < y.hash;
    const int sx = std::popcount(x.mask), sy = std::popcount(y.mask);
    if (sx != sy) return sx < sy;
    const std::uint32_t* rx = Runs(x.record);
    const std::uint32_t* ry = Runs(y.record);
    for (std::uint32_t a = x.mask, b = y.mask; a != 0; a &= a - 1, b &= b - 1) {
      const std::uint32_t ra = rx[std::countr_zero(a)], rb = ry[std::countr_zero(b)];
      if (ra != rb) return ra < rb;
    }
    return false;
  }

  const std::vector<std::uint32_t>& m_shared;
  const std::vector<std::uint32_t>& m_sharedStart;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const {
    return std::hash<std::uint64_t>()((std::uint64_t{p.first} << 32) | p.second);
  }
};

class CWordClasses {
 public:
  // Limits of counting by subsets: the runs of one record, and the subsets
  // of all records, on average per record and in all besides.
  static constexpr std::uint32_t kMostRuns = 12;
  static constexpr std::uint64_t kSubsetBudget = 16;
  static constexpr std::uint64_t kSubsetBudgetFloor = 1 << 16;

  explicit CWordClasses(const CRecordLists& records) : m_classOf(records.RecordCount()) {
    AssignClasses(records);
    CollectWords(records);
    BuildRuns();
  }

  // Pairs a < b of the same class sharing a word.
  std::uint64_t CountPairs(std::uint64_t* steps) {
    std::uint64_t count = 0;
    if (CountPairsBySubsets(&count, steps)) return count;
    return CountPairsByRuns(steps);
  }

  // The pairs by inclusion and exclusion over runs (one word within one
  // class, so a set of runs lies in one class): the pairs whose records both
  // hold every run of a set S number C(n_S, 2), n_S the records holding all
  // of S, and the pairs sharing at least one run are the sum over non-empty
  // S of (-1)^(|S|+1) C(n_S, 2). For single runs n_S is the run's size; the
  // larger sets are counted over the subsets of each record's runs
  // (CSubsetCounts). Runs of one record are left out: no set holding one
  // has two holders. Each record costs 2^k steps for its k runs, so this is
  // used only while that stays within kSubsetBudget per record on average
  // and kMostRuns for any one record; otherwise it returns false and has
  // counted nothing.
  bool CountPairsBySubsets(std::uint64_t* count, std::uint64_t* steps) {
    const std::uint32_t records = static_cast<std::uint32_t>(m_classOf.size());
    std::vector<std::uint32_t> shared;  // per record, its runs of two records or more
    std::vector<std::uint32_t> sharedStart(records + 1, 0);
    std::uint64_t subsets = 0;
    for (std::uint32_t b = 0; b < records; ++b) {
      for (std::uint32_t k = m_membershipStart[b]; k < m_membershipStart[b + 1]; ++k) {
        const Run& run = m_runs[m_memberships[k].run];
        if (run.end - run.begin >= 2) shared.push_back(m_memberships[k].run);
      }
      sharedStart[b + 1] = static_cast<std::uint32_t>(shared.size());
      const std::uint32_t k = sharedStart[b + 1] - sharedStart[b];
      if (k > kMostRuns) return false;
      subsets += (std::uint64_t{1} << k) - k - 1;
    }
    if (subsets > kSubsetBudget * records + kSubsetBudgetFloor) return false;

    std::uint64_t sum = 0;  // modulo 2^64, which the true count never reaches
    for (const Run& run : m_runs) {
      const std::uint64_t n = run.end - run.begin;
      sum += n * (n - 1) / 2;
    }
    sum += CSubsetCounts(shared, sharedStart).SignedPairs(steps);
    *count = sum;
    return true;
  }

  // Pairs summed over b: for each b the size of the union of its words' runs
  // before it. The run with the most records before b is taken whole; the
  // others add only the records that run lacks, and a run known to lie inside
  // it adds nothing, so records sharing the same words cost one step each.
  std::uint64_t CountPairsByRuns(std::uint64_t* steps) {
    std::uint64_t count = 0;
    std::vector<std::uint32_t> stamp(m_classOf.size(), UINT32_MAX);
    for (std::uint32_t b = 0; b < m_classOf.size(); ++b) {
      const std::span<const Membership> words(m_memberships.data() + m_membershipStart[b],
                                              m_memberships.data() + m_membershipStart[b + 1]);
      if (words.empty()) continue;
      const Membership* largest = &words[0];
      for (const Membership& m : words) {
        if (m.before > largest->before) largest = &m;
      }
      count += largest->before;
      ++*steps;
      const Run& whole = m_runs[largest->run];
      for (const Membership& m : words) {
        ++*steps;
        if (&m == largest || m.before == 0 || Inside(m.run, largest->run, steps)) continue;
        const Run& part = m_runs[m.run];
        for (std::uint32_t k = part.begin; k < part.begin + m.before; ++k) {
          ++*steps;
          const std::uint32_t a = m_flat[k];
          if (stamp[a] == b || Holds(whole, a)) continue;
          stamp[a] = b;
          ++count;
        }
      }
    }
    return count;
  }

  // The first limit pairs, by word, then first record, then second record.
  // Every pair visited is listed now or was listed under an earlier word.
  std::vector<OverlapPair> ListPairs(std::size_t limit, std::uint64_t* steps) const {
    std::vector<OverlapPair> out;
    std::set<std::pair<std::uint32_t, std::uint32_t>> listed;
    // Word ids follow the words' byte order.
    for (std::uint32_t w = 0; w < m_words.size(); ++w) {
      for (std::uint32_t x : Holders(w)) {
        if (out.size() >= limit) return out;
        ++*steps;
        // x's place in its word's records sorted by class, then record.
        const std::uint32_t* first = m_flat.data() + m_wordFlat[w];
        const std::uint32_t* last = m_flat.data() + m_wordFlat[w + 1];
        const std::uint32_t* at = std::lower_bound(first, last, x, [&](std::uint32_t r, std::uint32_t v) {
          return std::pair(m_classOf[r], r) < std::pair(m_classOf[v], v);
        });
        for (const std::uint32_t* y = at + 1; y < last && m_classOf[*y] == m_classOf[x]; ++y) {
          ++*steps;
          if (!listed.insert({x, *y}).second) continue;
          out.push_back(OverlapPair{std::string(m_words[w]), static_cast<int>(x), static_cast<int>(*y)});
          if (out.size() >= limit) return out;
        }
      }
    }
    return out;
  }

 private:
  void AssignClasses(const CRecordLists& records) {
    // The key of each record's class, worked out in parts: the sorted stop
    // items, then the context items. Items hold neither bars nor marker
    // bytes, so this joins them unambiguously. Most records have neither
    // stop nor context items; their key stays empty (no other key is).
    const std::size_t count = records.RecordCount();
    std::vector<std::string> keys(count);
    const unsigned parts = PartsFor(count, kRecordsPerPart);
    RunParts(parts, [&](unsigned k) {
      const auto [begin, end] = PartRange(count, parts, k);
      for (std::uint32_t i = begin; i < end; ++i) {
        if (!HasMatchable(records, i, CRecordLists::kStops) &&
            !HasMatchable(records, i, CRecordLists::kContext)) {
          continue;
        }
        std::string& key = keys[i];
        for (std::string_view w : MatchableSet(records, i, CRecordLists::kStops)) (key += '|') += w;
        key += '\x01';
        for (std::string_view w : MatchableSet(records, i, CRecordLists::kContext)) (key += '|') += w;
      }
    });
    std::unordered_map<std::string_view, std::uint32_t> classes{{"", 0}};
    for (std::size_t i = 0; i < count; ++i) {
      m_classOf[i] = keys[i].empty() ? 0 : classes.emplace(keys[i], classes.size()).first->second;
    }
  }

  // Every key word a remark can match, in byte order (its id), with the
  // records holding it in file order, in one flat array (m_holderRecords
  // from m_wordFlat[w]). Each part of the records numbers its words as first
  // met, the parts' words are then numbered together, only the distinct
  // words are sorted, and the (word, record) pairs are placed by counting,
  // which keeps each word's records in file order.
  void CollectWords(const CRecordLists& records) {
    const std::size_t count = records.RecordCount();
    const unsigned parts = PartsFor(count, kRecordsPerPart);
    std::vector<CWordNumbers> partNumbers(parts);
    // (number, record), the number first the part's own, then the whole's.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> partHeld(parts);
    RunParts(parts, [&](unsigned k) {
      const auto [begin, end] = PartRange(count, parts, k);
      for (std::uint32_t i = begin; i < end; ++i) {
        records.ForEachItem(i, CRecordLists::kKeys, [&](std::string_view w) {
          if (CanMatch(w)) partHeld[k].emplace_back(partNumbers[k].Number(w), i);
        });
      }
    });
    CWordNumbers numbers;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> held;
    for (unsigned k = 0; k < parts; ++k) {
      std::vector<std::uint32_t> whole;  // by the part's number
      for (std::string_view w : partNumbers[k].Words()) whole.push_back(numbers.Number(w));
      for (const auto& [number, record] : partHeld[k]) held.emplace_back(whole[number], record);
      partHeld[k] = {};
    }
    const std::vector<std::string_view>& met = numbers.Words();  // per number
    std::vector<std::uint32_t> byBytes(met.size());
    std::iota(byBytes.begin(), byBytes.end(), 0u);
    std::sort(byBytes.begin(), byBytes.end(),
              [&](std::uint32_t a, std::uint32_t b) { return met[a] < met[b]; });
    std::vector<std::uint32_t> idOf(met.size());
    for (std::uint32_t id = 0; id < byBytes.size(); ++id) {
      idOf[byBytes[id]] = id;
      m_words.push_back(met[byBytes[id]]);
    }
    // Start of each word's records, counting a record once per word: the
    // pairs come in file order, so a word repeated in one record's keys
    // finds that record as the last it counted.
    std::vector<std::uint32_t> start(met.size() + 1, 0);
    std::vector<std::uint32_t> lastRecord(met.size(), UINT32_MAX);
    for (const auto& [number, record] : held) {
      if (lastRecord[number] == record) continue;
      lastRecord[number] = record;
      ++start[idOf[number] + 1];
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    m_wordFlat = start;
    m_holderRecords.resize(start.back());
    std::fill(lastRecord.begin(), lastRecord.end(), UINT32_MAX);
    for (const auto& [number, record] : held) {
      if (lastRecord[number] == record) continue;
      lastRecord[number] = record;
      m_holderRecords[start[idOf[number]]++] = record;
    }
  }

  std::span<const std::uint32_t> Holders(std::uint32_t w) const {
    return {m_holderRecords.data() + m_wordFlat[w], m_holderRecords.data() + m_wordFlat[w + 1]};
  }

  // m_flat: each word's records sorted by class, then record; the runs of
  // one class in it; and for every record its memberships. The records are
  // visited by class, then record, and each is placed under its words, so
  // no word's records need sorting.
  void BuildRuns() {
    const std::size_t records = m_classOf.size();
    std::vector<std::uint32_t> perRecord(records + 1, 0);
    for (std::uint32_t r : m_holderRecords) ++perRecord[r + 1];
    std::partial_sum(perRecord.begin(), perRecord.end(), perRecord.begin());
    m_membershipStart = perRecord;
    std::vector<std::uint32_t> wordsOf(m_holderRecords.size());  // by record, ascending
    for (std::uint32_t w = 0; w < m_words.size(); ++w) {
      for (std::uint32_t r : Holders(w)) wordsOf[perRecord[r]++] = w;
    }
    std::vector<std::uint32_t> classStart;
    for (std::uint32_t c : m_classOf) {
      if (c + 2 > classStart.size()) classStart.resize(c + 2, 0);
      ++classStart[c + 1];
    }
    std::partial_sum(classStart.begin(), classStart.end(), classStart.begin());
    std::vector<std::uint32_t> byClass(records);
    for (std::uint32_t r = 0; r < records; ++r) byClass[classStart[m_classOf[r]]++] = r;
    m_flat.resize(m_holderRecords.size());
    std::vector<std::uint32_t> at(m_wordFlat.begin(), m_wordFlat.end() - 1);
    for (std::uint32_t r : byClass) {
      for (std::uint32_t j = m_membershipStart[r]; j < m_membershipStart[r + 1]; ++j) {
        m_flat[at[wordsOf[j]]++] = r;
      }
    }
    perRecord = m_membershipStart;
    m_memberships.resize(m_flat.size());
    for (std::size_t w = 0; w < m_words.size(); ++w) {
      std::uint32_t k = m_wordFlat[w];
      while (k < m_wordFlat[w + 1]) {
        std::uint32_t end = k;
        while (end < m_wordFlat[w + 1] && m_classOf[m_flat[end]] == m_classOf[m_flat[k]]) ++end;
        const auto run = static_cast<std::uint32_t>(m_runs.size());
        m_runs.push_back(Run{k, end});
        for (std::uint32_t j = k; j < end; ++j) {
          m_memberships[perRecord[m_flat[j]]++] = Membership{run, j - k};
        }
        k = end;
      }
    }
  }

  bool Holds(const Run& run, std::uint32_t record) const {
    return std::binary_search(m_flat.begin() + run.begin, m_flat.begin() + run.end, record);
  }

  // Whether every record of run part is in run whole; remembered per pair.
  bool Inside(std::uint32_t part, std::uint32_t whole, std::uint64_t* steps) {
    const auto [it, added] = m_inside.emplace(std::pair(part, whole), false);
    if (!added) return it->second;
    const Run& p = m_runs[part];
    const Run& w = m_runs[whole];
    bool inside = p.end - p.begin <= w.end - w.begin;
    for (std::uint32_t k = p.begin; inside && k < p.end; ++k) {
      ++*steps;
      inside = Holds(w, m_flat[k]);
    }
    it->second = inside;
    return inside;
  }

  std::vector<std::uint32_t> m_classOf;  // per record
  std::vector<std::string_view> m_words;  // per word id, in byte order
  std::vector<std::uint32_t> m_holderRecords;  // per word id: records, ascending
  std::vector<std::uint32_t> m_flat;  // the same sorted by class, then record
  std::vector<std::uint32_t> m_wordFlat;  // per word id, and one past the last: where its records start
  std::vector<Run> m_runs;
  std::vector<Membership> m_memberships;
  std::vector<std::uint32_t> m_membershipStart;  // per record, and one past the last
  std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, bool, PairHash> m_inside;
};

}  // namespace

CRecordLists CRecordLists::FromPlain(std::string_view plain) {
  CRecordLists out;
  // Sized first, so that a large base's lists are not copied as they grow.
  std::size_t texts = 0, records = 1;  // the loader makes one record of bytes without any
  ForEachPlainSection(plain, [&](unsigned char marker, std::string_view, std::size_t record, bool) {
    records = record + 1;
    texts += marker == kMarkerKeys || marker == kMarkerStop || marker == kMarkerContext;
  });
  out.m_texts.reserve(texts);
  out.m_lists.reserve(texts);
  out.m_start.reserve(records + 1);
  ForEachPlainSection(plain, [&](unsigned char marker, std::string_view text, std::size_t record, bool) {
    if (marker == kMarkerKeys) out.Add(record, kKeys, text);
    if (marker == kMarkerStop) out.Add(record, kStops, text);
    if (marker == kMarkerContext) out.Add(record, kContext, text);
  });
  out.Extend(records);
  return out;
}

CRecordLists CRecordLists::FromRecords(const std::vector<KbRecordRef>& records) {
  CRecordLists out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (const auto& [list, text] : {std::pair{kKeys, records[i].keys},
                                     std::pair{kStops, records[i].stopWords},
                                     std::pair{kContext, records[i].context}}) {
      if (!text.empty()) out.Add(i, list, text.substr(1));
    }
  }
  out.Extend(records.size());
  return out;
}

void CRecordLists::Add(std::size_t record, List list, std::string_view text) {
  Extend(record + 1);
  m_texts.push_back(text);
  m_lists.push_back(list);
  m_start.back() = static_cast<std::uint32_t>(m_texts.size());
}

void CRecordLists::Extend(std::size_t records) {
  while (m_start.size() < records + 1) m_start.push_back(m_start.back());
}

Overlaps FindOverlaps(const CRecordLists& records, std::size_t limit) {
  Overlaps out;
  CWordClasses classes(records);
  out.count = classes.CountPairs(&out.steps);
  out.listed = classes.ListPairs(limit, &out.steps);
  return out;
}
