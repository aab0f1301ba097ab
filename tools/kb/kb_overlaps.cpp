#include "tools/kb/kb_overlaps.h"

#include <algorithm>
#include <numeric>
#include <span>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/text.h"

namespace {

// An item a remark word can equal: not empty, lower-case, no delimiter.
bool CanMatch(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    if (IsWordDelimiter(static_cast<unsigned char>(c))) return false;
  }
  std::string lower(w);
  LowerWin(lower);
  return lower == w;
}

// The sorted distinct items of a list that a remark word can equal.
std::vector<std::string_view> MatchableSet(std::string_view list) {
  std::vector<std::string_view> out;
  ForEachItem(list, [&](std::string_view w) {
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

struct PairHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& p) const {
    return std::hash<std::uint64_t>()((std::uint64_t{p.first} << 32) | p.second);
  }
};

class CWordClasses {
 public:
  explicit CWordClasses(const std::vector<KbRecordRef>& records) : m_classOf(records.size()) {
    AssignClasses(records);
    CollectWords(records);
    BuildRuns();
  }

  // Pairs a < b of the same class sharing a word, summed over b: for each b
  // the size of the union of its words' runs before it. The run with the most
  // records before b is taken whole; the others add only the records that run
  // lacks, and a run known to lie inside it adds nothing, so records sharing
  // the same words cost one step each.
  std::uint64_t CountPairs(std::uint64_t* steps) {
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
  void AssignClasses(const std::vector<KbRecordRef>& records) {
    std::unordered_map<std::string, std::uint32_t> classes;
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Items hold neither bars nor marker bytes, so this joins them
      // unambiguously.
      std::string key;
      for (std::string_view w : MatchableSet(records[i].stopWords)) (key += '|') += w;
      key += '\x01';
      for (std::string_view w : MatchableSet(records[i].context)) (key += '|') += w;
      m_classOf[i] = classes.emplace(std::move(key), classes.size()).first->second;
    }
  }

  // Every key word a remark can match, in byte order (its id), with the
  // records holding it in file order, in one flat array (m_holderRecords
  // from m_wordFlat[w]). Words are numbered as first met, only the distinct
  // words are sorted, and the (word, record) pairs are then placed by
  // counting, which keeps each word's records in file order.
  void CollectWords(const std::vector<KbRecordRef>& records) {
    std::unordered_map<std::string_view, std::uint32_t> numberOf;
    std::vector<std::string_view> met;  // per number
    std::vector<std::pair<std::uint32_t, std::uint32_t>> held;  // (number, record)
    for (std::uint32_t i = 0; i < records.size(); ++i) {
      ForEachItem(records[i].keys, [&](std::string_view w) {
        if (!CanMatch(w)) return;
        const auto [it, added] = numberOf.emplace(w, static_cast<std::uint32_t>(met.size()));
        if (added) met.push_back(w);
        held.emplace_back(it->second, i);
      });
    }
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
  // one class in it; and for every record its memberships.
  void BuildRuns() {
    m_flat = m_holderRecords;
    std::vector<std::uint32_t> perRecord(m_classOf.size() + 1, 0);
    for (std::uint32_t r : m_flat) ++perRecord[r + 1];
    for (std::uint32_t w = 0; w < m_words.size(); ++w) {
      if (m_wordFlat[w + 1] - m_wordFlat[w] < 2) continue;
      std::sort(m_flat.begin() + m_wordFlat[w], m_flat.begin() + m_wordFlat[w + 1],
                [&](std::uint32_t x, std::uint32_t y) {
                  return std::pair(m_classOf[x], x) < std::pair(m_classOf[y], y);
                });
    }
    std::partial_sum(perRecord.begin(), perRecord.end(), perRecord.begin());
    m_membershipStart = perRecord;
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

Overlaps FindOverlaps(const std::vector<KbRecordRef>& records, std::size_t limit) {
  Overlaps out;
  CWordClasses classes(records);
  out.count = classes.CountPairs(&out.steps);
  out.listed = classes.ListPairs(limit, &out.steps);
  return out;
}
