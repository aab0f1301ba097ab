/*
 * Builds synthetic knowledge bases and remarks as byte strings from one seeded random stream per
 * call. The vocabulary holds a word and a running total of weights for each rank, and every word
 * drawn goes through Draw, which looks up a random point in those totals. GenerateKbPlain appends
 * record after record and shares a small pool of recent keys between them; GenerateConversation
 * joins words into remarks. Each random call moves the stream on, so adding, dropping or
 * reordering one changes everything generated after it for the same seed.
 */
#include "bench/kb_generator.h"

#include <algorithm>
#include <cmath>

namespace {

// Windows-1251 small letters: consonants and vowels (ё is 0xB8).
constexpr unsigned char kConsonants[] = {0xE1, 0xE2, 0xE3, 0xE4, 0xE6, 0xE7, 0xEA,
                                         0xEB, 0xEC, 0xED, 0xEF, 0xF0, 0xF1, 0xF2,
                                         0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9};
constexpr unsigned char kVowels[] = {0xE0, 0xE5, 0xE8, 0xEE, 0xF3, 0xFB, 0xFD, 0xFE, 0xFF, 0xB8};
constexpr std::uint64_t kSyllables = sizeof kConsonants * sizeof kVowels;  // 200

// The word of one rank: ranks are grouped by syllable count (200 words of one
// syllable, then 40000 of two, then three), and inside a group an odd
// multiplier not divisible by 5 scatters neighbouring ranks over the group.
std::string MakeWord(std::uint64_t rank) {
  std::uint64_t groupSize = kSyllables;
  int syllables = 1;
  while (rank >= groupSize) {
    rank -= groupSize;
    groupSize *= kSyllables;
    ++syllables;
  }
  // The group sizes are powers of 200, whose only prime factors are 2 and 5, so this maps the
  // ranks of a group one to one and no two ranks share a word. Rank 200 becomes 0 in the group of
  // 40000, so its code is 13: consonant 13 with vowel 0, then consonant 0 with vowel 0.
  std::uint64_t code = (rank * 7919 + 13) % groupSize;
  std::string word;
  for (int s = 0; s < syllables; ++s) {
    word += static_cast<char>(kConsonants[code % sizeof kConsonants]);
    code /= sizeof kConsonants;
    word += static_cast<char>(kVowels[code % sizeof kVowels]);
    code /= sizeof kVowels;
  }
  return word;
}

std::string Capitalised(std::string word) {
  if (word.empty()) return word;
  // Compared as unsigned, since a plain char may be negative for Cyrillic bytes. The letters from
  // 0xE0 up have their capitals 0x20 lower, while ё lies outside that block and needs a case of
  // its own. Other bytes stay as they are.
  auto b = static_cast<unsigned char>(word[0]);
  if (b >= 0xE0) word[0] = static_cast<char>(b - 0x20);
  else if (b == 0xB8) word[0] = static_cast<char>(0xA8);
  else if (b >= 'a' && b <= 'z') word[0] = static_cast<char>(b - 0x20);
  return word;
}

constexpr const char* kAuthors[] = {"\xCD\xE0\xF0\xEE\xE4",            // Народ
                                    "\xC2\xE5\xEB\xFC\xF2",            // Вельт
                                    "\xD1\xF2\xE0\xF0\xFB\xE9|\xCC\xE5\xEB\xFC\xED\xE8\xEA",  // Старый|Мельник
                                    "", "Bot"};
constexpr const char* kMacros[] = {"_NAME_", "_TIME_", "_AUTHOR_", "_CLOSE_"};
// The single space is listed three times, so it is picked in three of nine draws.
constexpr const char* kJoiners[] = {" ", " ", " ", ", ", " - ", "? ", "! ", "...", " :) "};
constexpr const char* kOdd[] = {"\xA8\xEB\xEA\xE0",  // Ёлка
                                "abc", "123", "\t", "\x80\xA1\xB2", "(\xF5\xE0)", "#", "_"};

}  // namespace

std::uint64_t CBenchRandom::Next() {
  std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint32_t CBenchRandom::Below(std::uint32_t n) {
  return static_cast<std::uint32_t>(Next() % n);
}

// The top 53 bits fill a double's precision exactly, so the largest result is 1 - 2^-53 and 1 is
// never reached.
double CBenchRandom::Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

// 0 percent is never true and 100 always is, but a number is drawn either way.
bool CBenchRandom::Chance(double percent) { return Unit() * 100.0 < percent; }

// The cap at size - 1 leaves at least one content rank for ContentRank to draw; size must be at
// least 1.
CVocabulary::CVocabulary(std::uint32_t size, double exponent, std::uint32_t functionWords)
    : m_functionWords(std::min(functionWords, size - 1)) {
  m_words.reserve(size);
  m_cumulative.reserve(size);
  double total = 0;
  for (std::uint32_t r = 0; r < size; ++r) {
    m_words.push_back(MakeWord(r));
    total += 1.0 / std::pow(static_cast<double>(r) + 1.0, exponent);
    m_cumulative.push_back(total);
  }
}

// Draws from ranks first to last - 1, which must not be an empty range. With exponent 1 the totals
// start 1, 1.5, 1.833; for first = 1 and last = 3, x falls between 1 and 1.833, and x = 1.6 gives
// rank 2, the first whose total exceeds it.
std::uint32_t CVocabulary::Draw(CBenchRandom& rnd, std::uint32_t first, std::uint32_t last) const {
  double low = first == 0 ? 0.0 : m_cumulative[first - 1];
  double x = low + rnd.Unit() * (m_cumulative[last - 1] - low);
  auto it = std::upper_bound(m_cumulative.begin() + first, m_cumulative.begin() + last, x);
  auto rank = static_cast<std::uint32_t>(it - m_cumulative.begin());
  // Rounding can bring x up to the last total, where upper_bound finds nothing and returns the end
  // of the range.
  return std::min(rank, last - 1);
}

std::uint32_t CVocabulary::AnyRank(CBenchRandom& rnd) const { return Draw(rnd, 0, Size()); }

std::uint32_t CVocabulary::ContentRank(CBenchRandom& rnd) const {
  return Draw(rnd, m_functionWords, Size());
}

std::uint32_t CVocabulary::FunctionRank(CBenchRandom& rnd) const {
  // With no function words the range would be empty, so rank 0 is used instead.
  return Draw(rnd, 0, std::max(m_functionWords, 1u));
}

namespace {

// One key item: usually a content word, now and then an item that tests the
// corners of word lists.
std::string KeyItem(const CVocabulary& vocab, CBenchRandom& rnd, double oddPercent) {
  const std::string& word = vocab.Word(vocab.ContentRank(rnd));
  if (!rnd.Chance(oddPercent)) return word;
  switch (rnd.Below(5)) {
    case 0: return word + "|" + vocab.Word(vocab.ContentRank(rnd));  // two items in one
    case 1: return "|" + word;                                       // an empty item before
    case 2: return word + "|";                                       // an empty item after
    case 3: return Capitalised(word);                                // can never match
    default: return word + "-" + vocab.Word(vocab.AnyRank(rnd));     // holds a delimiter
  }
}

std::string Variant(const CVocabulary& vocab, CBenchRandom& rnd, bool abuse) {
  std::string text = Capitalised(vocab.Word(vocab.AnyRank(rnd)));
  std::uint32_t words = rnd.Below(6);
  for (std::uint32_t i = 0; i < words; ++i) {
    text += kJoiners[rnd.Below(std::size(kJoiners))];
    text += vocab.Word(vocab.AnyRank(rnd));
  }
  if (rnd.Chance(30)) text += std::string(", ") + kMacros[rnd.Below(std::size(kMacros))];
  // The marker goes in before the closing "!" or ".", so even at the end it is not the last thing
  // in the text.
  if (abuse) text.insert(rnd.Below(2) == 0 ? 0 : text.size(), "_ABUSE_ ");
  text += rnd.Chance(50) ? "!" : ".";
  return text;
}

void AppendRecord(std::string& out, const CVocabulary& vocab, const KbGenOptions& o,
                  CBenchRandom& rnd, std::vector<std::string>& recentKeys) {
  if (rnd.Chance(o.emptyPercent)) {
    out += "\x01\x0A";
    return;
  }
  std::string keys;
  // The emptiness test comes first because Below(0) would divide by zero.
  if (!recentKeys.empty() && rnd.Chance(o.repeatKeysPercent)) {
    keys = recentKeys[rnd.Below(static_cast<std::uint32_t>(recentKeys.size()))];
  } else {
    std::uint32_t count = 1 + rnd.Below(o.maxKeys);
    for (std::uint32_t k = 0; k < count; ++k) {
      // A second keys marker inside the record adds to the same field.
      keys += (k == 0 || rnd.Chance(10)) ? "\x01" : "|";
      keys += KeyItem(vocab, rnd, o.oddKeysPercent);
    }
    // The pool takes the first 64 fresh key texts, then each new one overwrites a random slot.
    // Texts include their leading \x01 marker, so a repeat can be appended as it stands.
    if (recentKeys.size() < 64) recentKeys.push_back(keys);
    else recentKeys[rnd.Below(64)] = keys;
  }
  out += keys;
  if (rnd.Chance(o.stopPercent)) {
    out += '\x02';
    out += vocab.Word(rnd.Chance(70) ? vocab.FunctionRank(rnd) : vocab.ContentRank(rnd));
    if (rnd.Chance(30)) out += "|" + vocab.Word(vocab.FunctionRank(rnd));
  }
  if (rnd.Chance(o.contextPercent)) {
    out += '\x03';
    std::uint32_t count = 1 + rnd.Below(5);
    for (std::uint32_t k = 0; k < count; ++k) {
      if (k > 0) out += '|';
      out += vocab.Word(vocab.AnyRank(rnd));
    }
  }
  out += '\x04';
  out += kAuthors[rnd.Below(std::size(kAuthors))];
  out += '\x0A';
  if (rnd.Chance(o.noAnswersPercent)) return;
  // Drawn once for the whole record, then combined with a chance per variant. With the default 3%
  // and 10%, a variant is marked with probability 0.03 + 0.97 * 0.10, about 12.7%.
  bool allAbuse = rnd.Chance(o.allAbusePercent);
  std::uint32_t variants = 1 + rnd.Below(4);
  for (std::uint32_t v = 0; v < variants; ++v) {
    if (v > 0) out += '|';
    out += Variant(vocab, rnd, allAbuse || rnd.Chance(o.abuseVariantPercent));
  }
  if (rnd.Chance(2)) out += '|';  // an empty last variant
  if (rnd.Chance(1)) {
    // A header or context section after the answers keeps the record open.
    out += "\x0B";
    out += vocab.Word(vocab.AnyRank(rnd));
    out += "\x03";
    out += vocab.Word(vocab.AnyRank(rnd));
  }
}

}  // namespace

std::string GenerateKbPlain(const CVocabulary& vocab, const KbGenOptions& options) {
  // The multiplier is odd, so different seeds give different starting states. GenerateConversation
  // uses another multiplier and offset: seed 0 starts at 1 here and at 7 there.
  CBenchRandom rnd(options.seed * 0x2545F4914F6CDD1Dull + 1);
  std::string out = "Generated knowledge base\r\n";  // dropped: before the first marker
  out += "\x0B\xC3\xE5\xED\xE5\xF0\xE0\xF2\xEE\xF0|bench|x|y|z";  // Генератор
  out.reserve(options.records * 110);
  std::vector<std::string> recentKeys;
  for (std::uint32_t i = 0; i < options.records; ++i) {
    AppendRecord(out, vocab, options, rnd, recentKeys);
  }
  return out;
}

namespace {

std::string RemarkWord(const CVocabulary& vocab, const ConversationOptions& o,
                       CBenchRandom& rnd) {
  // The chances are tried in turn, so each applies only to what the ones before left over. With
  // the defaults 4% are bar words, 2% of the other 96% cancel words and 3% of the rest odd bytes,
  // which leaves about 91.3% plain words.
  if (rnd.Chance(o.barWordPercent)) {
    switch (rnd.Below(4)) {
      case 0: return "|";
      case 1: return vocab.Word(vocab.ContentRank(rnd)) + "|";
      case 2: return "|" + vocab.Word(vocab.ContentRank(rnd));
      default:
        return vocab.Word(vocab.ContentRank(rnd)) + "|" + vocab.Word(vocab.ContentRank(rnd));
    }
  }
  if (rnd.Chance(o.cancelWordPercent)) return "asdfghjkl";
  if (rnd.Chance(o.oddBytesPercent)) return kOdd[rnd.Below(std::size(kOdd))];
  return vocab.Word(vocab.AnyRank(rnd));
}

}  // namespace

std::vector<std::string> GenerateConversation(const CVocabulary& vocab,
                                              const ConversationOptions& options) {
  CBenchRandom rnd(options.seed * 0x9E3779B97F4A7C15ull + 7);
  std::vector<std::string> remarks;
  remarks.reserve(options.remarks);
  for (std::uint32_t i = 0; i < options.remarks; ++i) {
    if (rnd.Chance(options.emptyPercent)) {
      remarks.push_back(rnd.Below(2) == 0 ? "" : " ?! ");
      continue;
    }
    std::string remark;
    if (rnd.Chance(10)) remark += kJoiners[rnd.Below(std::size(kJoiners))];
    std::uint32_t words = 1 + rnd.Below(options.maxWords);
    for (std::uint32_t w = 0; w < words; ++w) {
      if (w > 0) remark += kJoiners[rnd.Below(std::size(kJoiners))];
      std::string word = RemarkWord(vocab, options, rnd);
      if (rnd.Chance(w == 0 ? options.capitalPercent : 3)) word = Capitalised(word);
      remark += word;
    }
    if (rnd.Chance(60)) remark += rnd.Below(2) == 0 ? "?" : "!";
    remarks.push_back(std::move(remark));
  }
  return remarks;
}

// Both vocabularies are built on the first call and live until the program ends, so the reference
// may be kept. Any value other than kSteep gives the zipf one.
const CVocabulary& Vocabulary(int vocab) {
  static const CVocabulary zipf(50000, 1.0, 100);
  static const CVocabulary steep(50000, 1.0, 2);
  return vocab == kSteep ? steep : zipf;
}
