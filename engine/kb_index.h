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
// Only keys are indexed. Keys never change after loading; context (rewritten
// by learning) and answers (rotated) are read from the records at answer time.
// The index must be rebuilt whenever the record table is replaced. Not
// thread-safe; used on the engine's thread only.
#ifndef BESEDKA_ENGINE_KB_INDEX_H_
#define BESEDKA_ENGINE_KB_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct KbRecord;

class CKbIndex {
 public:
  CKbIndex() = default;
  CKbIndex(const CKbIndex&) = delete;
  CKbIndex& operator=(const CKbIndex&) = delete;

  // Indexes the keys of records[0 .. recordCount-1] (records beyond the table
  // count as empty). Replaces whatever was indexed before.
  void Build(const std::vector<KbRecord>& records, std::uint32_t recordCount);

  // The index of the record the full scan would choose for remark, or -1:
  // the same filter check, context pass over contextRemarks (older first),
  // main pass with the shared length mark and tie to the later record, run
  // over the candidate records in file order. records must be the table the
  // index was built from (keys unchanged).
  int Choose(const std::vector<KbRecord>& records, std::string_view remark,
             std::span<const std::string> contextRemarks, bool filterAbuse);

  // Must be called when a record's answers have changed (they are rotated
  // when the record is chosen): forgets the cached filter check for it.
  void AnswersChanged(std::uint32_t record);

  // Appends to out, ascending and without repeats, every record whose keys
  // can hold one of words as HasWord means it (a superset: the per-record
  // test still decides).
  void Candidates(std::span<const std::string> words, std::vector<std::uint32_t>& out) const;

  // Bytes of memory the index holds (tables, postings, the filter cache).
  std::size_t MemoryBytes() const;

 private:
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
  };
  // A record one of the remark's words may hit, with one bit per distinct
  // word whose list holds it.
  struct Candidate {
    std::uint32_t record;
    std::uint64_t hits;
  };
  struct Span {
    std::uint32_t first;
    std::uint32_t count;
  };

  // Postings of one item, or an empty span when no record holds it.
  std::span<const std::uint32_t> Postings(std::string_view item) const;
  // The shortest list of records that must hold every item of word.
  std::span<const std::uint32_t> WordPostings(std::string_view word) const;
  // The records the lists of distinct words hold, in file order.
  void Merge(std::span<const std::string_view> distinct, std::vector<Candidate>& out) const;
  bool PassesFilter(const KbRecord& record, std::uint32_t index);

  std::uint32_t m_indexed = 0;
  std::unordered_map<std::string, Span, ViewHash, std::equal_to<>> m_items;
  std::vector<std::uint32_t> m_postings;
  // Records with an empty item in their keys: the only ones a word made of
  // bars alone can hit.
  std::vector<std::uint32_t> m_emptyItem;
  // Filter check per record: 0 not yet known, 1 passes, 2 skipped.
  std::vector<std::uint8_t> m_filterPass;

  // Scratch space reused between calls.
  std::vector<Candidate> m_candidates;
};

#endif  // BESEDKA_ENGINE_KB_INDEX_H_
