// Remarks for the benchmarks of the hard cases: long remarks put together
// from many distinct ordinary remarks, remarks of words with bars, remarks
// of the commonest words. Deterministic for a given seed; Windows-1251 bytes,
// built on the vocabulary and conversation generator of kb_generator.h.
#ifndef BESEDKA_BENCH_REMARK_GENERATOR_H_
#define BESEDKA_BENCH_REMARK_GENERATOR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "bench/kb_generator.h"

// count remarks of exactly length bytes, each the generator's ordinary
// remarks (no empty ones) joined by spaces, every piece a remark of its own,
// cut after the last word that fits and filled up with spaces. So a long
// remark has the variety of a chat's remarks: its words are as many and as
// varied as those of the remarks it is made of.
std::vector<std::string> VariedLongRemarks(const CVocabulary& vocab, std::size_t length, std::uint32_t count,
                                           std::uint64_t seed);

// count remarks of exactly length bytes made by repeating one ordinary
// remark, the way the answer table's long remarks are made; kept to show
// how far that differs from VariedLongRemarks.
std::vector<std::string> DoubledLongRemarks(const CVocabulary& vocab, std::size_t length, std::uint32_t count,
                                            std::uint64_t seed);

// Where a word with bars has its bar.
enum class BarShape {
  kBefore,   // "|word"
  kAfter,    // "word|"
  kBetween,  // "word|word"
};

// One token of that shape, its words drawn from the content (key) ranks.
std::string BarToken(const CVocabulary& vocab, BarShape shape, CBenchRandom& rnd);

// count remarks of exactly length bytes, bar tokens of one shape separated
// by spaces, cut after the last token that fits and filled up with spaces.
std::vector<std::string> BarWordRemarks(const CVocabulary& vocab, BarShape shape, std::size_t length,
                                        std::uint32_t count, std::uint64_t seed);

// count remarks of `distinct` tokens "|word" with distinct words, drawn from
// the content ranks.
std::vector<std::string> DistinctBarWordRemarks(const CVocabulary& vocab, std::uint32_t distinct,
                                                std::uint32_t count, std::uint64_t seed);

// count remarks each holding the words of ranks [first, first + distinct)
// once, in an order of their own.
std::vector<std::string> RankRangeRemarks(const CVocabulary& vocab, std::uint32_t first, std::uint32_t distinct,
                                          std::uint32_t count, std::uint64_t seed);

// count remarks of `distinct` distinct content words each, drawn with the
// vocabulary's Zipf shape, so mostly common key words.
std::vector<std::string> DistinctContentRemarks(const CVocabulary& vocab, std::uint32_t distinct,
                                                std::uint32_t count, std::uint64_t seed);

// The number of distinct words of a remark (as the engine splits it).
std::size_t DistinctWords(const std::string& remark);

#endif  // BESEDKA_BENCH_REMARK_GENERATOR_H_
