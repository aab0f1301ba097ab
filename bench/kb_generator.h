// Generators of synthetic knowledge bases and conversations, for the
// benchmarks and for the test that checks the fast answer path against the
// literal scan. Everything is deterministic for a given seed and returns
// Windows-1251 bytes.
//
// Words come from a Zipf-like vocabulary of Cyrillic pseudo-words: rank r is
// drawn with probability proportional to 1/(r+1)^exponent, and the shortest
// words take the top ranks, as in a natural language. The first
// functionWords ranks play the part of function words ("и", "не", "ты"):
// remarks are full of them, stop lists draw on them, keys avoid them. Keys are
// drawn from the content ranks with the same Zipf shape, so key words are
// shared by many records, the length mark and ties decide, and records repeat
// the keys of a recent record now and then.
#ifndef BESEDKA_BENCH_KB_GENERATOR_H_
#define BESEDKA_BENCH_KB_GENERATOR_H_

#include <cstdint>
#include <string>
#include <vector>

// A small fast deterministic random source (splitmix64).
class CBenchRandom {
 public:
  explicit CBenchRandom(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t Next();
  // Uniform in [0, n); n > 0.
  std::uint32_t Below(std::uint32_t n);
  // True with probability percent/100.
  bool Chance(double percent);
  double Unit();  // [0, 1)

 private:
  std::uint64_t m_state;
};

class CVocabulary {
 public:
  CVocabulary(std::uint32_t size, double exponent, std::uint32_t functionWords);

  std::uint32_t Size() const { return static_cast<std::uint32_t>(m_words.size()); }
  std::uint32_t FunctionWords() const { return m_functionWords; }
  const std::string& Word(std::uint32_t rank) const { return m_words[rank]; }

  // A rank drawn from the whole vocabulary.
  std::uint32_t AnyRank(CBenchRandom& rnd) const;
  // A rank drawn from the content ranks (functionWords and above).
  std::uint32_t ContentRank(CBenchRandom& rnd) const;
  // A rank drawn from the function ranks.
  std::uint32_t FunctionRank(CBenchRandom& rnd) const;

 private:
  std::uint32_t Draw(CBenchRandom& rnd, std::uint32_t first, std::uint32_t last) const;

  std::vector<std::string> m_words;
  std::vector<double> m_cumulative;  // m_cumulative[r]: weight of ranks 0..r
  std::uint32_t m_functionWords;
};

// The benchmarks' two vocabularies of 50,000 words. "zipf": the 100
// commonest words are function words that keys never hold, so the commonest
// key word sits in well under 1% of the records. "steep": only two function
// words, so the next ten or so words, common in remarks, each sit in 2-10% of
// all records, as greetings and pronouns do in a real chat's knowledge base.
enum BenchVocab { kZipf = 0, kSteep = 1 };
inline constexpr const char* kVocabNames[] = {"zipf", "steep"};
const CVocabulary& Vocabulary(int vocab);

struct KbGenOptions {
  std::uint32_t records = 1000;
  std::uint64_t seed = 1;
  // Percentages of records (or of variants) with each feature.
  double stopPercent = 15;      // a stop list
  double contextPercent = 30;   // a loaded context
  double repeatKeysPercent = 5; // the keys text of a recent record again
  double oddKeysPercent = 4;    // a key item with a bar, an empty item, capitals or a delimiter
  double emptyPercent = 1;      // a record with empty sections only
  double abuseVariantPercent = 10;
  double allAbusePercent = 3;   // every variant marked obscene
  double noAnswersPercent = 2;
  std::uint32_t maxKeys = 4;    // key items per record: 1..maxKeys
};

// The plain (unscrambled) bytes of a knowledge base: a header, then records.
std::string GenerateKbPlain(const CVocabulary& vocab, const KbGenOptions& options);

struct ConversationOptions {
  std::uint32_t remarks = 1000;
  std::uint64_t seed = 2;
  std::uint32_t maxWords = 12;
  // Percentages of remarks with each feature.
  double emptyPercent = 2;       // "" or delimiters only
  double barWordPercent = 4;     // two words joined by a bar, or bars alone
  double cancelWordPercent = 2;  // the context pass's cancelling word
  double capitalPercent = 30;    // capitalised first word
  double oddBytesPercent = 3;    // Latin, digits, tabs, "ё", bytes from 0x80 to 0xBF
};

// Remarks as a chat participant would type them (mixed case, punctuation).
std::vector<std::string> GenerateConversation(const CVocabulary& vocab,
                                              const ConversationOptions& options);

#endif  // BESEDKA_BENCH_KB_GENERATOR_H_
