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

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/bounded_choice.h"
#include "engine/word_table.h"

class CKbRecords;
struct KbRecordRef;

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

  // One history remark's word piece (WordListPiece) with a number that
  // names it: the same number always comes with the same text.
  struct LearnedPiece {
    std::uint64_t serial;
    std::string_view text;
  };
  // How learning made a record's context: its first keptBytes bytes are
  // what it kept of the old one, and the rest is the pieces joined
  // (AppendWordListPiece) with a final bar dropped.
  struct LearnedContext {
    std::size_t keptBytes;
    std::span<const LearnedPiece> pieces;
  };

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
  static constexpr std::uint32_t kNoId = UINT32_MAX;
  // One entry of the open-addressing table of items: the item's first
  // eight bytes (zero-padded) and length (clamped), so that most items are
  // told apart without reading their text, and its id (kNoId: a free entry).
  struct Slot {
    std::uint64_t head = 0;
    std::uint32_t length = 0;
    std::uint32_t id = kNoId;
  };
  struct ItemText {
    std::uint64_t offset;  // in m_itemText
    std::uint64_t length;
  };
  struct Span {
    std::uint32_t first;
    std::uint32_t count;
  };

  // The build: record ranges on parts threads (one part: the calling
  // thread alone), then the items split by hash, then joined into the one
  // table.
  void BuildInParts(const CKbRecords& records, std::uint32_t indexed, unsigned parts);

  static std::uint64_t Hash(std::string_view text);
  static std::uint64_t Head(std::string_view item);
  static std::uint32_t ClampedLength(std::string_view item);
  // The two bits, chosen by its hash, that stand for an item in
  // RecordInfo's bit sets; 0 for a word with bars, which spans items and
  // must always be tested.
  static std::uint64_t ItemBits(std::string_view item);
  // ItemBits of an item without bars, from its Hash.
  static std::uint64_t BitsOfHash(std::uint64_t hash) {
    return (std::uint64_t{1} << (hash >> 58)) | (std::uint64_t{1} << ((hash >> 52) & 63));
  }
  // The ItemBits of every item of a context, together.
  static std::uint64_t ContextBits(std::string_view context);
  // The entry holding item, or the free entry where it would go.
  std::uint32_t FindSlot(std::string_view item, std::uint64_t hash) const;
  void Grow();
  // Postings of one item, or an empty span when no record holds it.
  std::span<const std::uint32_t> Postings(std::string_view item) const;
  // The shortest list of records that must hold every item of word.
  std::span<const std::uint32_t> WordPostings(std::string_view word) const;
  // Whether the record passes the filter, worked out on first need and
  // kept in its Hot.
  bool PassesFilter(const KbRecordRef& record, std::uint32_t index);
  // The id of a key item, or kNoId when no record's keys hold it.
  std::uint32_t KeyItemId(std::string_view item) const;
  // The breakers of key item id (text word) among its postings (those of
  // records that pass the filter only, when filtered), worked out on first
  // use: keys texts and stop words never change after a build.
  std::span<const KeysBreaker> Breakers(const CKbRecords& records, std::uint32_t id,
                                        std::string_view word, bool filtered);
  // Those of an id whose breakers are known; valid until Breakers works
  // out another's.
  std::span<const KeysBreaker> KnownBreakers(std::uint32_t id, bool filtered) const;
  // The records a word with bars hits, ascending (those whose stop words
  // hold it left out, and when filtered those that fail the filter), into
  // *hits, and their breakers into *breakers.
  void BarWordHits(const CKbRecords& records, std::string_view word, bool filtered,
                   std::vector<std::uint32_t>* hits, std::vector<KeysBreaker>* breakers);
  void AddHit(std::uint32_t record, std::uint32_t weight);

  std::uint32_t m_indexed = 0;
  std::vector<Slot> m_slots;  // a power of two, at most half full
  std::string m_itemText;
  std::vector<ItemText> m_itemTexts;  // per item id
  std::vector<Span> m_spans;  // per item id: its postings
  std::vector<std::uint32_t> m_postings;
  // Records whose keys hold two empty items in a row: the only ones a word
  // made of bars alone can hit.
  std::vector<std::uint32_t> m_emptyPairs;
  // Per key item id: its breakers in breakers, count kBreakersUnknown
  // until first needed. A list has at most one breaker per keys length
  // shorter than its first record's, so they stay short. One cache over
  // all postings, one over those of records that pass the filter; each
  // table of spans is made on its first use.
  static constexpr std::uint32_t kBreakersUnknown = UINT32_MAX;
  struct BreakerCache {
    std::vector<Span> spans;
    std::vector<KeysBreaker> breakers;
  };
  BreakerCache m_allBreakers;
  BreakerCache m_passingBreakers;
  const BreakerCache& BreakersOf(bool filtered) const { return filtered ? m_passingBreakers : m_allBreakers; }
  // Records whose keys hold an empty item.
  std::vector<std::uint32_t> m_emptyItems;
  // What the scoring needs of each record without reading its texts, in
  // eight bytes, as a large base has millions of records: the ItemBits of
  // every item of its context and of its stop words, each folded to 32
  // bits: a word whose bits are not all there is not an item; 0 for a list
  // without items.
  struct RecordInfo {
    std::uint32_t contextBits = 0;
    std::uint32_t stopBits = 0;
  };
  std::vector<RecordInfo> m_info;
  // The little every record looked at needs, packed apart so that records
  // that cannot be chosen are passed over quickly: its keys length
  // (kLongKeys: read it from the record), its number of context items
  // (kManyContextItems: that many or more) and the filter check
  // (kFilterUnknown, kFilterPasses, kFilterFails).
  struct Hot {
    std::uint16_t keysLength = 0;
    std::uint8_t contextItems = 0;
    std::uint8_t filter = 0;
  };
  static constexpr std::uint8_t kManyContextItems = UINT8_MAX;
  static constexpr std::uint8_t kFilterUnknown = 0;
  static constexpr std::uint8_t kFilterPasses = 1;
  static constexpr std::uint8_t kFilterFails = 2;
  static Hot HotInfo(const KbRecordRef& record);
  std::vector<Hot> m_hot;
  // Each record's context items as in Hot, packed apart for the bounds of
  // records that are mostly not looked at; made on first use.
  std::vector<std::uint8_t> m_contextItemsOf;
  // Records whose context has more than this many items are "wide": they
  // are listed per key item, so that the bounds of all others can assume
  // at most this many. Contexts of a file have a few; learning makes more.
  static constexpr std::uint8_t kNarrowContextItems = 5;
  // Per key item id: its wide records, ascending. A record once listed
  // stays listed (a superset is all the bounds need).
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> m_wideByItem;
  std::vector<bool> m_listedWide;
  // Makes m_contextItemsOf and lists every wide record.
  void ListWideContexts(const CKbRecords& records);
  // Lists record index under each of its key items, once.
  void ListWide(std::uint32_t index, const KbRecordRef& record);
  // The distinct items of a record's context as word numbers (InternWord)
  // in m_contextItems, count of them from first, for the records whose
  // context was looked into or learned: worked out when first needed, or
  // by RecordChanged as it learns (count kNoId while unknown). An open-addressing table by
  // record (kNoId: a free entry), a power of two at most half full; an
  // entry stays until the table is cleared, so there is one per record at
  // most.
  struct ContextList {
    std::uint32_t record = kNoId;
    std::uint32_t first = 0;
    std::uint32_t count = kNoId;
    // Entries from first it may fill again: a list made anew that fits
    // takes the place of the old one.
    std::uint32_t capacity = 0;
  };
  std::vector<ContextList> m_contextLists;
  std::size_t m_contextListsUsed = 0;
  ContextList* FindContextList(std::uint32_t record);
  // A new entry for a record that has none.
  ContextList& AddContextList(std::uint32_t record);
  std::vector<std::uint32_t> m_contextItems;
  std::size_t m_contextItemsLive = 0;  // entries the live lists hold (their capacity)
  std::vector<std::uint32_t> m_contextItemsSpare;  // the buffer packing fills

  // The number of word in the table of items, added (with no postings)
  // when not there yet; context items and words share these numbers. The
  // table keeps every word so added until the next Build.
  std::uint32_t InternWord(std::string_view word) { return InternWord(word, Hash(word)); }
  std::uint32_t InternWord(std::string_view word, std::uint64_t hash);
  // Drops every word InternWord added since the build, and with them every
  // context list; they are worked out again when needed.
  void ForgetLearnedWords();
  std::uint32_t m_keyItems = 0;  // the item ids the build gave; InternWord adds more

  // The record's distinct context items, in the order they first occur,
  // worked out if unknown.
  std::span<const std::uint32_t> ContextItems(const KbRecordRef& record, std::uint32_t index);
  // Makes the record's context list from the words add(push) pushes
  // (repeats allowed), packing the lists first when many are dead.
  template <typename AddItems>
  ContextList& ListContext(std::uint32_t index, AddItems&& add);
  // The word numbers and ItemBits of the items of learned pieces, by
  // serial modulo the size (more than the history holds); cleared with the
  // learned words, whose numbers they hold.
  struct PieceItems {
    std::uint64_t serial = UINT64_MAX;
    std::uint64_t bits = 0;
    std::vector<std::uint32_t> ids;
  };
  static constexpr std::size_t kPiecesKept = 16;
  std::vector<PieceItems> m_pieceItems;
  const PieceItems& ItemsOfPiece(const LearnedPiece& piece);
  // Per word number, what one Choose and one ContextItems call mark on it,
  // each by a round number of its own, so that nothing is cleared between
  // calls: seen, the ContextItems round that last met the word (to take
  // every item once); inContext, the Choose round whose context holds it,
  // and count, how often that context holds it. Grown with the table of
  // words; a number the table no longer has keeps marks of past rounds only.
  struct WordMarks {
    std::uint32_t seen = 0;
    std::uint32_t inContext = 0;
    std::uint32_t count = 0;
  };
  std::vector<WordMarks> m_wordMarks;
  std::uint32_t m_seenRound = 0;
  std::uint32_t m_contextRound = 0;
  // Makes m_wordMarks cover every word number.
  void CoverWordMarks();
  // The next round of one kind; on wrapping, the marks of that kind are
  // cleared so that no old mark can match.
  std::uint32_t NextRound(std::uint32_t WordMarks::* field, std::uint32_t* round);
  // Drops the item lists no record points to.
  void CompactContextItems();

  // The records a remark's words hit, as a set over record numbers that
  // is read back in file order: one bit per record, one summary bit per
  // 64 records, and per record the number of the remark's words (exact,
  // without bars) that its keys hold, kInexact added when a word with bars
  // may hit it. Sized on first use; every bit is cleared again as the set
  // is read, or by the next call when an earlier one did not finish.
  static constexpr std::uint32_t kInexact = 0x80000000u;
  std::vector<std::uint64_t> m_hitBits;
  std::vector<std::uint64_t> m_hitSummary;
  std::vector<std::uint32_t> m_hitWeight;
  std::vector<std::uint32_t> m_hitRecords;  // the set read out, in file order
  bool m_hitSetDirty = false;

  std::size_t m_lastLookedAt = 0;

  // The words of the texts the last calls split: a remark is split again
  // as the context of the next two answers, lower-cased by then. Each
  // entry keeps its text lower-cased (the words depend on nothing else)
  // and the Choose call that last used it; a new text replaces the entry
  // used longest ago, never one the current call uses.
  struct SplitText {
    std::string lowered;
    std::vector<std::string> words;
    std::uint64_t lastUsed = 0;
  };
  static constexpr std::size_t kSplitTextsKept = 4;  // more than one call splits
  std::array<SplitText, kSplitTextsKept> m_splitTexts;
  std::uint64_t m_chooseCalls = 0;

  // What one Choose call works in, kept so that calls reuse the memory;
  // each holds what the longest remark so far needed.
  struct ChooseScratch {
    CWordTable remarkWords;
    CWordTable contextWords;
    std::vector<std::uint32_t> wordAt, barPositions, positionsFirst, positions, fill;
    std::vector<std::string_view> contextBarWords;
    std::vector<std::uint64_t> contextWordBits;
    std::vector<std::uint32_t> contextIds, counts, remarkWordBits;
    std::vector<long long> contextBound;
    std::vector<std::size_t> stopSeen, keySeen;
  };
  ChooseScratch m_scratch;
  // SplitWords(text), from the entries or split now; valid until the next
  // Choose call.
  const std::vector<std::string>& WordsOf(std::string_view text);
};

#endif  // BESEDKA_ENGINE_KB_INDEX_H_
