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
  // Cheapest first: the words a non-essential prefix can take in the
  // order of their worth, the longest lists first among equals.
  std::sort(terms.begin(), terms.end(), [](const ChoiceTerm& a, const ChoiceTerm& b) {
    if (a.count != b.count) return a.count < b.count;
    return a.postings.size() > b.postings.size();
  });
  const std::size_t m = terms.size();
  // worthBelow[k]: the most the terms before k can add together.
  std::vector<long long> worthBelow(m + 1, 0);
  for (std::size_t i = 0; i < m; ++i) worthBelow[i + 1] = worthBelow[i] + kMaxHitPoints * terms[i].count;
  // Per term: postings[at[i] - 1] is its next record going back, and
  // wide[wideAt[i] - 1] its next wide one; breakers before breakerAt[i] lie
  // before the record scored.
  std::vector<std::size_t> at(m), wideAt(m), breakerAt(m);
  for (std::size_t i = 0; i < m; ++i) {
    at[i] = terms[i].postings.size();
    wideAt[i] = terms[i].wide.size();
    breakerAt[i] = terms[i].breakers.size();
  }
  long long best = 0;
  int chosen = -1;
  // Terms [0, essential) are non-essential: a record that only they hold
  // is looked at only when it is wide.
  std::size_t essential = 0;
  auto settleEssential = [&] {
    while (essential < m && worthBelow[essential + 1] + contextNarrow <= best) ++essential;
  };
  for (;;) {
    // The next record back that an essential term holds, or a
    // non-essential one among its wide records.
    bool any = false;
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const bool has = i < essential ? wideAt[i] != 0 : at[i] != 0;
      if (!has) continue;
      const std::uint32_t next = i < essential ? terms[i].wide[wideAt[i] - 1] : terms[i].postings[at[i] - 1];
      if (!any || next > r) {
        r = next;
        any = true;
      }
    }
    if (!any) break;
    for (std::size_t i = 0; i < m; ++i) {
      while (wideAt[i] != 0 && terms[i].wide[wideAt[i] - 1] >= r) --wideAt[i];
    }
    long long hits = 0;
    bool inexact = false;
    for (std::size_t i = essential; i < m; ++i) {
      if (at[i] != 0 && terms[i].postings[at[i] - 1] == r) {
        hits += terms[i].count;
        inexact = inexact || terms[i].inexact;
        --at[i];
      }
    }
    // The non-essential terms, worthiest first, while they can still lift
    // the record above the best.
    long long rest = worthBelow[essential];
    const long long context = contextOf(r);
    bool hopeless = kMaxHitPoints * hits + rest + context <= best;
    for (std::size_t i = essential; i-- > 0 && !hopeless;) {
      const std::span<const std::uint32_t> list = terms[i].postings;
      // Gallops back to the end of the postings at or before r: every
      // posting from hi on lies after r.
      std::size_t hi = at[i], step = 1;
      while (hi >= step && list[hi - step] > r) {
        hi -= step;
        step *= 2;
      }
      const std::size_t lo = hi >= step ? hi - step + 1 : 0;
      hi = static_cast<std::size_t>(std::upper_bound(list.begin() + static_cast<std::ptrdiff_t>(lo),
                                                     list.begin() + static_cast<std::ptrdiff_t>(hi), r) -
                                    list.begin());
      at[i] = hi;
      if (hi != 0 && list[hi - 1] == r) {
        hits += terms[i].count;
        inexact = inexact || terms[i].inexact;
      }
      rest -= kMaxHitPoints * terms[i].count;
      hopeless = kMaxHitPoints * hits + rest + context <= best;
    }
    if (hopeless) continue;
    long long markBefore = -1;
    for (std::size_t i = 0; i < m; ++i) {
      const std::span<const KeysBreaker> breakers = terms[i].breakers;
      while (breakerAt[i] != 0 && breakers[breakerAt[i] - 1].record >= r) --breakerAt[i];
      if (breakerAt[i] != 0) {
        const long long length = breakers[breakerAt[i] - 1].keysLength;
        if (markBefore == -1 || length < markBefore) markBefore = length;
      }
    }
    const long long score = exact(r, hits, inexact, markBefore, best);
    if (score > best) {
      best = score;
      chosen = static_cast<int>(r);
      settleEssential();
    }
  }
  return chosen;
}

#endif  // BESEDKA_ENGINE_BOUNDED_CHOICE_H_
