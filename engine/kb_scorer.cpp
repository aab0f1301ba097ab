#include "engine/kb_scorer.h"

#include <algorithm>

#include "engine/answer_rules.h"
#include "engine/kb_context_lists.h"
#include "engine/kb_item_table.h"
#include "engine/kb_record_facts.h"
#include "engine/kb_records.h"
#include "engine/kb_remark.h"
#include "engine/text.h"

namespace {

// Up to this many distinct context words, the bits of a record's context
// are tested for each before its items are read.
constexpr std::size_t kFewContextWords = 16;
// Up to this many distinct words a remark's stop words are ruled out by
// their bits, word by word; a longer remark reads the stop list.
constexpr std::size_t kFewRemarkWords = 16;

}  // namespace

CKbScorer::CKbScorer(const Parts& parts, bool filterAbuse, Scratch& scratch)
    : m_parts(parts), m_filterAbuse(filterAbuse), m_scratch(scratch) {
  const std::uint32_t distinct = parts.remark.Distinct();
  m_scratch.stopSeen.assign(distinct, 0);
  m_scratch.keySeen.assign(distinct, 0);
}

long long CKbScorer::LastStop(const KbRecordRef& record) {
  const CKbRemarkWords& remark = m_parts.remark;
  long long lastStop = -1;
  auto stopsAt = [&](std::uint32_t id) {
    if (HasWord(record.stopWords, remark.Table().Text(id))) {
      lastStop = std::max<long long>(lastStop, remark.LastPosition(id));
    }
  };
  ForEachItem(record.stopWords, [&](std::string_view item) {
    const std::uint64_t hash = HashItem(item);
    const std::uint32_t id = remark.Table().Find(item, hash);
    if (id != CWordTable::kNone) {
      m_scratch.stopSeen[id] = m_looked;
      lastStop = std::max<long long>(lastStop, remark.LastPosition(id));
    }
    // A word with bars only where the list holds its part.
    remark.ForBarWordsWithPart(item, hash, [&](std::uint32_t bar) {
      if (m_scratch.stopSeen[bar] == m_looked) return;
      m_scratch.stopSeen[bar] = m_looked;
      stopsAt(bar);
    });
  });
  for (std::uint32_t id : remark.BarsOnlyWords()) stopsAt(id);
  return lastStop;
}

long long CKbScorer::HitsAfter(const KbRecordRef& record, long long lastStop, bool inexact, bool mayStop) {
  const CKbRemarkWords& remark = m_parts.remark;
  bool anyHit = false;
  long long hits = 0;
  // Each word with bars tested once, and only where the keys hold its part.
  auto barHit = [&](std::uint32_t id) {
    const std::string_view word = remark.Table().Text(id);
    if (mayStop && HasWord(record.stopWords, word)) return;
    if (!HasWord(record.keys, word)) return;
    anyHit = true;
    hits += remark.CountAfter(id, lastStop);
  };
  ForEachItem(record.keys, [&](std::string_view item) {
    const std::uint64_t hash = HashItem(item);
    if (inexact) {
      remark.ForBarWordsWithPart(item, hash, [&](std::uint32_t bar) {
        if (m_scratch.keySeen[bar] == m_looked) return;
        m_scratch.keySeen[bar] = m_looked;
        barHit(bar);
      });
    }
    const std::uint32_t id = remark.Table().Find(item, hash);
    if (id == CWordTable::kNone || m_scratch.stopSeen[id] == m_looked || m_scratch.keySeen[id] == m_looked) return;
    m_scratch.keySeen[id] = m_looked;
    anyHit = true;
    hits += remark.CountAfter(id, lastStop);
  });
  if (inexact) {
    for (std::uint32_t id : remark.BarsOnlyWords()) barHit(id);
  }
  return anyHit ? hits : -1;
}

long long CKbScorer::Exact(std::uint32_t r, std::uint32_t weight, long long* mark) {
  ++m_looked;
  const KbRecordRef record = m_parts.records[r];
  CKbRecordFacts& facts = m_parts.facts;
  if (m_filterAbuse && facts.HotOf(r).filter != CKbRecordFacts::kFilterPasses && !facts.PassesFilter(record, r)) {
    return 0;
  }
  const CKbRemarkWords& remark = m_parts.remark;
  const std::uint32_t distinct = remark.Distinct();
  const std::uint32_t stopBits = facts.StopBits(r);
  const long long keysLength = static_cast<long long>(facts.KeysLength(m_parts.records, r));
  long long hitsAfterStop = weight;
  long long lastStop = -1;
  // Stop words matter only when one of the remark's words may be one:
  // for a short remark the bits tell without reading the stop list.
  bool mayStop = stopBits != 0;
  if (mayStop && distinct <= kFewRemarkWords) {
    mayStop = false;
    for (std::uint32_t id = 0; id < distinct && !mayStop; ++id) {
      mayStop = (remark.Bits(id) & stopBits) == remark.Bits(id);
    }
  }
  const bool inexact = (weight & kInexact) != 0;
  if (inexact || mayStop) {
    // The general case: the last stop word of the remark, then the key
    // hits, from the record's own items and the words with bars.
    if (mayStop) lastStop = LastStop(record);
    hitsAfterStop = HitsAfter(record, lastStop, inexact, mayStop);
    // No key hit: the record's score ends at its context score or at 0
    // after a stop word, and either way it is not chosen.
    if (hitsAfterStop < 0) return 0;
  }
  const long long fromContext = Context(record, r);
  // Every hit of one record is worth what its first is.
  const long long points = KeyHitPoints(mark, keysLength);
  const long long total = (lastStop >= 0 ? 0 : fromContext) + points * hitsAfterStop;
  // Context alone never chooses a record.
  return total == fromContext ? 0 : total;
}

long long CKbScorer::Context(const KbRecordRef& record, std::uint32_t r) {
  const CKbContextWords& context = m_parts.context;
  const std::uint64_t bits = m_parts.facts.ContextBits(r);
  // A context without items holds no word.
  if (!context.Any() || bits == 0) return 0;
  long long score = 0;
  for (std::uint32_t id : context.BarsOnlyWords()) {
    score += HasWord(record.context, context.BarText(id)) ? context.BarCount(id) : 0;
  }
  const bool barParts = context.AnyBarWordWithPart();
  if (context.Distinct() == 0 && !barParts) return score;
  // For a few words the bits can rule every one out.
  if (context.Distinct() <= kFewContextWords && !barParts) {
    bool possible = false;
    for (std::uint32_t id = 0; id < context.Distinct() && !possible; ++id) {
      possible = (context.Bits(id) & bits) == context.Bits(id);
    }
    if (!possible) return score;
  }
  // The record's distinct context items against the words, by number: a
  // word without bars is in the context exactly when it is an item, and a
  // word with bars only where its part is one (each under one part, so
  // each tested once).
  for (std::uint32_t item : m_parts.contexts.Items(record, r, m_parts.items, m_parts.facts.Count())) {
    if (!context.MayHold(item)) continue;
    score += context.CountOfItem(item);
    if (!barParts) continue;
    context.ForBarWordsWithPart(item, [&](std::uint32_t id) {
      score += HasWord(record.context, context.BarText(id)) ? context.BarCount(id) : 0;
    });
  }
  return score;
}

long long CKbScorer::ContextLimit(std::uint32_t r, std::uint8_t contextItems) {
  const CKbContextWords& context = m_parts.context;
  if (!context.Any()) return 0;
  if (contextItems <= CKbWideContexts::kNarrowContextItems) return context.Limit(contextItems);
  return OwnContextLimit(r);
}

long long CKbScorer::OwnContextLimit(std::uint32_t r) {
  const CKbContextWords& context = m_parts.context;
  if (!context.Any()) return 0;
  // A learned context has dozens of items, and a context's words are few
  // of them: only its own items can bring points.
  std::span<const std::uint32_t> items;
  if (!m_parts.contexts.Known(r, &items)) {
    items = m_parts.contexts.Items(m_parts.records[r], r, m_parts.items, m_parts.facts.Count());
  }
  return context.LimitOfItems(items);
}
