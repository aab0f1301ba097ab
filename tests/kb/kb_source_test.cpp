#include "tools/kb/kb_source.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/cp1251.h"
#include "engine/kb_sections.h"
#include "engine/knowledge_base.h"
#include "tools/kb/kb_file.h"

namespace {

// EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
// returns a value. After a failed compile the caller still gets whatever plain holds.
std::string Compiled(std::string_view source) {
  std::string plain, error;
  EXPECT_TRUE(CompileKb(source, &plain, &error)) << error;
  return plain;
}

std::string CompileError(std::string_view source) {
  std::string plain, error;
  EXPECT_FALSE(CompileKb(source, &plain, &error));
  return error;
}

// A failed ASSERT leaves only this helper, so a calling loop goes on to its next input.
void ExpectRoundTrip(const std::string& plain) {
  const std::string source = DecompileKb(plain);
  std::string back, error;
  ASSERT_TRUE(CompileKb(source, &back, &error)) << error << "\n" << source;
  EXPECT_EQ(plain, back) << source;

  // The lines worked out without writing the text are those parsing it gives.
  KbSource parsed;
  ASSERT_TRUE(ParseKbSource(source, &parsed, &error));
  const KbSource direct = DecompiledSections(plain);
  EXPECT_EQ(parsed.prefix, direct.prefix);
  EXPECT_EQ(parsed.prefixLine, direct.prefixLine);
  ASSERT_EQ(parsed.sections.size(), direct.sections.size());
  for (std::size_t i = 0; i < parsed.sections.size(); ++i) {
    EXPECT_EQ(parsed.sections[i].marker, direct.sections[i].marker) << i;
    EXPECT_EQ(parsed.sections[i].text, direct.sections[i].text) << i;
    EXPECT_EQ(parsed.sections[i].line, direct.sections[i].line) << i << "\n" << source;
  }
  // Three routes to the first line of each record must agree: cutting the records, scanning the
  // sections, and working from the bytes alone.
  std::vector<int> cutLines;
  for (const KbRecordView& r : CutRecords(direct).records) cutLines.push_back(r.firstLine);
  EXPECT_EQ(cutLines, RecordFirstLines(direct));
  EXPECT_EQ(cutLines, DecompiledRecordLines(plain));
}

TEST(KbSourceTest, CompilesSectionsToMarkersAndText) {
  const std::string plain = Compiled(
      "# a comment\r\n"
      "header: Вертун|x\n"
      "\n"
      "keys: привет|хай\r\n"
      "stop: пока\n"
      "context: погода\n"
      "author: Оля\n"
      "answers: Привет, _NAME_!\n"
      "answers:\n"
      "   \n"
      "keys: пока\n"
      "answers: Пока!");
  // The bare "answers:" leaves a lone 0x0A with no text, while the comment, the empty line and the
  // line of spaces leave no bytes at all. The last source line compiles although no newline ends
  // it.
  EXPECT_EQ(Win("\x0BВертун|x\x01привет|хай\x02пока\x03погода\x04Оля\x0AПривет, _NAME_!\x0A"
                "\x01пока\x0AПока!"),
            plain);
}

TEST(KbSourceTest, EscapesAndPrefix) {
  // The literal is split after \x01 because a C++ hex escape takes every hex digit that follows,
  // so "\x01a" would be a single escape. The prefix bytes come out first, with no marker before
  // them.
  EXPECT_EQ(std::string("\xEF\xBB\xBF\x01" "a\\b\x7F\x98\x1F c \x09", 14),
            Compiled("prefix: \\xef\\xBB\\xBF\nkeys: a\\\\b\\x7F\\x98\\x1f c \\x09\n"));
  // A CR right before LF is line syntax; elsewhere it is text.
  EXPECT_EQ("\x01" "a\rb", Compiled("keys: a\rb\r\n"));
  // A leading byte-order mark of the source file itself is no text.
  EXPECT_EQ("\x01" "a", Compiled("\xEF\xBB\xBFkeys: a\n"));
}

TEST(KbSourceTest, BarsInOneLineLoadLikeSeparateSections) {
  const KbSource oneLine = [] {
    KbSource s;
    std::string error;
    EXPECT_TRUE(ParseKbSource("keys: а|б\nanswers: x|y\n", &s, &error));
    return s;
  }();
  KbSource twoLines;
  std::string error;
  ASSERT_TRUE(ParseKbSource("keys: а\nkeys: б\nanswers: x\nanswers: y\n", &twoLines, &error));
  const KbRecord a = CutRecords(oneLine).records.at(0).record;
  const KbRecord b = CutRecords(twoLines).records.at(0).record;
  EXPECT_EQ(a.keys, b.keys);
  EXPECT_EQ(a.answers, b.answers);
  // Only the loaded lists are equal. The bytes differ: one 0x01 section holding a bar against two
  // 0x01 sections.
  EXPECT_NE(PlainFromSections(oneLine), PlainFromSections(twoLines));
}

TEST(KbSourceTest, ErrorsNameLineAndColumn) {
  // Columns count characters from 1, not bytes: in "answers: ь😀" the two-byte ь is column 10, so
  // the emoji is reported at 11.
  static const struct {
    const char* source;
    const char* want;
  } kCases[] = {
      {"keys: a\nanswers: ok\xC3\xBCz\n", "2:12: character outside Windows-1251"},
      {"keys: a\nanswers: ь😀\n", "2:11: character outside Windows-1251"},
      {"keys: ab\\n\n", "1:9: unknown escape"},
      {"keys: ab\\x4\n", "1:9: unknown escape"},
      {"keys: a\\x0Ab\n", "1:8: escape stands for a section marker"},
      {"keys: a\x0B\n", "1:8: control character stands for a section marker"},
      {"keys: \xFF\n", "1:7: invalid UTF-8"},
      // Broken sequences are no characters at all, whatever they would spell.
      {"keys: \xD0\x41\n", "1:7: invalid UTF-8"},          // bad continuation
      {"keys: a\xE0\x80\xAF\n", "1:8: invalid UTF-8"},    // overlong "/"
      {"keys: ab\xED\xA0\x80\n", "1:9: invalid UTF-8"},   // surrogate
      {"keys: я\xD0", "1:8: invalid UTF-8"},                // cut off by the end of the file
      {"keys: я\xE2\x82\n", "1:8: invalid UTF-8"},         // cut off by the end of the line
      {"keys:a\n", "1:6: expected a space after \"keys:\""},
      {"key: a\n", "1:1: expected \"TAG: TEXT\""},
      {"  keys: a\n", "1:1: expected \"TAG: TEXT\""},
      {"just text\n", "1:1: expected \"TAG: TEXT\""},
      {"keys: a\nprefix: b\n", "2:1: prefix: only before the first section"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.source);
    // Position 0 means the message starts with the wanted text; more may follow it.
    EXPECT_EQ(0u, CompileError(c.source).find(c.want)) << CompileError(c.source);
  }
}

TEST(KbSourceTest, DecompileNumbersRecordsAsTheLoaderCutsThem) {
  // The 0x01 before д directly follows answers and opens record 2. The one before в has a header
  // section in between, so в and г stay in record 1.
  const std::string plain = Win(
      "\x0BИмя\x01а\x0Aб\x0B\x01в\x0Aг\x01д");
  EXPECT_EQ("header: Имя\n"
            "\n# 1\n"
            "keys: а\n"
            "answers: б\n"
            "header:\n"
            "keys: в\n"
            "answers: г\n"
            "\n# 2\n"
            "keys: д\n",
            DecompileKb(plain));
}

TEST(KbSourceTest, DecompileEscapesWhatEditorsWouldLose) {
  // The CR needs its escape because the line feed written after it would turn it into line syntax.
  // Blanks at either end of a text are escaped, but the one between a and b stays as it is.
  EXPECT_EQ("prefix: x\\x0D\n\n# 1\nanswers: \\x20\\x09a b\\\\c\\x7F\\x98\\x20\n",
            DecompileKb("x\r\x0A \ta b\\c\x7F\x98 "));
  EXPECT_EQ("# 1\nkeys: \\x20\\x20\n", DecompileKb("\x01  "));
}

TEST(KbSourceTest, OddFilesRoundTripByteForByte) {
  ExpectRoundTrip("");
  ExpectRoundTrip("no marker at all\r\n");
  ExpectRoundTrip("\x0A\x0A\x01\x01\x0B\x0B\x04|\x02\x03");
  // All 256 byte values, so each marker, CR, LF and NUL occurs. Doubling the string below also
  // brings every marker back a second time.
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  ExpectRoundTrip(every);
  ExpectRoundTrip(every + every);

  std::mt19937 rng(12345);
  // Bytes weighted towards markers, bars, blanks and backslashes.
  const std::string special = std::string("\x01\x02\x03\x04\x0A\x0B|| \t\\\r#:\x98\x7F\x00", 18);
  for (int round = 0; round < 300; ++round) {
    std::string plain;
    const int length = static_cast<int>(rng() % 200);
    for (int i = 0; i < length; ++i) {
      // About a third of the bytes come from special. Its explicit length of 18 keeps the NUL,
      // where a plain C string would stop, and takes in the literal's own terminator too.
      plain.push_back(rng() % 3 == 0 ? special[rng() % special.size()]
                                     : static_cast<char>(rng() % 256));
    }
    SCOPED_TRACE(round);
    ExpectRoundTrip(plain);
  }
}

// A base large enough to be cut into sections and records in parts: records
// of random sections in random order, with header sections among them.
std::string LargePlain() {
  // 0x01 is listed twice, so it is drawn two times in seven. The index below stays under 7 and
  // never reaches the terminator.
  static const char* const kMarkers = "\x01\x01\x02\x03\x04\x0A\x0B";
  std::mt19937 rng(77);
  std::string plain = "prefix";
  for (int record = 0; record < 50000; ++record) {
    plain += "\x01k" + std::to_string(rng() % 1000);
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) {
      plain += kMarkers[rng() % 7];
      plain += Win(rng() % 2 ? "слово|" : "") + std::to_string(rng() % 100);
    }
    // Closing each round with answers makes the next round's 0x01 follow them directly, which
    // opens a new record.
    plain += "\x0A" + Win("Ответ ") + std::to_string(record);
  }
  return plain;
}

// The engine's loader is the reference for records and header, and a walk with NextSectionMarker
// is the reference for sections.
TEST(KbSourceTest, CutRecordsAgreesWithTheEngine) {
  const std::string plains[] = {
      Win("title\x0BВертун|автор|x|y|z\x01привет|хай\x03погода\x04Народ|Мельник\x0AПривет!|Здравствуй!"
          "\x0Bещё\x02нет\x01пока\x0AПока!\x01\x0A"),
      LargePlain()};
  for (const std::string& plain : plains) {
    CKnowledgeBase kb;
    kb.LoadPlain(plain);
    const KbSource source = DecompiledSections(plain);
    // The sections as a plain walk over the markers finds them.
    const char* const end = plain.data() + plain.size();
    const char* p = NextSectionMarker(plain.data(), end);
    ASSERT_EQ(std::string(plain.data(), p), source.prefix);
    for (const KbSection& s : source.sections) {
      // Must come before p is read: at end there is no marker byte left to compare.
      ASSERT_NE(end, p);
      // The search starts one past the current marker, or it would find that same marker again.
      const char* const next = NextSectionMarker(p + 1, end);
      ASSERT_EQ(static_cast<unsigned char>(*p), s.marker);
      ASSERT_EQ(std::string(p + 1, next), s.text);
      p = next;
    }
    // The walk must finish together with the sections; otherwise the bytes hold a marker that
    // source lacks.
    ASSERT_EQ(end, p);

    const KbRecords cut = CutRecords(source);
    // The counts are asserted before the loop because it indexes all three lists with the same i.
    ASSERT_EQ(kb.RecordCount(), cut.records.size());
    const std::vector<int> lines = DecompiledRecordLines(plain);
    ASSERT_EQ(lines.size(), cut.records.size());
    for (std::size_t i = 0; i < cut.records.size(); ++i) {
      SCOPED_TRACE(i);
      const KbRecordRef want = kb.Records()[i];
      const KbRecord& got = cut.records[i].record;
      ASSERT_EQ(want.keys, got.keys);
      ASSERT_EQ(want.stopWords, got.stopWords);
      ASSERT_EQ(want.context, got.context);
      ASSERT_EQ(want.author, got.author);
      ASSERT_EQ(want.answers, got.answers);
      ASSERT_EQ(lines[i], cut.records[i].firstLine);
    }
    const std::vector<std::string> header = SplitHeaderTexts(cut.header);
    EXPECT_EQ(std::vector<std::string>(kb.Header().begin(), kb.Header().end()), header);
  }
}

}  // namespace
