// The build of the word index's tables from a record table, in parts on
// several threads for a large base: first over record ranges (what is kept
// per record, and every key item numbered within its range, four bytes
// each), then over hash ranges (ids of the items each part owns, from the
// ranges' distinct items, and where each range's postings of an item go),
// then over record ranges again, laying every posting straight into its
// place in the one table of postings, which is sized before it is filled.
#ifndef BESEDKA_ENGINE_KB_INDEX_BUILD_H_
#define BESEDKA_ENGINE_KB_INDEX_BUILD_H_

#include <cstdint>

class CKbItemTable;
class CKbPostings;
class CKbRecordFacts;
class CKbRecords;

// Fills items, postings and facts from records[0 .. indexed-1] on parts
// threads (one part: the calling thread alone).
void BuildKbIndexTables(const CKbRecords& records, std::uint32_t indexed, unsigned parts, CKbItemTable& items,
                        CKbPostings& postings, CKbRecordFacts& facts);

#endif  // BESEDKA_ENGINE_KB_INDEX_BUILD_H_
