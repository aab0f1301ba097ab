/*
 * Drives a knowledge base engine from stored bytes to the replies of a conversation, and compares
 * each outcome with worked-out expectations. Test texts are UTF-8: they are turned into
 * Windows-1251, given section markers, scrambled into a temporary file and loaded, and what comes
 * back is converted to UTF-8 for readable failures. An answered remark changes the engine,
 * rotating the chosen record's answers, extending its context and moving the history and author
 * on, so the order of the asks is part of most expectations. A load replaces the records but keeps
 * the conversation and the filter setting. The verdict on plain bytes is also checked by itself,
 * without a file.
 */
#include "engine/knowledge_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "engine/text.h"

namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::string>;

// A record's five texts in UTF-8, so failures read well.
Fields FieldsOf(const KbRecordRef& r) {
  // The order is relied on by position elsewhere: index 2 is the context and index 4 the answers.
  return {WinToUtf8(r.keys), WinToUtf8(r.stopWords), WinToUtf8(r.context), WinToUtf8(r.author),
          WinToUtf8(r.answers)};
}

// The plain text of one record; the texts are UTF-8, "|" separates items.
std::string Rec(const char* keys, const char* answers, const char* stopWords = "",
                const char* context = "", const char* author = "") {
  // The marker itself adds the leading bar on loading, so callers pass "a|b" and the record holds
  // "|a|b".
  std::string plain = "\x01" + Win(keys);
  // Optional sections are left out when empty, because a bare marker would not mean the same: it
  // adds an empty item, and the stop words would load as "|" instead of "".
  if (*stopWords != '\0') plain += "\x02" + Win(stopWords);
  if (*context != '\0') plain += "\x03" + Win(context);
  if (*author != '\0') plain += "\x04" + Win(author);
  // The answers marker is written even for empty answers. It also closes the record: a keys marker
  // right after an answers section starts the next one, so several Rec texts can simply be joined.
  return plain + "\x0A" + Win(answers);
}

// Lists hold a bar before each item, so counting bars counts items: "|a|b" gives 2 and an empty
// list gives 0.
int Items(std::string_view list) { return static_cast<int>(std::count(list.begin(), list.end(), '|')); }

// Each test gets its own engine, with nothing loaded and no history, and its own directory. Within
// one test the engine is shared by all loads, so what an earlier case said is still in the history
// of a later one unless the test makes a fresh engine.
class KnowledgeBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep tests that run at the same time in separate processes
    // from writing over each other's files.
    dir_ = fs::temp_directory_path() /
           ("besedka_kb_" + std::to_string(::getpid()) + "_" + info->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the plain text scrambled, as a .zn file, and returns its path.
  std::string WriteZn(std::string_view plain, const std::string& name = "kb.zn") {
    const std::string path = (dir_ / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the path is returned and loaded.
    std::ofstream(path, std::ios::binary) << Scramble(plain);
    return path;
  }
  // Loads with the default check, which takes files that LoadCheck::kSound refuses, such as an
  // empty one. The same file name is reused, so each call overwrites the text of the one before.
  bool LoadText(std::string_view plain) { return static_cast<bool>(kb_.Load(WriteZn(plain))); }
  // Not a plain query: when a record is chosen, this call rotates its answers, changes its context
  // and pushes the remark into the history.
  std::string Ask(const char* remark) { return WinToUtf8(kb_.Answer(Win(remark))); }
  std::string Header(int i) const { return WinToUtf8(kb_.Header()[i]); }
  Fields RecordFields(int i) const { return FieldsOf(kb_.Records().at(i)); }
  std::string Context(int i) const { return WinToUtf8(kb_.Records().at(i).context); }

  fs::path dir_;
  CKnowledgeBase kb_;
};

// Runs all 256 byte values through, so the wrap-around is covered as well: the cast to unsigned
// char reduces b - kScrambleK modulo 256, and Unscramble must undo it for each value.
TEST(ScrambleTest, InversesAndOffset) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string stored = Scramble(all);
  for (int b = 0; b < 256; ++b) {
    ASSERT_EQ(static_cast<unsigned char>(b - kScrambleK), static_cast<unsigned char>(stored[b]));
  }
  EXPECT_EQ(all, Unscramble(stored));
}

TEST_F(KnowledgeBaseTest, LoadsRecordsAndHeader) {
  ASSERT_TRUE(LoadText(Win("\x0BВертун|автор|x|y|z"
                           "\x01привет|хай\x03погода\x04Народ\x0AПривет!|Здравствуй!"
                           "\x01пока\x0AПока!")));
  ASSERT_EQ(2u, kb_.RecordCount());
  ASSERT_EQ(2u, kb_.Records().size());
  EXPECT_EQ(Fields({"|привет|хай", "", "|погода", "Народ", "|Привет!|Здравствуй!"}), RecordFields(0));
  EXPECT_EQ(Fields({"|пока", "", "", "", "|Пока!"}), RecordFields(1));
  EXPECT_EQ(Fields({"Вертун", "автор", "x", "y", "z"}),
            Fields({Header(0), Header(1), Header(2), Header(3), Header(4)}));
  EXPECT_EQ("[База знаний  загружена (название: Вертун, размер: 2)]", WinToUtf8(kb_.LoadedLine()));
}

// The cases pin when a record ends. A keys marker opens a new record only when it directly follows
// an answers section; after keys, or after a header that interrupts the record, it adds items to
// the record still open. So keys, answers, header, keys, answers is one record with two keys and
// two answers.
TEST_F(KnowledgeBaseTest, SectionWalk) {
  // The case with control bytes passes explicit lengths, 9 for the input and 6 for the wanted
  // keys, because a string built from a bare literal would stop at the NUL.
  static const struct {
    const char* name;
    std::string plain;
    std::vector<Fields> records;
  } kCases[] = {
      {"header between records keeps the record open",
       Win("\x01а\x0Aб\x0Bимя\x01в\x0Aг"), {{"|а|в", "", "", "", "|б|г"}}},
      {"author keeps no bar", Win("\x04Старый|Мельник"), {{"", "", "", "СтарыйМельник", ""}}},
      {"text before the first marker is dropped",
       "\xEF\xBB\xBF" + Win("Заголовок \x01а\x0Aб"), {{"|а", "", "", "", "|б"}}},
      {"repeated marker adds an item", Win("\x01привет|здорово\x01хай"),
       {{"|привет|здорово|хай", "", "", "", ""}}},
      {"context or stop words after answers keep the record open",
       Win("\x01а\x0Aб\x03в\x02г\x0Aд\x01е"),
       {{"|а", "|г", "|в", "", "|б|д"}, {"|е", "", "", "", ""}}},
      {"control bytes other than markers are text",
       std::string("\x01" "a\r\x00\x05" "b\x0A" "c\x0C", 9), {{std::string("|a\r\x00\x05" "b", 6), "", "", "", "|c\x0C"}}},
      {"file ending inside a record", Win("\x01а\x0Aб\x01в\x02"),
       {{"|а", "", "", "", "|б"}, {"|в", "|", "", "", ""}}},
      {"header only", Win("\x0Bимя"), {{"", "", "", "", ""}}},
      {"empty file", "", {{"", "", "", "", ""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LoadText(c.plain));
    ASSERT_EQ(c.records.size(), kb_.RecordCount());
    ASSERT_EQ(c.records.size(), kb_.Records().size());
    for (std::size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(c.records[i], RecordFields(i));
  }
}

// Records are held over the loaded bytes in several layouts (as they lie,
// rewritten in place, or copied aside when a field is too long); choosing a
// record rotates its answers where they lie and replaces its context. Each
// choice must change that record alone, in every layout.
TEST_F(KnowledgeBaseTest, ChoosingChangesOnlyTheChosenRecordInEveryLayout) {
  // As Windows-1251 the list takes 630 bytes: 80 times a bar and five letters, plus 150 digits.
  // The callers below skip its first bar, since the section marker adds one.
  std::string longList;
  for (int i = 0; i < 80; ++i) longList += "|слово" + std::to_string(i);
  const std::string plain =
      Rec("кофе", "A1|A2", "", "тема", "Автор") +               // sections in order
      Win("\x01чай\x04Ста|рый\x02нет\x0A" "B1|B2") +              // author with a bar, out of order
      Win("\x01сок\x0A" "C1\x0Bимя\x01вода\x0A" "C2") +              // a header amid its sections
      Rec("мед", "D1|D2|D3", "", longList.c_str() + 1) +       // a context too long to describe
      Rec("хлеб", "E1|E2", longList.c_str() + 1) +             // stop words too long
      Rec("соль", "F1|F2", "", "", "Последний");
  ASSERT_TRUE(LoadText(plain));
  ASSERT_EQ(6u, kb_.RecordCount());
  EXPECT_EQ(Fields({"|чай", "|нет", "", "Старый", "|B1|B2"}), RecordFields(1));
  EXPECT_EQ(Fields({"|сок|вода", "", "", "", "|C1|C2"}), RecordFields(2));
  // A snapshot taken before any choice. The loop then updates only the chosen record's entry, so a
  // change that leaks into a neighbour shows up as a mismatch, at this remark or a later one.
  std::vector<Fields> want;
  for (std::size_t i = 0; i < kb_.Records().size(); ++i) want.push_back(RecordFields(static_cast<int>(i)));
  // Three of the records are chosen twice, so a record already rotated and given a new context is
  // changed again. The bread record is never asked for, and its long stop words must hold
  // throughout.
  for (const char* remark : {"кофе", "чай", "вода", "мед", "соль", "чай", "мед", "кофе"}) {
    SCOPED_TRACE(remark);
    const std::string variant = Ask(remark);
    const int chosen = kb_.LastChosen();
    ASSERT_GE(chosen, 0);
    // NextVariant gives the next answer and rotates the list passed to it, so running it on the
    // expected list foretells both the reply and the order the engine must leave behind.
    std::string answers = Win(want[chosen][4].c_str());
    EXPECT_EQ(variant, WinToUtf8(NextVariant(answers)));
    want[chosen][4] = WinToUtf8(answers);
    // Taken from the engine as it is: this test is about which record changes, and the learned
    // words themselves are checked by the learning tests.
    want[chosen][2] = Context(chosen);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], RecordFields(static_cast<int>(i))) << i;
  }
}

TEST_F(KnowledgeBaseTest, HeaderItemsRepeat) {
  // Five header places are filled by going round the items found: with a and b, place 4 gets item
  // 4 mod 2 = 0, which is a. Items beyond the fifth are ignored, and without a header all places
  // are empty. The literals are split after the marker because a and b are hex digits and would be
  // read as part of the escape.
  static const struct { const char* header; Fields want; } kCases[] = {
      {"\x0B" "a|b", {"a", "b", "a", "b", "a"}},
      {"\x0B" "a\x01k\x0B" "b", {"a", "b", "a", "b", "a"}},  // collected across the file
      {"\x01k", {"", "", "", "", ""}},
      {"\x0B" "1|2|3|4|5|6", {"1", "2", "3", "4", "5"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.header);
    ASSERT_TRUE(LoadText(c.header));
    EXPECT_EQ(c.want, Fields({Header(0), Header(1), Header(2), Header(3), Header(4)}));
  }
}

TEST_F(KnowledgeBaseTest, EmptyFileGivesOneEmptyRecord) {
  ASSERT_TRUE(LoadText(""));
  EXPECT_EQ(1u, kb_.RecordCount());
  EXPECT_EQ("[База знаний  загружена (название: , размер: 1)]", WinToUtf8(kb_.LoadedLine()));
  // The single record has no keys, so no word can hit it.
  EXPECT_EQ("", Ask("привет"));
}

TEST_F(KnowledgeBaseTest, LoadsBeyondTheFirstTwoThousandRecords) {
  std::string plain = Win("\x0BБольшая");
  // Words match whole keys only, so each of the numbered keys belongs to exactly one record and
  // the reply proves which one was reached.
  for (int i = 0; i < 2500; ++i) plain += "\x01k" + std::to_string(i) + "\x0A" "a" + std::to_string(i);
  ASSERT_TRUE(LoadText(plain));
  EXPECT_EQ(2500u, kb_.RecordCount());
  EXPECT_EQ(Fields({"|k2499", "", "", "", "|a2499"}), RecordFields(2499));
  EXPECT_EQ("a2499", Ask("k2499"));
  EXPECT_EQ("a2000", Ask("k2000"));
  EXPECT_EQ("[База знаний  загружена (название: Большая, размер: 2500)]", WinToUtf8(kb_.LoadedLine()));
}

TEST_F(KnowledgeBaseTest, SecondLoadReplacesRecordsAndKeepsConversation) {
  ASSERT_TRUE(LoadText(Win("\x0BПервая") + Rec("привет", "Привет!", "", "", "Пушкин")));
  kb_.SetFilterAbuse(true);
  ASSERT_EQ("Привет!", Ask("Привет всем"));
  ASSERT_TRUE(LoadText(Win("\x0BВторая") + Rec("пока", "Пока!", "", "", "Гоголь")));
  EXPECT_EQ(1u, kb_.RecordCount());
  EXPECT_EQ("Вторая", Header(0));
  // The old key must be gone along with its record. Being unanswered, this remark also leaves the
  // history and author alone, so the checks below still see the conversation held before the load.
  EXPECT_EQ("", Ask("привет"));
  EXPECT_EQ(Win("Привет всем"), kb_.History()[9]);
  EXPECT_EQ("Пушкин", WinToUtf8(kb_.Author()));
  EXPECT_TRUE(kb_.FilterAbuse());
  // The new record learns the history kept from before the load.
  EXPECT_EQ("Пока!", Ask("пока"));
  EXPECT_EQ("|привет|всем", Context(0));
  EXPECT_EQ("Пушкин", WinToUtf8(kb_.PreviousAuthor()));
}

TEST_F(KnowledgeBaseTest, FailedLoadLeavesEverythingAsItWas) {
  ASSERT_TRUE(LoadText(Win("\x0BВертун") + Rec("кофе", "Кофе!") + Rec("чай", "Чай!")));
  std::vector<KbRecord> before;
  // Copied, because a KbRecordRef refers to texts the engine holds: with references alone the
  // later comparison would set the engine against itself.
  for (const KbRecordRef& r : kb_.Records()) before.push_back(KbRecord::Copy(r));
  const std::string line = kb_.LoadedLine();
  static const struct {
    const char* name;
    LoadStatus status;
  } kBadPaths[] = {{"missing.zn", LoadStatus::kMissing},
                   {"", LoadStatus::kMissing},
                   {".", LoadStatus::kUnreadable},
                   {"empty.zn", LoadStatus::kNotKnowledgeBase}};
  // Creates a file of zero bytes. Only the sound check refuses it; the default load would accept
  // it as one empty record.
  std::ofstream(dir_ / "empty.zn");
  for (const auto& [name, status] : kBadPaths) {
    SCOPED_TRACE(name);
    // The empty name must stay an empty path: joined to the directory it would name the directory
    // itself and give kUnreadable instead of kMissing.
    const std::string path = *name == '\0' ? std::string() : (dir_ / name).string();
    EXPECT_EQ(status, kb_.Load(path, LoadCheck::kSound).status);
    EXPECT_EQ(2u, kb_.RecordCount());
    ASSERT_EQ(before.size(), kb_.Records().size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(FieldsOf(before[i].Ref()), RecordFields(i));
    EXPECT_EQ(line, kb_.LoadedLine());
  }
  EXPECT_FALSE(kb_.Load(dir_.string()));  // a directory opens but cannot be read
  EXPECT_EQ(2u, kb_.RecordCount());
  EXPECT_EQ("Чай!", Ask("чай"));
}

// The verdict on plain bytes that the bot's loads and besedka-kb check give.
TEST(CheckKbPlainTest, RefusesWhatIsNoSoundKnowledgeBase) {
  const std::string header = Win("\x0BИмя|автор");
  // In Windows-1251 the header takes 10 bytes, the first record 26 and the second 47, 83 in all.
  // Half of that is 41 bytes, which ends after the marker and four letters of the second record's
  // keys; changing these texts can move that cut elsewhere.
  const std::string sound = header + Rec("привет|здравствуй", "Привет!") +
                            Rec("погода|дождь|снег|ветер", "Погода как погода.", "", "", "Оля");
  std::string random(4096, '\0');
  // A fixed start value makes the same bytes on each run, so the expected fault does not vary. The
  // top byte of the state is used because the low bits of such a generator repeat after short
  // periods.
  unsigned state = 12345;
  for (char& c : random) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  // The length 6 keeps the NUL and the byte after it. The NUL is the fifth of these bytes, so its
  // offset from zero is the size of the sound text plus 4.
  const std::string nul = sound + std::string("\x01x\x0Ay\0z", 6);
  static const struct {
    const char* name;
    std::string plain;
    KbFault fault;
    std::size_t record;
  } kCases[] = {
      {"sound", sound, KbFault::kNone, 0},
      {"sound, with carriage returns, a tab and a title before the first marker",
       "title\x07\r" + Win("\x0BИмя\r\x01а\tб\r\x0Aв\r"), KbFault::kNone, 0},
      {"empty", "", KbFault::kEmpty, 0},
      {"random bytes", random, KbFault::kControlByte, 0},
      {"a NUL in the answers of the third record", nul, KbFault::kControlByte, 3},
      // Half of the file ends in the second record's keys.
      {"half of the file", sound.substr(0, sound.size() / 2), KbFault::kCutRecord, 2},
      {"cut right after a keys marker", sound + "\x01", KbFault::kCutRecord, 3},
      {"no header", sound.substr(header.size()), KbFault::kNoName, 0},
      {"a header without a name", Win("\x0B|автор") + sound.substr(header.size()), KbFault::kNoName, 0},
      {"no record with both keys and answers", Win("\x0BИмя\x01а\x0A|\x01\x0Aб"), KbFault::kNoAnsweringRecord, 0},
      {"a header alone", Win("\x0BИмя"), KbFault::kNoAnsweringRecord, 0},
      // Nothing tells a cut inside the last record's answers from a shorter
      // answer: the format has no length or end mark.
      {"cut inside the last answers", sound.substr(0, sound.size() - 3), KbFault::kNone, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const LoadResult verdict = CheckKbPlain(c.plain);
    EXPECT_EQ(c.fault == KbFault::kNone ? LoadStatus::kLoaded : LoadStatus::kNotKnowledgeBase, verdict.status);
    EXPECT_EQ(c.fault, verdict.fault);
    // Records are numbered from 1 in a verdict; 0 in the table means that the case does not check
    // the number.
    if (c.record != 0) {
      EXPECT_EQ(c.record, verdict.record);
    }
  }
  // A control byte is named with its place.
  const LoadResult atNul = CheckKbPlain(nul);
  EXPECT_EQ(0u, static_cast<unsigned>(atNul.byte));
  EXPECT_EQ(sound.size() + 4, atNul.offset);
  EXPECT_EQ("это не база знаний: управляющий байт 0x00 в записи 3 (байт " + std::to_string(sound.size() + 4) +
                " файла)",
            WinToUtf8(LoadFailureReasonWin(atNul)));
}

// The window loads any file it can read; the bot's check refuses the same
// file and keeps the knowledge base it had.
TEST_F(KnowledgeBaseTest, OnlyTheSoundCheckRefusesAReadableFile) {
  ASSERT_TRUE(LoadText(Win("\x0BВертун") + Rec("кофе", "Кофе!")));
  const std::string half = WriteZn(Win("\x0BДругая") + Rec("чай", "Чай!") + "\x01пол", "half.zn");
  const LoadResult refused = kb_.Load(half, LoadCheck::kSound);
  // The file ends in a record that has keys and no answers section yet, which the sound check
  // takes for a cut. The default load below accepts it and counts that record as the second.
  EXPECT_EQ(KbFault::kCutRecord, refused.fault);
  EXPECT_EQ("Кофе!", Ask("кофе"));
  EXPECT_EQ("Вертун", Header(0));
  EXPECT_TRUE(kb_.Load(half));
  EXPECT_EQ("Другая", Header(0));
  EXPECT_EQ(2u, kb_.RecordCount());
}

TEST_F(KnowledgeBaseTest, NothingAnsweredBeforeLoad) {
  EXPECT_EQ("", Ask("привет"));
  // Zero records, unlike a loaded empty file, which counts as one.
  EXPECT_EQ(0u, kb_.RecordCount());
  EXPECT_EQ("[База знаний  загружена (название: , размер: 0)]", WinToUtf8(kb_.LoadedLine()));
}

// Each case loads the records and asks one remark; the answer names the
// record that was chosen.
TEST_F(KnowledgeBaseTest, Scoring) {
  // A key hit scores 10, or 9 when the record's keys text is longer than the shortest one hit so
  // far, the length mark; the hits add up and a tie goes to the later record. With "s t a", S sets
  // the mark to 2 through s and is then cancelled by t, so X and Y get 9 each and Y wins; without
  // S, X gets 10 and Y 9. A stop word only wipes what was scored before it, so in "кофе не кофе"
  // the last word still brings 10.
  static const struct {
    const char* name;
    std::vector<std::string> records;
    const char* remark;
    const char* want;
  } kCases[] = {
      {"tie goes to the later record", {Rec("кофе", "A"), Rec("кофе", "B")}, "кофе", "B"},
      {"long keys first: 10 and 10, tie",
       {Rec("привет|здравствуй|хай", "A"), Rec("привет", "B")}, "привет", "B"},
      {"short keys first: 10, then 9",
       {Rec("привет", "B"), Rec("привет|здравствуй|хай", "A")}, "привет", "B"},
      {"two matches beat one, short first", {Rec("да", "A"), Rec("да|конечно|ага", "B")},
       "да, конечно", "B"},
      {"two matches beat one, long first", {Rec("да|конечно|ага", "B"), Rec("да", "A")},
       "да, конечно", "B"},
      {"without a shorter match the shorter of two wins",
       {Rec("a|x", "X"), Rec("a|yy", "Y")}, "s t a", "X"},
      {"a record cancelled by its stop word still sets the length mark",
       {Rec("s", "S", "t"), Rec("a|x", "X"), Rec("a|yy", "Y")}, "s t a", "Y"},
      {"every occurrence counts", {Rec("чай|мёд", "B"), Rec("кофе", "A")}, "кофе кофе чай мёд", "A"},
      {"stop word after the key cancels", {Rec("кофе", "A", "не")}, "кофе не люблю", ""},
      {"stop word before the key cancels nothing later", {Rec("кофе", "A", "не")},
       "не люблю кофе", "A"},
      {"key after a stop word counts again", {Rec("кофе", "A", "не")}, "кофе не кофе", "A"},
      {"a cancelled record loses to a weaker one",
       {Rec("кофе|чай", "A", "не"), Rec("чай|сахар|мёд", "B")}, "кофе кофе чай не", "B"},
      {"words are compared lower-cased, whole",
       {Rec("привет", "A"), Rec("при", "B")}, "ПРИВЕТ!!", "A"},
      {"upper-case key items never match", {Rec("Привет", "A")}, "Привет", ""},
      {"no key word", {Rec("кофе", "A")}, "чай", ""},
      {"empty remark", {Rec("кофе", "A")}, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string plain;
    for (const std::string& r : c.records) plain += r;
    // The history runs on from case to case, but the records are loaded anew without contexts and
    // asked once, so earlier remarks cannot add to a score.
    ASSERT_TRUE(LoadText(plain));
    EXPECT_EQ(c.want, Ask(c.remark));
  }
}

TEST_F(KnowledgeBaseTest, ContextAddsButNeverChoosesAlone) {
  // Each context word found in the recent history adds 1 to a record that a key already hit: for
  // "кофе" C1 gets 10 + 2 and C2 only 10, though C2 would win a tie. Z has context words too, but
  // no key hit, so it stays out.
  ASSERT_TRUE(LoadText(Rec("погода", "Погода", "", "", "") +
                       Rec("кофе", "C1", "", "погода|дождь") + Rec("кофе", "C2") +
                       Rec("зонт", "Z", "", "погода|дождь|гроза")));
  ASSERT_EQ("Погода", Ask("Погода, дождь"));
  // The record with context words of the previous remark beats its later twin.
  EXPECT_EQ("C1", Ask("кофе"));
  // History now ends with "погода, дождь" and "кофе"; context alone chooses nothing.
  EXPECT_EQ("", Ask("гроза"));
  EXPECT_EQ(Win("кофе"), kb_.History()[9]);
}

TEST_F(KnowledgeBaseTest, ContextReadsOnlyTheTwoNewestRemarks) {
  ASSERT_TRUE(LoadText(Rec("a|b|c", "ABC") + Rec("кофе", "C1", "", "a") + Rec("кофе", "C2")));
  ASSERT_EQ("ABC", Ask("a"));
  ASSERT_EQ("ABC", Ask("b"));
  EXPECT_EQ("C1", Ask("кофе"));  // "a" is still among the two newest
  // When C1 answered, it learned the words of the remarks before, a and b, and not the one being
  // answered. So neither "кофе" nor "c" is in its context, and below both records score 10 and the
  // later one wins.
  ASSERT_EQ("ABC", Ask("c"));
  EXPECT_EQ("C2", Ask("кофе"));  // the two newest are now "кофе" and "c"
}

TEST_F(KnowledgeBaseTest, UnansweredRemarkLeavesNoTrace) {
  ASSERT_TRUE(LoadText(Rec("погода", "P", "", "", "Пушкин") + Rec("кофе", "C1", "", "погода") +
                       Rec("кофе", "C2")));
  ASSERT_EQ("P", Ask("погода"));
  const std::array<std::string, 10> history = kb_.History();
  EXPECT_EQ("", Ask("ничего"));
  // Two such remarks are needed: the context step reads the two newest remarks, so if both had
  // entered the history, "погода" would be out of reach and C2 would win the tie at the end.
  EXPECT_EQ("", Ask("совсем ничего"));
  EXPECT_EQ(history, kb_.History());
  EXPECT_EQ("Пушкин", WinToUtf8(kb_.Author()));
  EXPECT_EQ("|погода", Context(1));
  EXPECT_EQ("C1", Ask("кофе"));  // still sees "погода"
}

TEST_F(KnowledgeBaseTest, AuthorsMoveOn) {
  ASSERT_TRUE(LoadText(Rec("стих", "Мороз и солнце", "", "", "Пушкин") +
                       Rec("парус", "Белеет парус", "", "", "Лермонтов") +
                       Rec("кто", "_AUTHOR_", "", "", "Народ")));
  ASSERT_EQ("Мороз и солнце", Ask("стих"));
  EXPECT_EQ("Пушкин", WinToUtf8(kb_.Author()));
  EXPECT_EQ("", WinToUtf8(kb_.PreviousAuthor()));
  // The placeholder comes back as stored. The record's own author has already become the current
  // one, so the author of the quoted answer is found in PreviousAuthor.
  ASSERT_EQ("_AUTHOR_", Ask("кто это сказал?"));
  EXPECT_EQ("Народ", WinToUtf8(kb_.Author()));
  EXPECT_EQ("Пушкин", WinToUtf8(kb_.PreviousAuthor()));
  ASSERT_EQ("Белеет парус", Ask("парус"));
  EXPECT_EQ("Лермонтов", WinToUtf8(kb_.Author()));
  EXPECT_EQ("Народ", WinToUtf8(kb_.PreviousAuthor()));
}

TEST_F(KnowledgeBaseTest, AnswersRotate) {
  ASSERT_TRUE(LoadText(Rec("привет", "Привет!|Здравствуй!|Хай")));
  EXPECT_EQ("Привет!", Ask("привет"));
  EXPECT_EQ("Здравствуй!", Ask("привет"));
  EXPECT_EQ("Хай", Ask("привет"));
  EXPECT_EQ("Привет!", Ask("привет"));
}

TEST_F(KnowledgeBaseTest, ChosenRecordWithoutAnswersStillMovesOn) {
  ASSERT_TRUE(LoadText("\x01" "a\x04" "X\x0A\x01" "b\x0A" "B"));
  // An empty reply does not mean that no record was chosen: here the remark enters the history,
  // the author changes, and the next record learns the word.
  EXPECT_EQ("", Ask("a"));
  EXPECT_EQ("a", kb_.History()[9]);
  EXPECT_EQ("X", kb_.Author());
  EXPECT_EQ("B", Ask("b"));
  EXPECT_EQ("|a", Context(1));
}

TEST_F(KnowledgeBaseTest, FilterPassesOverObsceneVariants) {
  ASSERT_TRUE(LoadText(Rec("привет", "_ABUSE_ бла|Привет")));
  kb_.SetFilterAbuse(true);
  // With the filter on, each ask moves both variants through the rotation, the obscene one unsaid,
  // so the list ends as it began. That is why the first ask with the filter off gets the obscene
  // variant.
  EXPECT_EQ("Привет", Ask("привет"));
  EXPECT_EQ("Привет", Ask("привет"));
  kb_.SetFilterAbuse(false);
  // The passed-over variant stayed in the rotation.
  EXPECT_EQ("_ABUSE_ бла", Ask("привет"));
  EXPECT_EQ("Привет", Ask("привет"));
  EXPECT_EQ("_ABUSE_ бла", Ask("привет"));
}

TEST_F(KnowledgeBaseTest, FilterSkipsRecords) {
  // In the length mark case, S is absent with the filter on, so X scores 10 and Y, longer, 9. With
  // it off, S sets the mark to 2 before its stop word cancels it; X and Y then get 9 each and the
  // later Y wins.
  static const struct {
    const char* name;
    std::string plain;
    const char* remark;
    const char* filterOn;
    const char* filterOff;
  } kCases[] = {
      {"every variant obscene", Rec("кофе", "Чай?") + Rec("кофе", "_ABUSE_|ну _ABUSE_"), "кофе",
       "Чай?", "_ABUSE_"},
      {"answers without a bar", Rec("кофе", "Чай?") + "\x01" + Win("кофе"),
       "кофе", "Чай?", ""},
      {"a skipped record sets no length mark",
       Rec("s", "_ABUSE_", "t") + Rec("a|x", "X") + Rec("a|yy", "Y"), "s t a", "X", "Y"},
      {"skipped and nothing else matches", Rec("кофе", "_ABUSE_"), "кофе", "", "_ABUSE_"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LoadText(c.plain));
    kb_.SetFilterAbuse(true);
    EXPECT_EQ(c.filterOn, Ask(c.remark));
    // Loaded again because the first ask may have rotated the answers and changed a context. The
    // filter is set after each load since a load keeps the old setting.
    ASSERT_TRUE(LoadText(c.plain));
    kb_.SetFilterAbuse(false);
    EXPECT_EQ(c.filterOff, Ask(c.remark));
  }
}

TEST_F(KnowledgeBaseTest, FirstAnswerCutsContextToTenItems) {
  static const struct { const char* context; const char* want; } kCases[] = {
      {"1|2|3|4|5|6|7|8|9|10|11|12", "|3|4|5|6|7|8|9|10|11|12"},
      {"1|2|3|4|5|6|7|8|9|10|11", "|2|3|4|5|6|7|8|9|10|11"},
      {"1|2|3|4|5|6|7|8|9|10", "|1|2|3|4|5|6|7|8|9|10"},
      {"1|2", "|1|2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.context);
    // A fresh engine has no history, so nothing is learned and only the cut to the last ten items
    // shows: of 12 items the first two go. On a shared engine the remark of the case before would
    // be appended.
    CKnowledgeBase fresh;
    ASSERT_TRUE(fresh.Load(WriteZn(Rec("кофе", "A", "", c.context))));
    // Called without Ask and its conversion, so the remark is given as Windows-1251 bytes.
    ASSERT_EQ("A", fresh.Answer("\xEA\xEE\xF4\xE5"));
    EXPECT_EQ(c.want, fresh.Records()[0].context);
  }
  // No context at all stays empty.
  ASSERT_TRUE(LoadText(Rec("кофе", "A")));
  // The fixture's engine has answered nothing yet in this test, so its history is empty as well.
  ASSERT_EQ("A", Ask("кофе"));
  EXPECT_EQ("", Context(0));
}

TEST_F(KnowledgeBaseTest, LearnsTheHistoryWords) {
  ASSERT_TRUE(LoadText(Rec("привет", "П") + Rec("дела", "Д") + Rec("пока", "Б", "", "старое") +
                       Rec("ещё", "Е")));
  ASSERT_EQ("П", Ask("Привет всем"));
  ASSERT_EQ("Д", Ask("Как ДЕЛА?"));
  // The record learns from the two remarks before this one; the words of this remark first appear
  // in the context of the record chosen next.
  ASSERT_EQ("Б", Ask("Ну, пока"));
  // The final bar from "?" is dropped; the words arrive lower-cased.
  EXPECT_EQ("|старое|привет|всем|как|дела", Context(2));
  // Learning lower-cases the history it reads; the newest remark stays as passed.
  EXPECT_EQ("привет всем", WinToUtf8(kb_.History()[7]));
  // Learning changes only the case of the history; delimiters such as the question mark stay there
  // and are dropped only in the word list.
  EXPECT_EQ("как дела?", WinToUtf8(kb_.History()[8]));
  EXPECT_EQ("Ну, пока", WinToUtf8(kb_.History()[9]));
  ASSERT_EQ("Е", Ask("ещё"));
  EXPECT_EQ("|привет|всем|как|дела|ну|пока", Context(3));  // a final letter is kept
}

// Learning joins the words of the history as it stands at each answer: a
// remark that entered raw and was lower-cased later, one repeated in other
// cases, remarks opening or ending in delimiters, and more than ten of them,
// so that the history wraps. Each learned context must end with the word
// list of a copy of the history taken just before the answer.
TEST_F(KnowledgeBaseTest, LearnedWordsFollowTheHistoryAsItMoves) {
  ASSERT_TRUE(LoadText(Rec("кофе", "A")));
  static const char* const kRemarks[] = {
      "КОФЕ Есть?", "КОФЕ Есть?", "кофе есть?", ", , кофе", "Кофе!!! ...", "кофе ЧАЙ|чай",
      "ВОТ кофе", "кофе", "Ёж и КОФЕ", "кофе, ТОЧНО", "КОФЕ Есть?", "кофе,Сахар", "еще КОФЕ.", "кофе"};
  for (const char* remark : kRemarks) {
    SCOPED_TRACE(remark);
    std::array<std::string, 10> history = kb_.History();
    // BuildWordList lower-cases the array it reads, just as learning does with the engine's
    // history. Hence the copy, and hence the copy can stand for the expected history below.
    std::string want = BuildWordList(history);
    if (!want.empty() && want.back() == '|') want.pop_back();
    ASSERT_EQ("A", Ask(remark));
    const std::string context(kb_.Records()[0].context);
    // Only the end is compared, because items kept from earlier answers stand in front of the
    // newly learned ones.
    EXPECT_TRUE(context.ends_with(want)) << WinToUtf8(context) << " / " << WinToUtf8(want);
    // The history as the copy had it lower-cased, the new remark as passed.
    for (std::size_t i = 1; i < history.size(); ++i) EXPECT_EQ(history[i], kb_.History()[i - 1]);
    EXPECT_EQ(Win(remark), kb_.History().back());
  }
}

TEST_F(KnowledgeBaseTest, ContextKeepsTenItemsPlusTheHistory) {
  ASSERT_TRUE(LoadText(Rec("кофе", "A")));
  // Before each answer the context is cut to its last ten items, then one word is added for each
  // remark in the history, which holds at most ten. The sixth ask finds 10 items and five remarks
  // and gives 15; the seventh cuts 15 to 10 and adds six, 16; from the eleventh on it is 10 + 10 =
  // 20.
  const int kWant[] = {0, 1, 3, 6, 10, 15, 16, 17, 18, 19, 20, 20, 20};
  for (int want : kWant) {
    ASSERT_EQ("A", Ask("кофе"));
    EXPECT_EQ(want, Items(kb_.Records()[0].context));
  }
}

}  // namespace
