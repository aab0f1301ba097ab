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

// The walk of ChooseByBounds over its terms from the last record back: the
// cursors of every term in its postings, wide records and breakers, and
// which terms are non-essential. Every step is one short function.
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
    m_cursors.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
      m_worthBelow[i + 1] = m_worthBelow[i] + kMaxHitPoints * m_terms[i].count;
      m_cursors[i] = {m_terms[i].postings.size(), m_terms[i].wide.size(), m_terms[i].breakers.size()};
    }
  }

  // The next record back that an essential term holds, or a non-essential
  // one among its wide records, into *r; false when there is none. Moves
  // every wide cursor past it.
  bool Next(std::uint32_t* r) {
    bool any = false;
    for (std::size_t i = 0; i < m_terms.size(); ++i) {
      const Cursor& c = m_cursors[i];
      const bool has = i < m_essential ? c.wide != 0 : c.posting != 0;
      if (!has) continue;
      const std::uint32_t next = i < m_essential ? m_terms[i].wide[c.wide - 1] : m_terms[i].postings[c.posting - 1];
      if (!any || next > *r) {
        *r = next;
        any = true;
      }
    }
    if (!any) return false;
    for (std::size_t i = 0; i < m_terms.size(); ++i) {
      while (m_cursors[i].wide != 0 && m_terms[i].wide[m_cursors[i].wide - 1] >= *r) --m_cursors[i].wide;
    }
    return true;
  }

  // The hits of record r in the essential terms, moving past it.
  void EssentialHits(std::uint32_t r, long long* hits, bool* inexact) {
    for (std::size_t i = m_essential; i < m_terms.size(); ++i) {
      Cursor& c = m_cursors[i];
      if (c.posting != 0 && m_terms[i].postings[c.posting - 1] == r) {
        *hits += m_terms[i].count;
        *inexact = *inexact || m_terms[i].inexact;
        --c.posting;
      }
    }
  }

  // Adds the hits of the non-essential terms, worthiest first, while they
  // can still lift record r (with at most context points of its context)
  // above best; false once it cannot beat best.
  bool Lift(std::uint32_t r, long long context, long long best, long long* hits, bool* inexact) {
    long long rest = m_worthBelow[m_essential];
    bool hopeless = kMaxHitPoints * *hits + rest + context <= best;
    for (std::size_t i = m_essential; i-- > 0 && !hopeless;) {
      if (Holds(i, r)) {
        *hits += m_terms[i].count;
        *inexact = *inexact || m_terms[i].inexact;
      }
      rest -= kMaxHitPoints * m_terms[i].count;
      hopeless = kMaxHitPoints * *hits + rest + context <= best;
    }
    return !hopeless;
  }

  // The length mark before record r (-1: none): the shortest keys length
  // among, per term, its last breaker before r. r must not grow between
  // calls.
  long long MarkBefore(std::uint32_t r) {
    long long markBefore = -1;
    for (std::size_t i = 0; i < m_terms.size(); ++i) {
      const std::span<const KeysBreaker> breakers = m_terms[i].breakers;
      std::size_t& at = m_cursors[i].breaker;
      while (at != 0 && breakers[at - 1].record >= r) --at;
      if (at != 0) {
        const auto length = static_cast<long long>(breakers[at - 1].keysLength);
        if (markBefore == -1 || length < markBefore) markBefore = length;
      }
    }
    return markBefore;
  }

  // A new best: the terms whose occurrences, with those of every term
  // before them and the most a narrow context gives, cannot beat it become
  // non-essential.
  void Settle(long long best) {
    while (m_essential < m_terms.size() && m_worthBelow[m_essential + 1] + m_contextNarrow <= best) ++m_essential;
  }

 private:
  // Per term: postings[posting - 1] is its next record going back, and
  // wide[wide - 1] its next wide one; breakers before breaker lie before the
  // record scored.
  struct Cursor {
    std::size_t posting, wide, breaker;
  };

  // Whether non-essential term i holds record r: gallops back to the end of
  // its postings at or before r, every posting from there on lying after r.
  bool Holds(std::size_t i, std::uint32_t r) {
    const std::span<const std::uint32_t> list = m_terms[i].postings;
    std::size_t hi = m_cursors[i].posting, step = 1;
    while (hi >= step && list[hi - step] > r) {
      hi -= step;
      step *= 2;
    }
    const std::size_t lo = hi >= step ? hi - step + 1 : 0;
    hi = static_cast<std::size_t>(std::upper_bound(list.begin() + static_cast<std::ptrdiff_t>(lo),
                                                   list.begin() + static_cast<std::ptrdiff_t>(hi), r) -
                                  list.begin());
    m_cursors[i].posting = hi;
    return hi != 0 && list[hi - 1] == r;
  }

  std::vector<ChoiceTerm> m_terms;
  long long m_contextNarrow;
  // m_worthBelow[k]: the most the terms before k can add together.
  std::vector<long long> m_worthBelow;
  std::vector<Cursor> m_cursors;
  // Terms [0, m_essential) are non-essential: a record that only they hold
  // is looked at only when it is wide.
  std::size_t m_essential = 0;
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
// order; the others are never looked at.
template <typename ContextOf, typename Exact>
int ChooseByBounds(std::vector<ChoiceTerm> terms, long long contextNarrow, ContextOf&& contextOf, Exact&& exact) {
  CBoundsWalk walk(std::move(terms), contextNarrow);
  long long best = 0;
  int chosen = -1;
  std::uint32_t r = 0;
  while (walk.Next(&r)) {
    long long hits = 0;
    bool inexact = false;
    walk.EssentialHits(r, &hits, &inexact);
    if (!walk.Lift(r, contextOf(r), best, &hits, &inexact)) continue;
    const long long score = exact(r, hits, inexact, walk.MarkBefore(r), best);
    if (score > best) {
      best = score;
      chosen = static_cast<int>(r);
      walk.Settle(best);
    }
  }
  return chosen;
}

#endif  // BESEDKA_ENGINE_BOUNDED_CHOICE_H_
