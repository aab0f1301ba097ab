/*
 * Builds the remarks that the benchmarks time, each list repeatable from its seed. Long remarks
 * are grown past the wanted length by joining or doubling text, then trimmed by CutToLength to
 * exactly that many bytes. Short ones are drawn as sets of different vocabulary ranks and put
 * together by Joined. DistinctWords counts the words of a finished remark for the reports.
 */
#include "bench/remark_generator.h"

#include <algorithm>
#include <unordered_set>

#include "engine/text.h"

namespace {

// text, at least length bytes long, cut after the last word that ends
// within length bytes and filled up to length with spaces.
std::string CutToLength(std::string text, std::size_t length) {
  // With length 4, "ab cd ef" has 'd' at index 4, so cut walks back to the space at 2 and the
  // result is "ab" plus two spaces. A delimiter right at index length keeps the whole word before
  // it.
  std::size_t cut = std::min(length, text.size());
  if (text.size() > length) {
    while (cut > 0 && !IsWordDelimiter(static_cast<unsigned char>(text[cut]))) --cut;
    // No delimiter was found, so the word itself is cut rather than leaving nothing but spaces.
    if (cut == 0) cut = length;
  }
  text.resize(cut);
  text.resize(length, ' ');
  return text;
}

// Ordinary remarks as the conversation generator makes them, none empty,
// handed out one after another; a new batch is made when one runs out.
class CRemarkStream {
 public:
  CRemarkStream(const CVocabulary& vocab, std::uint64_t seed) : m_vocab(vocab), m_seed(seed) {}
  // The returned reference lasts only until a later call replaces the batch, so callers copy the
  // text at once.
  const std::string& Next() {
    if (m_next == m_batch.size()) {
      ConversationOptions options;
      options.remarks = 4096;
      // Each batch takes the next seed, otherwise every refill would repeat the same remarks.
      options.seed = m_seed++;
      options.emptyPercent = 0;
      m_batch = GenerateConversation(m_vocab, options);
      m_next = 0;
    }
    return m_batch[m_next++];
  }

 private:
  // Held by reference: the vocabulary must outlive the stream.
  const CVocabulary& m_vocab;
  std::uint64_t m_seed;
  std::vector<std::string> m_batch;
  std::size_t m_next = 0;
};

// Distinct words drawn by draw(), as many as asked for.
template <typename Draw>
std::vector<std::string> DistinctDrawn(const CVocabulary& vocab, std::uint32_t distinct, Draw draw) {
  // Repeated ranks are drawn again, so draw() must be able to give at least distinct different
  // ranks or the loop never ends.
  std::unordered_set<std::uint32_t> seen;
  std::vector<std::string> words;
  while (words.size() < distinct) {
    const std::uint32_t rank = draw();
    if (seen.insert(rank).second) words.push_back(vocab.Word(rank));
  }
  return words;
}

std::string Joined(const std::vector<std::string>& words, const std::string& before) {
  std::string remark;
  for (const std::string& w : words) {
    if (!remark.empty()) remark += ' ';
    remark += before + w;
  }
  return remark;
}

}  // namespace

std::vector<std::string> VariedLongRemarks(const CVocabulary& vocab, std::size_t length, std::uint32_t count,
                                           std::uint64_t seed) {
  // Batches use consecutive seeds, so the factor keeps neighbours apart: seed 7 starts at 7017 and
  // seed 8 at 8017.
  CRemarkStream stream(vocab, seed * 1000 + 17);
  std::vector<std::string> remarks;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string remark = stream.Next();
    while (remark.size() <= length) remark += ' ' + stream.Next();
    remarks.push_back(CutToLength(std::move(remark), length));
  }
  return remarks;
}

std::vector<std::string> DoubledLongRemarks(const CVocabulary& vocab, std::size_t length, std::uint32_t count,
                                            std::uint64_t seed) {
  ConversationOptions options;
  options.remarks = count;
  options.seed = seed;
  // The word limit grows with length: 1000 gives 337.
  options.maxWords = static_cast<std::uint32_t>(length / 3 + 4);
  options.emptyPercent = 0;
  std::vector<std::string> remarks;
  // Taken by value because doubling changes it: 300 bytes become 601, then 1203, which is cut to
  // 1000.
  for (std::string remark : GenerateConversation(vocab, options)) {
    while (remark.size() <= length) remark += ' ' + remark;
    remarks.push_back(CutToLength(std::move(remark), length));
  }
  return remarks;
}

std::string BarToken(const CVocabulary& vocab, BarShape shape, CBenchRandom& rnd) {
  const std::string& word = vocab.Word(vocab.ContentRank(rnd));
  switch (shape) {
    case BarShape::kBefore: return "|" + word;
    case BarShape::kAfter: return word + "|";
    case BarShape::kBetween: break;
  }
  // Only kBetween draws a second word, independently, so both halves may be the same.
  return word + "|" + vocab.Word(vocab.ContentRank(rnd));
}

std::vector<std::string> BarWordRemarks(const CVocabulary& vocab, BarShape shape, std::size_t length,
                                        std::uint32_t count, std::uint64_t seed) {
  // The added constant differs between the generators here, so equal seeds still start them
  // differently.
  CBenchRandom rnd(seed * 0x9E3779B97F4A7C15ull + 3);
  std::vector<std::string> remarks;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string remark = BarToken(vocab, shape, rnd);
    while (remark.size() <= length) remark += ' ' + BarToken(vocab, shape, rnd);
    remarks.push_back(CutToLength(std::move(remark), length));
  }
  return remarks;
}

std::vector<std::string> DistinctBarWordRemarks(const CVocabulary& vocab, std::uint32_t distinct,
                                                std::uint32_t count, std::uint64_t seed) {
  CBenchRandom rnd(seed * 0x9E3779B97F4A7C15ull + 5);
  std::vector<std::string> remarks;
  for (std::uint32_t i = 0; i < count; ++i) {
    remarks.push_back(Joined(DistinctDrawn(vocab, distinct, [&] { return vocab.ContentRank(rnd); }), "|"));
  }
  return remarks;
}

std::vector<std::string> RankRangeRemarks(const CVocabulary& vocab, std::uint32_t first, std::uint32_t distinct,
                                          std::uint32_t count, std::uint64_t seed) {
  CBenchRandom rnd(seed * 0x9E3779B97F4A7C15ull + 9);
  std::vector<std::string> words;
  // Stops at the vocabulary's end, so a range reaching past it yields fewer words.
  for (std::uint32_t r = first; r < first + distinct && r < vocab.Size(); ++r) words.push_back(vocab.Word(r));
  std::vector<std::string> remarks;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Fisher-Yates shuffle, continuing from the previous remark's order; every remark holds the
    // same words.
    for (std::size_t k = words.size(); k > 1; --k) std::swap(words[k - 1], words[rnd.Below(static_cast<std::uint32_t>(k))]);
    remarks.push_back(Joined(words, ""));
  }
  return remarks;
}

std::vector<std::string> DistinctContentRemarks(const CVocabulary& vocab, std::uint32_t distinct,
                                                std::uint32_t count, std::uint64_t seed) {
  CBenchRandom rnd(seed * 0x9E3779B97F4A7C15ull + 11);
  std::vector<std::string> remarks;
  for (std::uint32_t i = 0; i < count; ++i) {
    remarks.push_back(Joined(DistinctDrawn(vocab, distinct, [&] { return vocab.ContentRank(rnd); }), ""));
  }
  return remarks;
}

std::size_t DistinctWords(const std::string& remark) {
  const std::vector<std::string> words = SplitWords(remark);
  return std::unordered_set<std::string>(words.begin(), words.end()).size();
}
