// CKbScorer: the exact score of one record for a prepared remark, as the
// full scan would give it, from the record's own stop and key items against
// the positions of the remark's words, and its context items against the
// context's words by number. One per choice; counts the records it scored.
// Not thread-safe.
#ifndef BESEDKA_ENGINE_KB_SCORER_H_
#define BESEDKA_ENGINE_KB_SCORER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/kb_hit_set.h"

class CKbContextLists;
class CKbContextWords;
class CKbItemTable;
class CKbRecordFacts;
class CKbRecords;
class CKbRemarkWords;
struct KbRecordRef;

class CKbScorer {
 public:
  // Marks per remark word id, kept between choices for their memory.
  struct Scratch {
    std::vector<std::size_t> stopSeen, keySeen;
  };
  struct Parts {
    const CKbRecords& records;
    CKbRecordFacts& facts;
    CKbContextLists& contexts;
    CKbItemTable& items;
    const CKbRemarkWords& remark;
    const CKbContextWords& context;
  };

  CKbScorer(const Parts& parts, bool filterAbuse, Scratch& scratch);

  // The weight flag of a record that a word with bars may hit: its hits
  // are counted from the record itself.
  static constexpr std::uint32_t kInexact = CKbHitSet::kInexact;

  // The score of record r, which `weight` of the remark's words may hit
  // (kInexact: some word with bars), moving *mark on as its first key hit
  // does; 0 when it cannot be chosen. Counts as a record looked at.
  long long Exact(std::uint32_t r, std::uint32_t weight, long long* mark);
  // The points of record r's context.
  long long Context(const KbRecordRef& record, std::uint32_t r);
  // At most the points of record r's context, of contextItems items (as
  // CKbRecordFacts keeps them): for a few items, the most that many can
  // bring; for more, what its own items can bring, from their list. Does
  // not count as a record looked at.
  long long ContextLimit(std::uint32_t r, std::uint8_t contextItems);
  // At most the points of record r's context, from what its own items can
  // bring, however few: tighter than ContextLimit for a few items, and
  // worth its cost where only the context can lift the record.
  long long OwnContextLimit(std::uint32_t r);
  std::size_t Looked() const { return m_looked; }

 private:
  // The last position of a remark word that is one of the record's stop
  // words (-1: none).
  long long LastStop(const KbRecordRef& record);
  // The remark's key hits in the record after position lastStop; -1 when
  // none of its words is a key at all.
  long long HitsAfter(const KbRecordRef& record, long long lastStop, bool inexact, bool mayStop);

  Parts m_parts;
  bool m_filterAbuse;
  Scratch& m_scratch;
  std::size_t m_looked = 0;
};

#endif  // BESEDKA_ENGINE_KB_SCORER_H_
