// CKbIndex: the word index behind the fast answer path. For every word that a
// record's keys hold as an item it lists the records, in file order, so that
// choosing the record for a remark looks only at the records that one of the
// remark's words can hit, instead of scanning the whole table.
//
// Why the choice does not change: a record whose keys hold none of the
// remark's words gains nothing in the main pass, so its score is either its
// context score or 0 after a stop word, and either way it is set to 0 and it
// cannot be chosen; and it never touches the shared length mark, which only a
// matching key sets. Skipping such records therefore leaves every score, the
// mark and the tie-break of the others exactly as the full scan has them.
//
// The length mark before every record is known from each word's breakers
// (see bounded_choice.h), so the records need not be scored in file order:
// a remark of a few distinct words walks its posting lists from the last
// record back and passes over, by upper bounds, the records (and whole
// lists of common words) that cannot beat the best found so far; a longer
// remark gathers its hit set as below and reads it back from the last
// record, scoring only records whose bound beats the best.
//
// With the obscene-language filter on, a record that fails it is passed
// over before it is scored: it never moves the mark and is never chosen,
// so the choice is that of the base without it. The breakers under the
// filter are therefore worked out over the postings of passing records
// only, and kept apart from the others, as the setting may change between
// remarks. A record's filter result never changes: it depends only on the
// variants between its answers' bars, and answers (a text that begins with
// a bar, or an empty one) are only ever rotated from one bar to the next,
// which keeps the same variants in the same cycle.
//
// The records a remark hits are gathered in a set over record numbers with
// the count of the remark's words each one's keys hold. A record is scored
// from its own stop and key items against the positions of the remark's
// words unless that count tells its score. Every hit of one record is worth
// what its first is, so a record costs the same however long the remark.
//
// Keys never change after loading. Context (rewritten by learning) and
// answers (rotated) are read from the records at answer time; what the index
// keeps of the context (its items) is listed again by RecordChanged from
// what learning gave it, or forgotten when it gave nothing, while the
// filter check stays, as the rotation keeps it. The index must be rebuilt whenever the record table is
// replaced. Not thread-safe; used on the engine's thread only.
#ifndef BESEDKA_ENGINE_KB_INDEX_H_
#define BESEDKA_ENGINE_KB_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bounded_choice.h"
#include "engine/kb_context_lists.h"
#include "engine/kb_hit_set.h"
#include "engine/kb_item_table.h"
#include "engine/kb_postings.h"
#include "engine/kb_record_facts.h"
#include "engine/kb_remark.h"
#include "engine/kb_scorer.h"

class CKbRecords;
struct KbRecordRef;
struct KbRemarkTerms;

class CKbIndex {
 public:
  CKbIndex() = default;
  CKbIndex(const CKbIndex&) = delete;
  CKbIndex& operator=(const CKbIndex&) = delete;
  CKbIndex(CKbIndex&&) noexcept = default;
  CKbIndex& operator=(CKbIndex&&) noexcept = default;

  // Indexes the keys of records[0 .. recordCount-1] (records beyond the table
  // count as empty). Replaces whatever was indexed before.
  void Build(const CKbRecords& records, std::uint32_t recordCount);

  // The index of the record the full scan would choose for remark, or -1:
  // the same filter check, context pass over contextRemarks (older first),
  // main pass with the shared length mark and tie to the later record, run
  // over the candidate records in file order. records must be the table the
  // index was built from (keys unchanged).
  int Choose(const CKbRecords& records, std::string_view remark,
             std::span<const std::string> contextRemarks, bool filterAbuse);

  using LearnedPiece = KbLearnedPiece;
  using LearnedContext = KbLearnedContext;

  // Must be called after a chosen record has learned and rotated its
  // answers: updates what the index keeps of its context and answers.
  // CKnowledgeBase does so in the one place where it changes a record.
  // With learned, the context's items are listed at once from the kept
  // bytes and the pieces, whose items are worked out once per piece;
  // without it, they are read from the context when first needed.
  void RecordChanged(std::uint32_t index, const KbRecordRef& record,
                     const LearnedContext* learned = nullptr);

  // Appends to out, ascending and without repeats, every record whose keys
  // can hold one of words as HasWord means it (a superset: the per-record
  // test still decides).
  void Candidates(std::span<const std::string> words, std::vector<std::uint32_t>& out) const;

  // How many records the last Choose scored.
  std::size_t LastLookedAt() const { return m_lastLookedAt; }

 private:
  // The terms of the prepared remark (m_remark): its words some record's
  // keys may hold, with their postings and breakers.
  void PrepareTerms(const CKbRecords& records, bool filterAbuse, KbRemarkTerms& out);
  // The two strategies of the choice for a prepared remark and context
  // (m_remark, m_context): by upper bounds over the words' posting lists,
  // for at most steps records; and the records it left unfinished, by
  // reading back the hit set of all the lists, from where it ended.
  BoundsResult ChooseByBounds(const CKbRecords& records, CKbScorer& scorer, bool filterAbuse,
                              KbRemarkTerms& terms, std::size_t steps);
  int ChooseByReadBack(const CKbRecords& records, CKbScorer& scorer, bool filterAbuse, const KbRemarkTerms& terms,
                       const BoundsResult& from);

  std::uint32_t m_indexed = 0;
  CKbItemTable m_items;
  CKbPostings m_postings;
  CKbRecordFacts m_facts;
  CKbContextLists m_contexts;
  CKbWideContexts m_wide;
  CKbHitSet m_hits;
  CKbBlockContexts m_blockContexts;
  CKbSplitTexts m_splitTexts;
  CKbRemarkWords m_remark;
  CKbContextWords m_context;
  CKbScorer::Scratch m_scorerScratch;
  std::size_t m_lastLookedAt = 0;
};

#endif  // BESEDKA_ENGINE_KB_INDEX_H_
