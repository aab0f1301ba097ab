// The word index's choice: the remark and its context prepared once, then
// two strategies, one after the other. The records are weighed by bounds
// over the words' posting lists (bounded_choice.h), most of them never
// looked at, for as many steps as reading them back would cost; whatever
// is left then gathers its hits in the hit set and reads it back from the
// last record, scoring only records whose bound beats the best: walking
// many lists in step costs more than the records it passes over.
#include <algorithm>

#include "engine/answer_rules.h"
#include "engine/bounded_choice.h"
#include "engine/kb_index.h"
#include "engine/kb_records.h"
#include "engine/prefetch.h"

namespace {

// Words added to the item table for contexts (beyond the key items) that
// are kept before they are dropped and added again as needed.
constexpr std::size_t kLearnedWordsKept = 65536;

// How many records ahead of the one it weighs the read-back asks for the
// texts of the next.
constexpr std::size_t kTextAhead = 4;

// How many records the choice by bounds weighs before it reads the rest
// back from the hit set: each of its steps compares the next records of
// all `words` terms, and reading back costs a few times a step's compare
// per posting, so it may spend up to four times the postings in compares
// for a remark of one word, less as the remark has more (by the square of
// what is left to kBoundWordsEnd), and none from kBoundWordsEnd on. The
// cost thus grows smoothly with the number of words; a remark of common
// words that the bounds cannot thin out is read back, one of rarer words is
// chosen by bounds.
constexpr std::size_t kBoundWordsEnd = 24;
std::size_t BoundSteps(std::size_t words, std::size_t postings) {
  if (words >= kBoundWordsEnd) return 0;
  const std::size_t left = kBoundWordsEnd - words;
  const std::size_t compares = postings * 4 * left * left / (kBoundWordsEnd * kBoundWordsEnd);
  // A remark of few postings is cheap either way.
  return std::max<std::size_t>(compares / std::max<std::size_t>(words, 1), 64);
}

}  // namespace

// The words of a remark that some record can hold, as terms of the choice,
// with the lists worked out for this remark that they point into.
struct KbRemarkTerms {
  std::vector<ChoiceTerm> terms;
  std::vector<std::uint32_t> items;  // per term: its key item, kNoItem for a word with bars
  std::vector<std::vector<std::uint32_t>> barHits, barWide;
  std::vector<std::vector<KeysBreaker>> barBreakers;
  std::size_t postings = 0;  // of all terms together
};

int CKbIndex::Choose(const CKbRecords& records, std::string_view remark,
                     std::span<const std::string> contextRemarks, bool filterAbuse) {
  m_lastLookedAt = 0;
  m_splitTexts.NextCall();
  const std::vector<std::string>& words = m_splitTexts.WordsOf(remark);
  if (words.empty() || m_indexed == 0) return -1;
  m_remark.Prepare(words);
  // The words added for contexts since the build are dropped, with every
  // context list, once they outnumber kLearnedWordsKept and the key items,
  // so a long chat does not grow the table without end.
  if (m_items.LearnedWords() > std::max<std::size_t>(kLearnedWordsKept, m_items.KeyItems())) {
    m_items.ForgetLearned();
    m_contexts.Clear();
  }
  m_context.Prepare(contextRemarks, m_splitTexts, m_items);
  CKbScorer scorer({records, m_facts, m_contexts, m_items, m_remark, m_context}, filterAbuse, m_scorerScratch);
  KbRemarkTerms terms;
  PrepareTerms(records, filterAbuse, terms);
  // By bounds while they thin the records out; what is left read back.
  const std::size_t steps = BoundSteps(terms.terms.size(), terms.postings);
  BoundsResult bound;
  bound.unfinished = m_indexed;
  if (steps != 0) bound = ChooseByBounds(records, scorer, filterAbuse, terms, steps);
  const int chosen = bound.unfinished == 0 ? bound.chosen : ChooseByReadBack(records, scorer, filterAbuse, terms, bound);
  m_lastLookedAt = scorer.Looked();
  return chosen;
}

void CKbIndex::PrepareTerms(const CKbRecords& records, bool filterAbuse, KbRemarkTerms& out) {
  // Every record a word can hit is known from the postings (for words with
  // bars, the records that hold all their parts, worked out now) and the
  // length mark before each record from the breakers.
  const CWordTable& words = m_remark.Table();
  // Room for every word with bars, so that the terms' spans stay valid.
  const std::size_t barWords = m_remark.BarWords().size();
  out.barHits.reserve(barWords);
  out.barBreakers.reserve(barWords);
  out.barWide.reserve(barWords);
  for (std::uint32_t id = 0; id < words.Size(); ++id) {
    const std::string_view word = words.Text(id);
    if (word.find('|') != std::string_view::npos) {
      std::vector<std::uint32_t>& hits = out.barHits.emplace_back();
      std::vector<KeysBreaker>& breakers = out.barBreakers.emplace_back();
      m_postings.BarWordTerm(records, m_items, m_facts, word, filterAbuse, &hits, &breakers);
      if (hits.empty()) continue;
      out.items.push_back(kNoItem);
      out.terms.push_back({hits, breakers, words.Count(id), true, {}});
      out.postings += hits.size();
      continue;
    }
    const std::uint32_t item = m_items.KeyItemId(word);
    if (item == kNoItem) continue;
    // Worked out for every word before any is taken: working them out
    // may move the breakers of the others.
    m_postings.Breakers(records, m_facts, item, word, filterAbuse);
    out.items.push_back(item);
    out.terms.push_back({m_postings.Of(item), {}, words.Count(id), false, {}});
    out.postings += out.terms.back().postings.size();
  }
  for (std::size_t t = 0; t < out.terms.size(); ++t) {
    if (out.items[t] != kNoItem) out.terms[t].breakers = m_postings.KnownBreakers(out.items[t], filterAbuse);
  }
}

BoundsResult CKbIndex::ChooseByBounds(const CKbRecords& records, CKbScorer& scorer, bool filterAbuse,
                                      KbRemarkTerms& terms, std::size_t steps) {
  for (std::size_t t = 0; t < terms.terms.size(); ++t) {
    ChoiceTerm& term = terms.terms[t];
    if (terms.items[t] != kNoItem) {
      term.wide = m_wide.Of(terms.items[t]);
      continue;
    }
    // A word with bars: its wide records among the few it hits.
    std::vector<std::uint32_t>& wide = terms.barWide.emplace_back();
    for (std::uint32_t r : term.postings) {
      if (m_wide.IsWide(r)) wide.push_back(r);
    }
    term.wide = wide;
  }
  const bool anyContext = m_context.Any();
  const long long contextNarrow = anyContext ? m_context.Limit(CKbWideContexts::kNarrowContextItems) : 0;
  return ::ChooseByBounds(
      terms.terms, contextNarrow, steps,
      [&](std::uint32_t r) { return anyContext ? m_context.Limit(m_facts.HotOf(r).contextItems) : 0; },
      [&](std::uint32_t r, long long hits, bool inexact, long long markBefore, long long best) -> long long {
        const CKbRecordFacts::Hot hot = m_facts.HotOf(r);
        if (CKbRecordFacts::KnownToFail(hot, filterAbuse)) return 0;
        // With its own points known, the bound is often enough.
        const auto keysLength = static_cast<long long>(CKbRecordFacts::KeysLength(records, r, hot));
        const long long points = HitPoints(markBefore, keysLength);
        if (points * hits + scorer.ContextLimit(r, hot.contextItems) <= best) return 0;
        return scorer.Exact(r, inexact ? CKbScorer::kInexact : static_cast<std::uint32_t>(hits), &markBefore);
      });
}

int CKbIndex::ChooseByReadBack(const CKbRecords& records, CKbScorer& scorer, bool filterAbuse,
                               const KbRemarkTerms& terms, const BoundsResult& from) {
  // The hit set of the records not yet weighed: every record one of the
  // words may hit, with the number of words that may hit it (a word with
  // bars adds the records that hold all its parts, flagged). A remark
  // whose words' counts add up to more than a weight holds flags every
  // record, and each is scored from its own items, with no bound.
  long long total = 0;
  for (const ChoiceTerm& term : terms.terms) total += term.count;
  const bool bounded = total <= static_cast<long long>(CKbHitSet::kMaxWeight);
  m_hits.Start(m_indexed);
  std::vector<KeysBreaker> marks;  // every word's breakers
  for (const ChoiceTerm& term : terms.terms) {
    const auto end = std::lower_bound(term.postings.begin(), term.postings.end(), from.unfinished);
    const auto count = static_cast<std::uint32_t>(term.count);
    m_hits.AddAll(term.postings.first(static_cast<std::size_t>(end - term.postings.begin())), bounded ? count : 0,
                  !bounded || term.inexact);
    marks.insert(marks.end(), term.breakers.begin(), term.breakers.end());
  }
  // The length mark before each record is known from the breakers of the
  // remark's words: the set is read back from its last record, and a
  // record whose bound cannot beat the best so far is passed over, whole
  // blocks of them at a time by the most any context gives.
  // Ordered by record, each holding the shortest keys length up to it.
  std::sort(marks.begin(), marks.end(), [](const KeysBreaker& a, const KeysBreaker& b) {
    return a.record < b.record || (a.record == b.record && a.keysLength < b.keysLength);
  });
  for (std::size_t j = 1; j < marks.size(); ++j) marks[j].keysLength = std::min(marks[j].keysLength, marks[j - 1].keysLength);
  const bool anyContext = m_context.Any();
  long long bestScore = from.best;
  int chosen = from.chosen;
  std::size_t markAt = marks.size();
  // The fewest hits that can lift a record of the block above the best,
  // kept for the last block's figure and best, as most blocks share them.
  std::uint8_t lastMost = 0;
  long long lastBest = -1;
  std::uint32_t lastLeast = 0;
  auto least = [&](std::size_t block) -> std::uint32_t {
    const std::uint8_t most = anyContext ? m_blockContexts.Most(block) : 0;
    if (most == lastMost && bestScore == lastBest) return lastLeast;
    const long long over = bestScore - m_context.Limit(most);
    lastMost = most;
    lastBest = bestScore;
    lastLeast = !bounded || over < 0 ? 0
                                     : static_cast<std::uint32_t>(
                                           std::min<long long>(over / kMaxHitPoints + 1, CKbHitSet::kMaxWeight + 1));
    return lastLeast;
  };
  // Per batch: the records whose bound beats the best, with the mark
  // before each.
  struct Survivor {
    std::uint32_t record;
    std::uint32_t weight;
    long long markBefore;
    long long bound;
    long long hitBound;
    std::uint8_t contextItems;
  };
  Survivor survivors[CKbHitSet::kBatch];
  // The records lie scattered over the tables: the facts of each asked for
  // as it joins its batch, then the places of those whose bound beats the
  // best, and their texts a few records ahead.
  auto soon = [&](std::uint32_t r) { Prefetch(&m_facts.HotOf(r)); };
  m_hits.ReadBack(least, soon, [&](std::span<const CKbHitSet::Entry> batch) {
    std::size_t held = 0;
    for (const CKbHitSet::Entry& e : batch) {
      const std::uint32_t r = e.record;
      const CKbRecordFacts::Hot hot = m_facts.HotOf(r);
      if (CKbRecordFacts::KnownToFail(hot, filterAbuse)) continue;
      while (markAt != 0 && marks[markAt - 1].record >= r) --markAt;
      const long long markBefore = markAt != 0 ? static_cast<long long>(marks[markAt - 1].keysLength) : -1;
      long long bound = 0;
      long long hitBound = 0;
      if (bounded) {
        const auto keysLength = static_cast<long long>(CKbRecordFacts::KeysLength(records, r, hot));
        const auto hits = static_cast<long long>(e.weight & ~CKbHitSet::kInexact);
        hitBound = HitPoints(markBefore, keysLength) * hits;
        bound = hitBound + (anyContext ? m_context.Limit(hot.contextItems) : 0);
        if (bound <= bestScore) continue;
      }
      Prefetch(records.DescriptorAddress(r));
      survivors[held++] = {r, e.weight, markBefore, bound, hitBound, hot.contextItems};
    }
    for (std::size_t k = 0; k < held; ++k) {
      if (k + kTextAhead < held) Prefetch(records.Keys(survivors[k + kTextAhead].record).data());
      const Survivor& s = survivors[k];
      // The best may have grown since the bound was taken. A long learned
      // context is then bounded by what its own items can bring.
      if (bounded && s.bound <= bestScore) continue;
      if (bounded && s.hitBound + scorer.ContextLimit(s.record, s.contextItems) <= bestScore) continue;
      // Only the context can lift it: a few items are bounded by what they
      // bring, not by the most that many can, which is cheaper than scoring.
      if (bounded && s.hitBound <= bestScore && s.contextItems != 0 &&
          s.contextItems <= CKbWideContexts::kNarrowContextItems &&
          s.hitBound + scorer.OwnContextLimit(s.record) <= bestScore) {
        continue;
      }
      long long markBefore = s.markBefore;
      const long long score = scorer.Exact(s.record, s.weight, &markBefore);
      if (score > bestScore) {
        bestScore = score;
        chosen = static_cast<int>(s.record);
      }
    }
  });
  return chosen;
}
