// Large knowledge bases are cut into parts and parsed and indexed on several
// threads. These tests check the result against a plain one-byte-at-a-time
// reading of the same bytes, on files big enough to be split.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/knowledge_base.h"
#include "engine/text.h"

namespace {

struct PlainResult {
  std::vector<KbRecord> records;
  std::array<std::string, 5> header;
};

// The loader's walk, byte by byte, with no cleverness.
PlainResult ReadPlainly(const std::string& plain) {
  PlainResult result;
  KbRecord current;
  std::string header;
  std::string* section = nullptr;
  bool inAnswers = false;
  bool inAuthor = false;
  for (char c : plain) {
    std::string* opened = nullptr;
    switch (c) {
      case '\x01': opened = &current.keys; break;
      case '\x02': opened = &current.stopWords; break;
      case '\x03': opened = &current.context; break;
      case '\x04': opened = &current.author; break;
      case '\x0A': opened = &current.answers; break;
      case '\x0B': opened = &header; break;
      default: break;
    }
    if (opened != nullptr) {
      if (c == '\x01' && inAnswers) {
        result.records.push_back(current);
        current = KbRecord();
        opened = &current.keys;
      }
      section = opened;
      inAnswers = c == '\x0A';
      inAuthor = c == '\x04';
      c = '|';
    }
    if (section == nullptr || (inAuthor && c == '|')) continue;
    section->push_back(c);
  }
  result.records.push_back(current);
  for (std::string& text : result.header) text = NextVariant(header);
  return result;
}

// Many short records in the usual order, with odd ones mixed in: sections
// out of order and repeated, headers between records, stray bars and any
// byte value as text.
std::string MakePlain(std::uint32_t seed, std::size_t records) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char kMarkers[] = {'\x01', '\x02', '\x03', '\x04', '\x0A', '\x0B'};
  auto text = [&](std::string& out) {
    const int n = pick(8);
    for (int i = 0; i < n; ++i) {
      const int kind = pick(10);
      if (kind == 0) out += '|';
      else if (kind == 1) out += static_cast<char>(rng() & 0xFF);
      else out += static_cast<char>("abcdef\xE0\xE1\xE2 "[pick(10)]);
    }
  };
  std::string plain = "prefix text\x0Bname|second";
  for (std::size_t r = 0; r < records; ++r) {
    if (pick(20) == 0) {
      for (int i = pick(6); i > 0; --i) {
        plain += kMarkers[pick(6)];
        text(plain);
      }
    } else {
      for (char marker : {'\x01', '\x02', '\x03', '\x04', '\x0A'}) {
        plain += marker;
        text(plain);
      }
    }
  }
  return plain;
}

TEST(LargeLoadTest, SplitParseGivesTheRecordsOfAPlainReading) {
  for (std::uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const std::string plain = MakePlain(seed, 180000);
    ASSERT_GT(plain.size(), std::size_t{3} << 20);  // big enough to be cut into parts
    const PlainResult want = ReadPlainly(plain);
    CKnowledgeBase kb;
    ASSERT_TRUE(kb.LoadPlain(plain));
    ASSERT_EQ(want.records.size(), kb.RecordCount());
    EXPECT_EQ(want.header, kb.Header());
    for (std::size_t i = 0; i < want.records.size(); ++i) {
      const KbRecord& a = want.records[i];
      const KbRecordRef b = kb.Records()[i];
      ASSERT_TRUE(a.keys == b.keys && a.stopWords == b.stopWords && a.context == b.context &&
                  a.author == b.author && a.answers == b.answers)
          << "record " << i;
    }
  }
}

// Records whose fields are longer than a short chat record's (some longer
// than any descriptor takes) among the ordinary ones of MakePlain.
std::string WithLongRecords(std::string plain) {
  std::string out;
  const std::size_t step = plain.size() / 40;
  std::size_t from = 0;
  for (int n = 0; n < 40; ++n) {
    const std::size_t cut = plain.find('\x01', from + step);
    if (cut == std::string::npos) break;
    out.append(plain, from, cut - from);
    from = cut;
    out += '\x01' + std::string(n % 3 == 0 ? 600 : 20, 'k') + '\x02' + std::string(n % 4 == 0 ? 100 : 3, 's') +
           '\x03' + std::string(n % 5 == 0 ? 300 : 4, 'c') + '\x04' + std::string(n % 2 == 0 ? 40 : 5, 'a') +
           '\x0A' + std::string(n % 7 == 0 ? 300000 : 5000, 'v');
  }
  out.append(plain, from);
  return out;
}

TEST(LargeLoadTest, SplitParseKeepsLongFields) {
  const std::string plain = WithLongRecords(MakePlain(4, 150000));
  const PlainResult want = ReadPlainly(plain);
  CKnowledgeBase kb;
  ASSERT_TRUE(kb.LoadPlain(plain));
  ASSERT_EQ(want.records.size(), kb.RecordCount());
  for (std::size_t i = 0; i < want.records.size(); ++i) {
    const KbRecord& a = want.records[i];
    const KbRecordRef b = kb.Records()[i];
    ASSERT_TRUE(a.keys == b.keys && a.stopWords == b.stopWords && a.context == b.context && a.author == b.author &&
                a.answers == b.answers)
        << "record " << i;
  }
}

TEST(LargeLoadTest, IndexedAnswersMatchThePlainScanOnALargeBase) {
  const std::string plain = MakePlain(3, 180000);
  CKnowledgeBase fast;
  CKnowledgeBase reference;
  ASSERT_TRUE(fast.LoadPlain(plain));
  ASSERT_TRUE(reference.LoadPlain(plain));
  std::mt19937 rng(7);
  const char* kWords[] = {"abc", "a", "e", "f", "\xE0\xE1", "b|c", "d", "\xE2", "ab"};
  for (int turn = 0; turn < 30; ++turn) {
    std::string remark;
    for (int w = 0; w < 4; ++w) remark += std::string(kWords[rng() % 9]) + " ";
    ASSERT_EQ(reference.AnswerReference(remark), fast.Answer(remark)) << remark;
    ASSERT_EQ(reference.History(), fast.History());
    ASSERT_EQ(reference.Author(), fast.Author());
  }
}

}  // namespace
