// CKbRecords: the records of one loaded knowledge base, held without a
// string per record. The table takes over the buffer of the plain text and
// parses it in place: each record's five fields are laid out over its own
// bytes, one after another, a field's marker becoming the bar that starts
// it. Usually that is all there is to do; a record whose sections come in
// another order, repeat apart, or hold an author with bars to drop is
// rewritten over its bytes, and the rare record with a field too long for
// any descriptor is copied to a side arena of the load. Each record is one
// 8-byte descriptor: most lie within a few MiB of the first record of their
// block of 64, whose place is kept per block, and have short fields; the
// others are described by a wider descriptor of their own.
//
// A record changes only when it is chosen: its new context is kept aside
// from then on, and its rotated answers (of the same length) are written
// over the old ones. Views handed out stay valid until their record changes
// or the table is replaced. Not thread-safe; the engine's thread only.
#ifndef BESEDKA_ENGINE_KB_RECORDS_H_
#define BESEDKA_ENGINE_KB_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kb_record.h"

class CKbRecords {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = KbRecordRef;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = KbRecordRef;

    Iterator() = default;
    Iterator(const CKbRecords* table, std::size_t at) : m_table(table), m_at(at) {}
    KbRecordRef operator*() const { return (*m_table)[m_at]; }
    Iterator& operator++() {
      ++m_at;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++m_at;
      return old;
    }
    bool operator==(const Iterator& other) const { return m_at == other.m_at; }

   private:
    const CKbRecords* m_table = nullptr;
    std::size_t m_at = 0;
  };

  CKbRecords() = default;
  CKbRecords(const CKbRecords&) = delete;
  CKbRecords& operator=(const CKbRecords&) = delete;
  CKbRecords(CKbRecords&&) noexcept = default;
  CKbRecords& operator=(CKbRecords&&) noexcept = default;

  // The records of the plain text text[0, size), parsed in place; the table
  // owns text from then on. The header sections' text is appended to
  // *header. Throws std::bad_alloc when memory runs out (text is then lost).
  static CKbRecords Parse(std::unique_ptr<char[]> text, std::size_t size, std::string* header);

  std::size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  KbRecordRef operator[](std::size_t i) const;
  KbRecordRef at(std::size_t i) const {
    if (i >= m_count) throw std::out_of_range("CKbRecords::at");
    return (*this)[i];
  }
  // Record i's keys alone, for the index build.
  std::string_view Keys(std::size_t i) const;
  // Where record i's descriptor lies, to ask for it ahead of reading it.
  const void* DescriptorAddress(std::size_t i) const { return &m_records[i]; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, m_count}; }

  // Replaces record i's context.
  void SetContext(std::size_t i, std::string context);
  // Overwrites record i's answers with a text of the same length (their
  // rotation); a text of another length is ignored.
  void SetAnswers(std::size_t i, std::string_view answers);

  // A record in the text described in 12 bytes: a place of 41 bits and the
  // lengths of its five views packed into 53. Place bits 0-39 are the
  // offset of its keys, then come its stop words, context, author and
  // answers; bit 40: its author comes after a byte of its own.
  struct WideDescriptor {
    std::uint32_t bits[3];

    static WideDescriptor Make(std::uint64_t place, std::uint64_t lengths) {
      const std::uint64_t low = place | (lengths << 43);
      return {{static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32),
               static_cast<std::uint32_t>(lengths >> 21)}};
    }
    std::uint64_t Low() const { return bits[0] | (std::uint64_t{bits[1]} << 32); }
    std::uint64_t Place() const { return Low() & ((std::uint64_t{1} << 43) - 1); }
    std::uint64_t Lengths() const { return (Low() >> 43) | (std::uint64_t{bits[2]} << 21); }
  };

 private:
  KbRecordRef Wide(const WideDescriptor& d) const;

  std::unique_ptr<char[]> m_text;
  // Per record: with bit 63 clear, a record in the text whose keys lie
  // m_blockPlace[i / 64] + bits 0-21 into it, bit 22 telling that its
  // author comes after a byte of its own, then the lengths of its five
  // views (see kb_records.cpp); with bit 63 set, bits 0-61 are its entry
  // in m_side (bit 62 set) or m_wide.
  std::unique_ptr<std::uint64_t[]> m_records;
  std::unique_ptr<std::uint64_t[]> m_blockPlace;
  std::vector<WideDescriptor> m_wide;
  std::size_t m_count = 0;
  std::unique_ptr<char[]> m_arena;
  // The texts of the side records: those of the arena, and those that
  // have learned, whose context is then held in m_learned (the same
  // entry; empty for the others).
  std::vector<KbRecordRef> m_side;
  std::deque<std::string> m_learned;  // a deque: the texts never move
};

#endif  // BESEDKA_ENGINE_KB_RECORDS_H_
