// The choice of the best record for a remark by upper bounds, without
// visiting every record that holds one of its common words.
//
// A record's score is its context score plus its key hits times the points
// of its first hit, 10 when its keys text is no longer than the length mark
// before it (the shortest keys text of all earlier records with a key hit)
// and 9 otherwise. The mark before a record depends only on the records
// before it that hold one of the remark's words, so it is known from each
// word's "breakers": the postings whose keys text is shorter than that of
// every earlier posting of the same word. The shortest keys text before
// record r is the shortest among, per word, the last breaker before r.
//
// The records are walked from the last one back. The first record found
// with score S is chosen over every earlier record of score S or less (ties
// go to the later record), so an earlier record matters only when it can
// score more than the best so far. A word whose occurrences, with those of
// every word rarer than it and the most any context can give, cannot add up
// to more than that becomes "non-essential": records that hold only such
// words are never looked at, and a record found through the other words
// learns its hits of them by a search in their posting lists.
#ifndef BESEDKA_ENGINE_BOUNDED_CHOICE_H_
#define BESEDKA_ENGINE_BOUNDED_CHOICE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/answer_rules.h"

// A posting whose keys text is shorter than that of every posting before it
// in its list (postings where the word can give no hit left out).
struct KeysBreaker {
  std::uint32_t record;
  std::uint64_t keysLength;
};

// One distinct word of a remark: the records whose keys hold it, ascending,
// its breakers, ascending, and how often the remark says it.
struct ChoiceTerm {
  std::span<const std::uint32_t> postings;
  std::span<const KeysBreaker> breakers;
  long long count = 0;
  // A word with bars: its hits must be counted from the record itself.
  bool inexact = false;
  // The records among postings that may have more context points than
  // the contextNarrow of ChooseByBounds, ascending (a superset is fine).
  std::span<const std::uint32_t> wide;
};

// The walk of ChooseByBounds over its terms from the last record back. Per
// term, its cursors in its postings, wide records and breakers, and its
// head: one more than the next record it offers (its next posting while it
// is essential, its next wide record once it is not), 0 when it has none,
// kept side by side so that finding the next record is one pass over a
// short array.
class CBoundsWalk {
 public:
  // Cheapest first: the words a non-essential prefix can take in the
  // order of their worth, the longest lists first among equals.
  CBoundsWalk(std::vector<ChoiceTerm> terms, long long contextNarrow)
      : m_terms(std::move(terms)), m_contextNarrow(contextNarrow) {
    std::sort(m_terms.begin(), m_terms.end(), [](const ChoiceTerm& a, const ChoiceTerm& b) {
      if (a.count != b.count) return a.count < b.count;
      return a.postings.size() > b.postings.size();
    });
    const std::size_t m = m_terms.size();
    m_worthBelow.assign(m + 1, 0);
    m_at.resize(m);
    m_wideAt.resize(m);
    m_breakerAt.resize(m);
    m_heads.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
      m_worthBelow[i + 1] = m_worthBelow[i] + kMaxHitPoints * m_terms[i].count;
      m_at[i] = m_terms[i].postings.size();
      m_wideAt[i] = m_terms[i].wide.size();
      m_breakerAt[i] = m_terms[i].breakers.size();
      m_heads[i] = PostingHead(i);
    }
  }

  // The next record back that an essential term holds, or a non-essential
  // one among its wide records, into r; false when there is none. The
  // non-essential terms move past it.
  bool Next(std::uint32_t& r) {
    const std::uint32_t* const heads = m_heads.data();
    std::uint32_t found = 0;
    for (std::size_t i = 0, m = m_heads.size(); i < m; ++i) found = heads[i] > found ? heads[i] : found;
    if (found == 0) return false;
    for (std::size_t i = 0; i < m_essential; ++i) {
      if (m_heads[i] != found) continue;
      --m_wideAt[i];
      m_heads[i] = WideHead(i);
    }
    r = found - 1;
    return true;
  }

  // The hits of record r in the essential terms, which move past it; adds
  // to hits and inexact.
  void EssentialHits(std::uint32_t r, long long& hits, bool& inexact) {
    long long found = 0;
    bool anyInexact = false;
    for (std::size_t i = m_essential, m = m_heads.size(); i < m; ++i) {
      if (m_heads[i] != r + 1) continue;
      found += m_terms[i].count;
      anyInexact = anyInexact || m_terms[i].inexact;
      --m_at[i];
      m_heads[i] = PostingHead(i);
    }
    hits += found;
    inexact = inexact || anyInexact;
  }

  // Adds the hits of the non-essential terms, worthiest first, while they
  // can still lift record r (with at most context points of its context)
  // above best; false once it cannot beat best.
  bool Lift(std::uint32_t r, long long context, long long best, long long& hits, bool& inexact) {
    long long rest = m_worthBelow[m_essential];
    long long found = hits;
    bool anyInexact = inexact;
    bool hopeless = kMaxHitPoints * found + rest + context <= best;
    for (std::size_t i = m_essential; i-- > 0 && !hopeless;) {
      if (Holds(i, r)) {
        found += m_terms[i].count;
        anyInexact = anyInexact || m_terms[i].inexact;
      }
      rest -= kMaxHitPoints * m_terms[i].count;
      hopeless = kMaxHitPoints * found + rest + context <= best;
    }
    hits = found;
    inexact = anyInexact;
    return !hopeless;
  }

  // The length mark before record r (-1: none): the shortest keys length
  // among, per term, its last breaker before r. r must not grow between
  // calls.
  long long MarkBefore(std::uint32_t r) {
    long long markBefore = -1;
    for (std::size_t i = 0; i < m_terms.size(); ++i) {
      const std::span<const KeysBreaker> breakers = m_terms[i].breakers;
      std::size_t at = m_breakerAt[i];
      while (at != 0 && breakers[at - 1].record >= r) --at;
      m_breakerAt[i] = at;
      if (at != 0) {
        const auto length = static_cast<long long>(breakers[at - 1].keysLength);
        if (markBefore == -1 || length < markBefore) markBefore = length;
      }
    }
    return markBefore;
  }

  // A new best at record r: the terms whose occurrences, with those of
  // every term before them and the most a narrow context gives, cannot beat
  // it become non-essential and offer from now on their wide records
  // before r.
  void Settle(long long best, std::uint32_t r) {
    while (m_essential < m_terms.size() && m_worthBelow[m_essential + 1] + m_contextNarrow <= best) {
      const std::size_t i = m_essential++;
      while (m_wideAt[i] != 0 && m_terms[i].wide[m_wideAt[i] - 1] >= r) --m_wideAt[i];
      m_heads[i] = WideHead(i);
    }
  }

 private:
  std::uint32_t PostingHead(std::size_t i) const {
    return m_at[i] == 0 ? 0 : m_terms[i].postings[m_at[i] - 1] + 1;
  }
  std::uint32_t WideHead(std::size_t i) const {
    return m_wideAt[i] == 0 ? 0 : m_terms[i].wide[m_wideAt[i] - 1] + 1;
  }

  // Whether non-essential term i holds record r: gallops back to the end of
  // its postings at or before r, every posting from there on lying after r.
  bool Holds(std::size_t i, std::uint32_t r) {
    const std::span<const std::uint32_t> list = m_terms[i].postings;
    std::size_t hi = m_at[i], step = 1;
    while (hi >= step && list[hi - step] > r) {
      hi -= step;
      step *= 2;
    }
    const std::size_t lo = hi >= step ? hi - step + 1 : 0;
    hi = static_cast<std::size_t>(std::upper_bound(list.begin() + static_cast<std::ptrdiff_t>(lo),
                                                   list.begin() + static_cast<std::ptrdiff_t>(hi), r) -
                                  list.begin());
    m_at[i] = hi;
    return hi != 0 && list[hi - 1] == r;
  }

  std::vector<ChoiceTerm> m_terms;
  long long m_contextNarrow;
  // m_worthBelow[k]: the most the terms before k can add together.
  std::vector<long long> m_worthBelow;
  // Per term: postings[m_at[i] - 1] is its next record going back, and
  // wide[m_wideAt[i] - 1] its next wide one (kept up only while it is
  // non-essential); breakers before m_breakerAt[i] lie before the record
  // scored.
  std::vector<std::size_t> m_at, m_wideAt, m_breakerAt;
  std::vector<std::uint32_t> m_heads;
  // Terms [0, m_essential) are non-essential: a record that only they hold
  // is looked at only when it is wide.
  std::size_t m_essential = 0;
};

// Where ChooseByBounds ended: the record chosen so far (-1: none) and its
// score, and unfinished, the records [0, unfinished) not yet weighed (0
// when it finished).
struct BoundsResult {
  int chosen = -1;
  long long best = 0;
  std::uint32_t unfinished = 0;
};

// The record chosen among those the terms' postings hold, or -1.
// contextNarrow: the most context points a record can have that no
//   term's wide list holds.
// contextOf(r): the most context points record r can have.
// exact(r, hits, inexact, markBefore, best): the score of record r holding
//   `hits` of the remark's words (inexact: some of them words with bars),
//   0 when it cannot be chosen, where markBefore is the length mark before
//   it (-1: none); it may return 0 as soon as it proves the score no more
//   than best.
// Every record whose score could decide is given to exact, in descending
// order; the others are never looked at. After steps records it stops, the
// rest unfinished: the caller weighs them another way.
template <typename ContextOf, typename Exact>
BoundsResult ChooseByBounds(std::vector<ChoiceTerm> terms, long long contextNarrow, std::size_t steps,
                            ContextOf&& contextOf, Exact&& exact) {
  CBoundsWalk walk(std::move(terms), contextNarrow);
  BoundsResult result;
  std::uint32_t r = 0;
  while (walk.Next(r)) {
    if (steps-- == 0) {
      result.unfinished = r + 1;
      break;
    }
    long long hits = 0;
    bool inexact = false;
    walk.EssentialHits(r, hits, inexact);
    if (!walk.Lift(r, contextOf(r), result.best, hits, inexact)) continue;
    const long long score = exact(r, hits, inexact, walk.MarkBefore(r), result.best);
    if (score > result.best) {
      result.best = score;
      result.chosen = static_cast<int>(r);
      walk.Settle(result.best, r);
    }
  }
  return result;
}

#endif  // BESEDKA_ENGINE_BOUNDED_CHOICE_H_
