#include "tools/kb/kb_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "tools/kb/kb_source.h"

namespace {

namespace fs = std::filesystem;

// What one run of the tool left behind. The two streams are kept apart because several tests check
// that a message went to one and not to the other.
struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// Three records, each with a part to play. Record 1 has two answers, so rotation shows. Record 2
// has one answer with "_ABUSE_" and one without, so the filter has something to skip and something
// left. Record 3 has no author and asks for "_AUTHOR_", which has to come from an earlier reply.
// The text is UTF-8; compile turns it into Windows-1251.
constexpr const char* kSource =
    "header: Тест|автор\n"
    "keys: привет|здравствуй\n"
    "author: Оля\n"
    "answers: Привет, _NAME_!|Здравствуй!\n"
    "keys: ругайся\n"
    "author: Коля\n"
    "answers: _ABUSE_ сам такой|Не буду.\n"
    "keys: кто|сказал\n"
    "answers: Это _AUTHOR_ сказал.\n";

// Takes a full path, unlike the fixture's Read(), which looks in the test's directory. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadSource(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class KbCommandsTest : public ::testing::Test {
 protected:
  // The test's name is part of the directory's name, which keeps the tests of this fixture apart.
  // Whatever an interrupted run left there is removed first, so a stale output file cannot make a
  // test pass.
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("kb_commands_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }

  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the next command opens it. Binary mode keeps CR, LF and control bytes as given.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // Calls the tool once with fresh streams, so nothing carries over between calls except files.
  // The last flag stays false here; the test that expects a progress line sets it in a KbToolIo of
  // its own.
  RunResult Run(std::vector<std::string> args, const std::string& input = "",
                bool interactive = false) const {
    std::istringstream in(input);
    std::ostringstream out, err;
    KbToolIo io{in, out, err, interactive, false};
    const int status = RunKbTool(args, io);
    return {status, out.str(), err.str()};
  }

  // Compiles kSource (or another source) to name.zn and returns its path.
  std::string Kb(const std::string& source = kSource, const std::string& name = "kb") const {
    // The source stays beside the result, and tests rely on both: Stats reads kb.txt, and the lint
    // test reads warn.txt after warn.zn. The status check is an EXPECT because an ASSERT cannot be
    // used in a function that returns a value, so a failed compile is reported but the test goes
    // on.
    Write(name + ".txt", source);
    const RunResult r = Run({"compile", Path(name + ".txt"), Path(name + ".zn")});
    EXPECT_EQ(0, r.status) << r.err;
    return Path(name + ".zn");
  }

  fs::path m_dir;
};

TEST_F(KbCommandsTest, PackAndUnpackScrambleEveryByte) {
  std::string plain;
  // All 256 byte values, among them NUL, CR and LF, so a text-mode read or write would show as a
  // changed size or byte.
  for (int b = 0; b < 256; ++b) plain.push_back(static_cast<char>(b));
  Write("plain", plain);
  ASSERT_EQ(0, Run({"pack", Path("plain"), Path("out.zn")}).status);
  const std::string stored = Read("out.zn");
  ASSERT_EQ(plain.size(), stored.size());
  for (int b = 0; b < 256; ++b) {
    // The subtraction wraps modulo 256: byte 0 is stored as 256 - kScrambleK. Both sides are cast
    // to unsigned char because the difference is a possibly negative int and a plain char may be
    // signed.
    EXPECT_EQ(static_cast<unsigned char>(b - kScrambleK), static_cast<unsigned char>(stored[b]));
  }
  ASSERT_EQ(0, Run({"unpack", Path("out.zn"), Path("back")}).status);
  EXPECT_EQ(plain, Read("back"));
}

TEST_F(KbCommandsTest, CompileThenDecompileThenCompileIsByteIdentical) {
  const std::string zn = Kb();
  const std::string start =
      Win(std::string("\x0BТест|автор\x01привет|здравствуй\x04Оля\x0A") + "Привет, _NAME_!|Здравствуй!");
  EXPECT_EQ(start, Unscramble(Read("kb.zn")).substr(0, start.size()));
  const RunResult toStdout = Run({"decompile", zn});
  ASSERT_EQ(0, toStdout.status);
  ASSERT_EQ(0, Run({"decompile", zn, Path("again.txt")}).status);
  EXPECT_EQ(toStdout.out, Read("again.txt"));
  ASSERT_EQ(0, Run({"compile", Path("again.txt"), Path("again.zn")}).status);
  EXPECT_EQ(Read("kb.zn"), Read("again.zn"));
}

TEST_F(KbCommandsTest, TheBundledKnowledgeBaseRoundTrips) {
  const std::string source = std::string(BESEDKA_SOURCE_DIR) + "/kb/Вертун.txt";
  ASSERT_EQ(0, Run({"compile", source, Path("v.zn")}).status);
  ASSERT_EQ(0, Run({"decompile", Path("v.zn"), Path("v.txt")}).status);
  ASSERT_EQ(0, Run({"compile", Path("v.txt"), Path("v2.zn")}).status);
  ASSERT_EQ(0, Run({"decompile", Path("v2.zn"), Path("v2.txt")}).status);
  EXPECT_EQ(Read("v.zn"), Read("v2.zn"));
  EXPECT_EQ(Read("v.txt"), Read("v2.txt"));
}

// check gives besedka-bot's verdict: 0 for a file it would load, 1 and the
// reason for one it would refuse.
TEST_F(KbCommandsTest, CheckGivesTheBotsVerdict) {
  Kb();
  const std::string plain = Unscramble(Read("kb.zn"));
  std::string random(4096, '\0');
  // A fixed seed and unsigned arithmetic, which wraps without undefined behaviour, give the same
  // noise in each run, so the expected message holds. The top byte is taken because the low bits
  // of such a generator repeat after short periods.
  unsigned state = 7;
  for (char& c : random) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  // Drops everything before the first 0x01, which is the whole header, and keeps the records
  // intact.
  const std::string noHeader = plain.substr(plain.find('\x01'));
  Write("empty.zn", "");
  Write("random.zn", random);
  // The header and record 1 take 61 bytes and half the file is about 66, so the cut falls inside
  // the keys of record 2, before its answers begin.
  Write("half.zn", Scramble(plain.substr(0, plain.size() / 2)));
  Write("noheader.zn", Scramble(noHeader));
  static const struct {
    const char* file;
    int status;
    const char* said;  // on stdout for 0, after "besedka-kb: FILE: " on stderr for 1
  } kCases[] = {
      {"kb.zn", 0, ": a sound knowledge base, Тест, 3 records\n"},
      {"missing.zn", 1, "no such file\n"},
      {"empty.zn", 1, "the file is empty\n"},
      {"random.zn", 1, "not a knowledge base: control byte "},
      {"half.zn", 1, "the file is cut short: its last record (2) has no answers\n"},
      {"noheader.zn", 1, "not a knowledge base: no header with a name\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const RunResult r = Run({"check", Path(c.file)});
    EXPECT_EQ(c.status, r.status);
    if (c.status == 0) {
      EXPECT_EQ(Path(c.file) + c.said, r.out);
      EXPECT_EQ("", r.err);
    } else {
      // rfind with position 0 tests for a prefix. The rest stays open because the message for
      // random.zn goes on with details of the byte that was found.
      EXPECT_EQ(0u, r.err.rfind("besedka-kb: " + Path(c.file) + ": " + c.said, 0)) << r.err;
      EXPECT_EQ("", r.out);
    }
  }
  const std::string bundled = Kb(ReadSource(std::string(BESEDKA_SOURCE_DIR) + "/kb/Вертун.txt"), "bundled");
  EXPECT_EQ(0, Run({"check", bundled}).status);
}

// Any warning lint gives for the bundled text fails this test, so an edit to that knowledge base
// has to pass lint too.
TEST_F(KbCommandsTest, TheBundledKnowledgeBaseLintsClean) {
  const RunResult r = Run({"lint", std::string(BESEDKA_SOURCE_DIR) + "/kb/Вертун.txt"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
}

TEST_F(KbCommandsTest, BadInputGivesOneLineNamingTheFile) {
  const std::string zn = Kb();
  // The euro sign exists in Windows-1251 and "ü" does not. "answers: " fills columns 1 to 9, the
  // euro sign is column 10 and "ü" column 11, so the expected 2:11 counts characters; in bytes it
  // would be column 13.
  Write("bad.txt", "keys: привет\nanswers: €ü\n");
  Write("log.txt", "");
  // lint has 2 where the other commands have 1, because its status 1 already means that it found
  // something to warn about.
  static const struct {
    std::vector<std::string> args;
    int status;
    const char* names;
  } kCases[] = {
      {{"pack", "missing.bin", "out.zn"}, 1, "missing.bin"},
      {{"unpack", "missing.zn", "out.plain"}, 1, "missing.zn"},
      {{"compile", "bad.txt", "out.zn"}, 1, "bad.txt:2:11: character outside Windows-1251"},
      {{"compile", "missing.txt", "out.zn"}, 1, "missing.txt"},
      {{"compile", "kb.txt", "no/such/dir/out.zn"}, 1, "no/such/dir/out.zn"},
      {{"decompile", "missing.zn"}, 1, "missing.zn"},
      {{"ask", "missing.zn"}, 1, "cannot load the knowledge base"},
      {{"lint", "missing.zn"}, 2, "missing.zn"},
      {{"lint", "bad.txt"}, 2, "bad.txt:2:11"},
      {{"stats", "missing.zn"}, 1, "missing.zn"},
      {{"lint", "."}, 2, "it is a directory"},
      {{"replay", "kb.zn", "missing.log", "--login", "bot"}, 1, "missing.log"},
      {{"replay", "missing.zn", "log.txt", "--login", "bot"}, 1, "missing.zn"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args;
    // An argument with a dot is taken for a file and placed in the test's directory; commands,
    // options and the login have none and pass unchanged. "." becomes the directory itself, which
    // is how lint gets to say that it is one. A new row must keep to this rule.
    for (const std::string& a : c.args) args.push_back(a.find('.') != std::string::npos ? Path(a) : a);
    SCOPED_TRACE(args[0] + " " + args[1]);
    const RunResult r = Run(args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.names)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  }
  // Misuse of the command line gives status 2: no command, an unknown one, a missing path, an
  // unknown option, --lines without a login, and a value --answer-all does not take.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"nonsense"}, {"pack", "one"}, {"ask", "--nope", zn}, {"ask", "--lines", zn},
           {"ask", "--answer-all", "maybe", zn}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  }
}

TEST_F(KbCommandsTest, AskAnswersEachLineWithMacrosUnexpanded) {
  const std::string zn = Kb();
  // One engine for the whole input: the answers rotate from line to line,
  // and the history gives "_AUTHOR_" nothing to expand here.
  EXPECT_EQ("Привет, _NAME_!\n\nЗдравствуй!\n_ABUSE_ сам такой\nЭто _AUTHOR_ сказал.\n",
            Run({"ask", zn}, "Привет!\nчто-то\nздравствуй\nругайся\nкто сказал").out);
  // A new run starts the rotation over, so the first answer comes again. With --filter the answer
  // holding "_ABUSE_" is passed over, and record 2 repeats the one it has left.
  EXPECT_EQ("Привет, _NAME_!\nНе буду.\nНе буду.\n",
            Run({"ask", "--filter", zn}, "привет\nругайся\nругайся\n").out);
  // Not UTF-8 or not Windows-1251: a "?" stands in, the line is still answered.
  EXPECT_EQ("Привет, _NAME_!\n", Run({"ask", zn}, "привет \xFF€ü\n").out);
}

TEST_F(KbCommandsTest, AskRawIsWindows1251BytesBothWays) {
  const std::string zn = Kb();
  // The unanswered middle line uses up no answer: the third line still gets the second answer of
  // record 1.
  const std::string in = Win("привет\n") + Win("привет\r\n") + Win("здравствуй\n");
  // The CR belongs to the line: "привет\r" is one word no key matches.
  EXPECT_EQ(Win("Привет, _NAME_!\n\nЗдравствуй!\n"), Run({"ask", "--raw", zn}, in).out);
}

TEST_F(KbCommandsTest, AskLinesGivesTheRepliesTheBotWouldSend) {
  const std::string zn = Kb();
  const std::string log =
      "(12:34:56) [Vasilisa] bot: привет\n"
      "(12:34:56) [Vasya] bot: привет\n"
      "(12:34:56) [Vasya] здравствуй\n"
      "(12:34:56) [Петя] кто сказал\n"
      "Disconnect!\n";
  EXPECT_EQ("Vasilisa: Привет, Vasilisa!\n\nVasya: Здравствуй!\nПетя: Это Оля сказал.\n\n",
            Run({"ask", "--lines", "--login", "bot", zn}, log).out);
  // With --answer-all off the remarks that do not name the bot go unanswered as well: one reply,
  // then four empty lines.
  EXPECT_EQ("Vasilisa: Привет, Vasilisa!\n\n\n\n\n",
            Run({"ask", "--lines", "--login", "bot", "--answer-all", "off", zn}, log).out);
  EXPECT_EQ(Win("Vasilisa: Привет, Vasilisa!\n"),
            Run({"ask", "--lines", "--raw", "--login", "bot", zn}, Win("(12:34:56) [Vasilisa] bot: привет\n")).out);
}

TEST_F(KbCommandsTest, ExplainShowsScoresBesideTheAnswers) {
  const std::string zn = Kb();
  const RunResult r = Run({"ask", "--explain", zn}, "привет\n");
  EXPECT_EQ("Привет, _NAME_!\n", r.out);
  EXPECT_EQ("  record 1 (line 4): keys 10 (1 x 10), score 10\n"
            "  length mark 18\n"
            "  chosen: record 1 (line 4) with the highest score 10\n",
            r.err);
}

TEST_F(KbCommandsTest, InteractiveConsole) {
  const std::string zn = Kb();
  // The last "привет" follows :quit and must get no reply. The filter is switched on before
  // "ругайся", so that remark gets the answer without "_ABUSE_".
  const RunResult r = Run(
      {"ask", zn}, "привет\n:filter\nругайся\n:history\n:что\nнечто\n:explain\nпривет\n:quit\nпривет\n", true);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("[База знаний  загружена (название: Тест, размер: 3)]\n", r.out.substr(0, r.out.find('\n') + 1));
  // Starts at the first prompt, so text between the banner and the prompt is not pinned.
  const std::string rest = r.out.substr(r.out.find("\n> ") + 1);
  // Unlike piped input, the console expands "_NAME_", here to Гость. Explanations share stdout
  // with the answers and come before them. The second "привет" gets the second answer, as one
  // engine serves the whole session.
  EXPECT_EQ("> Привет, Гость!\n"
            "> filter on\n"
            "> Не буду.\n"
            "> " "  привет\n  ругайся\n"
            "> unknown command :что; :help lists them\n"
            "> (no answer)\n"
            "> explain on\n"
            "> " "  record 1: keys 10 (1 x 10), score 10\n  length mark 18\n"
            "  chosen: record 1 with the highest score 10\n"
            "Здравствуй!\n"
            "> \n",
            rest);
}

TEST_F(KbCommandsTest, LintExitStatusAndLinesOfTheDecompiledForm) {
  EXPECT_EQ(0, Run({"lint", Kb()}).status);
  // The only key has a capital letter, so one cause gives two warnings: the word cannot match, and
  // the record is left with no word that can.
  const std::string zn = Kb("header: Тест\nkeys: Привет\nanswers: a\n", "warn");
  const RunResult r = Run({"lint", zn});
  EXPECT_EQ(1, r.status);
  // Line 4 of what decompile writes: header, blank, "# 1", keys.
  EXPECT_EQ(zn + ":4: record 1: key word «Привет» has capital letters; remark words are lower-cased, "
                 "so it never matches (write «привет»)\n" +
                zn + ":4: record 1: no key word of the record can match; it is never chosen\n",
            r.out);
  EXPECT_EQ(1, Run({"lint", Path("warn.txt")}).status);
}

TEST_F(KbCommandsTest, Stats) {
  Kb();
  // The header has two fields and the report shows five; fields 3 to 5 repeat the two in turn. The
  // average is 5 answers over 3 records, 1.67, printed as 1.7. The record without an author is
  // counted under "(none)".
  const RunResult r = Run({"stats", Path("kb.txt")});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("records: 3\n"
            "name: «Тест»\nheader 2: «автор»\nheader 3: «Тест»\nheader 4: «автор»\nheader 5: «Тест»\n"
            "vocabulary: 5 key words, 0 stop words, 0 context words\n"
            "answers per record: 1 to 2, 1.7 on average, 5 in all\n"
            "records by author:\n  «Коля»: 1\n  «Оля»: 1\n  (none): 1\n",
            r.out);
}

// A chat log with known outcomes, in the program's own format.
TEST_F(KbCommandsTest, ReplayReportsWhatTheLogShows) {
  // Record 4 repeats a key of record 1. Both score 10 and the later one wins the tie, so record 1
  // never fires and the overlap is reported.
  const std::string zn = Kb(std::string(kSource) +
                            "keys: привет\nanswers: Приветик!\n"
                            "keys: погода\nanswers: Дождь.\n");
  const std::string log = "[Вход на канал Общий]\r\n"
                          "(12:34:56) [Vasilisa] bot: привет\r\n"
                          "(12:34:57) [Vasya] что за погода сегодня\r\n"
                          "(12:34:58) [Vasya] абырвалг сегодня\r\n"
                          "(12:34:59) [Vasya] bot: привет\r\n"
                          "(12:35:00) [Петя] абырвалг!\r\n"
                          "[Соединение разорвано!]\r\n";
  // As the bot writes it, and as an editor saves it again in UTF-8.
  for (const std::string& bytes : {Win(log), "\xEF\xBB\xBF" + log}) {
    SCOPED_TRACE(bytes.substr(0, 3));
    Write("ChatLog.txt", bytes);
    const RunResult r = Run({"replay", zn, Path("ChatLog.txt"), "--login", "bot"});
    EXPECT_EQ(0, r.status) << r.err;
    // The status lines pass the addressing rules with an empty remark; line 5
    // names the bot too early in the line and holds a colon.
    EXPECT_EQ("lines: 7\n"
              "addressed: 6\n"
              "answered: 2\n"
              "not answered: 4 (2 of them empty)\n"
              "most frequent words in remarks not answered: абырвалг (2), сегодня (1)\n"
              "remarks not answered:\n"
              "  line 4: «абырвалг сегодня»\n"
              "  line 6: «абырвалг!»\n"
              "records that never fired: 3 of 5\n"
              "  record 1 (line 4)\n"
              "  record 2 (line 9)\n"
              "  record 3 (line 14)\n"
              "records whose keys overlap with no stop or context word to tell them apart: 1\n"
              "  record 1 (line 4) and record 4 (line 18) share «привет»: record 4 wins (10 to 10)\n"
              "hits per record:\n"
              "  record 4 (line 18): 1\n"
              "  record 5 (line 22): 1\n",
              r.out);
  }
}

}  // namespace

namespace {

TEST_F(KbCommandsTest, ReplayExplainsEachAddressedLineAndShowsProgress) {
  const std::string zn = Kb();
  std::string log;
  for (int i = 0; i < 5000; ++i) log += Win("(12:34:56) [Vasya] здравствуй\r\n");
  Write("ChatLog.txt", Win("(12:34:56) [Vasilisa] bot: привет\r\n") + log);
  std::istringstream in;
  std::ostringstream out, err;
  // Built by hand because Run() leaves the last flag, which asks for progress, off.
  KbToolIo io{in, out, err, false, true};
  ASSERT_EQ(0, RunKbTool({"replay", zn, Path("ChatLog.txt"), "--login", "bot", "--explain"}, io));
  EXPECT_EQ(0u, out.str().find("line 1: «привет»\n"
                               "  record 1 (line 4): keys 10 (1 x 10), score 10\n"
                               "  length mark 18\n"
                               "  chosen: record 1 (line 4) with the highest score 10\n"
                               "  reply: Vasilisa: Привет, Vasilisa!\n"
                               "line 2: «здравствуй»\n"))
      << out.str().substr(0, 400);
  // The single line to Vasilisa and the 5000 from Vasya are answered, 5001 in all.
  EXPECT_NE(std::string::npos, out.str().find("\nanswered: 5001\n"));
  // 4096 of 5001 lines is about 82 percent, by lines or by bytes, and just the first digit is
  // pinned. The carriage return lets a terminal redraw the progress in place.
  EXPECT_NE(std::string::npos, err.str().find("\rreplay: 4096 lines, 8"));
}

}  // namespace
