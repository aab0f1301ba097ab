// besedka-kb serve's workbench: a save replaces one record's lines and
// nothing else, only when the file still compiles, from the revision it was
// made on; saves made at once are taken one at a time; the log's changed
// remarks are counted in full past the listed ones; and its page is served
// on the chat server's bounded front, refusing what that front refuses.
#include "tools/kb/kb_workbench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/cp1251.h"
#include "tools/chatd/net.h"
#include "tools/kb/kb_file.h"
#include "tools/kb/kb_source.h"
#include "tools/kb/kb_workbench_page.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSource =
    "# greetings\n"
    "header: Тест|Автор|1.0|проверка|ru\n"
    "\n"
    "keys: привет|здравствуй\n"
    "answers: Приветик!\n"
    "\n"
    "# the weather\n"
    "keys: погода\n"
    "stop: завтра\n"
    "answers: Дождь.\n"
    "keys: кот\n"
    "answers: Мяу.";  // no line end after the last line

class WorkbenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("besedka-workbench-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run that was cut short may have left, since TearDown did not run
    // then.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::string bytes, error;
    EXPECT_TRUE(ReadFileBytes(Path(name), &bytes, &error)) << error;
    return bytes;
  }
  // Any sourcePath in the config is overwritten, so the workbench always opens the file written
  // here. On failure the result is null and the failure is only noted, so callers check the
  // pointer with ASSERT before they use it.
  std::unique_ptr<CWorkbench> Open(const std::string& source, WorkbenchConfig config = {}) {
    Write("kb.txt", source);
    config.sourcePath = Path("kb.txt");
    std::string error;
    auto bench = CWorkbench::Open(config, &error);
    EXPECT_TRUE(bench) << error;
    return bench;
  }

  fs::path m_dir;
};

// Expects text with bare LF line ends; a CRLF already there would become CR CR LF.
std::string Crlf(std::string text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST_F(WorkbenchTest, SaveReplacesTheRecordsLinesAndNothingElse) {
  struct Case {
    const char* what;
    std::string source;
    int number;
    std::string edited;
    std::string expected;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::string weather = "keys: погода\nstop: завтра\nanswers: Дождь.";
  const std::string rainy = "keys: погода|дождь\nanswers: Дождь.\nanswers: Ливень.";
  std::string middle = kSource;
  // The replaced part stops before the record's last line end, so the comment line above it and
  // the cat's record below stay byte for byte. The stop line goes because the edit has none.
  middle.replace(middle.find(weather), weather.size(), rainy);
  // Each case pairs an edit with the whole file expected after it. Line ends follow the file and
  // not the edit, the edit's own last line end adds no blank line, a file without a final line end
  // stays without one, and a byte-order mark stays in front.
  const Case cases[] = {
      // The record's comment line above stays; its lines in the middle go.
      {"a record in the middle", kSource, 2, rainy, middle},
      {"the edit's own CRLF and last line end", kSource, 2, Crlf(rainy) + "\r\n", middle},
      {"a file of CRLF lines keeps them", Crlf(kSource), 2, rainy, Crlf(middle)},
      {"the last record, without a line end", kSource, 3, "keys: кот|кошка\nanswers: Мур.",
       std::string(kSource).replace(std::string(kSource).find("keys: кот"), std::string::npos,
                                    "keys: кот|кошка\nanswers: Мур.")},
      {"the first record of a file with a byte-order mark", bom + kSource, 1, "keys: привет\nanswers: Хай!",
       bom + std::string(kSource).replace(std::string(kSource).find("keys: привет|здравствуй\nanswers: Приветик!"),
                                          std::string("keys: привет|здравствуй\nanswers: Приветик!").size(),
                                          "keys: привет\nanswers: Хай!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bench = Open(c.source);
    ASSERT_TRUE(bench);
    const WorkbenchRecord record = bench->Record(c.number);
    ASSERT_TRUE(record.found);
    // The save carries the revision that Record returned, which is how the workbench knows the
    // edit was made on the present text.
    const SaveResult r = bench->Save(c.number, record.revision, c.edited);
    ASSERT_EQ(SaveResult::Status::kSaved, r.status) << r.message;
    EXPECT_EQ(c.expected, Read("kb.txt"));
    EXPECT_EQ(record.revision + 1, r.revision);
    // What the workbench holds now is what compile makes of the file.
    std::string plain, error;
    ASSERT_TRUE(CompileKb(Read("kb.txt"), &plain, &error)) << error;
    // A save changes nothing above the record, so its first line keeps its number even when the
    // record grows or shrinks.
    EXPECT_EQ(record.firstLine, bench->Record(c.number).firstLine);
    // The name is that of the partial file of a write; none may be left beside the source once the
    // save is done.
    EXPECT_FALSE(fs::exists(Path("kb.txt.besedka-part")));
  }
}

TEST_F(WorkbenchTest, SavesThatMustNotBeWrittenKeepTheFile) {
  auto bench = Open(kSource);
  ASSERT_TRUE(bench);
  // No case below may move this revision, so they can all share it, and each result must report it
  // back.
  const std::uint64_t revision = bench->Revision();
  struct Case {
    const char* what;
    int number;
    std::uint64_t revision;
    std::string text;
    SaveResult::Status status;
    int line;  // of the message, 0 for none
  };
  const Case cases[] = {
      {"no record 0", 0, revision, "keys: a\nanswers: b", SaveResult::Status::kNoRecord, 0},
      {"no record past the last", 4, revision, "keys: a\nanswers: b", SaveResult::Status::kNoRecord, 0},
      {"a revision that is not the current one", 2, revision + 1, "keys: a\nanswers: b",
       SaveResult::Status::kStale, 0},
      // The broken line is the record's second: line 9 of the file.
      {"a tag misspelt", 2, revision, "keys: погода\nanswrs: Дождь.", SaveResult::Status::kRefused, 9},
      {"a character outside Windows-1251", 2, revision, "keys: погода\nanswers: 😀", SaveResult::Status::kRefused, 9},
      {"too long", 2, revision, "keys: " + std::string(WorkbenchLimits{}.recordBytes, 'a'),
       SaveResult::Status::kRefused, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SaveResult r = bench->Save(c.number, c.revision, c.text);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(revision, r.revision);
    EXPECT_EQ(kSource, Read("kb.txt"));
    // A line of 0 in the table means that the messages are not checked for that case.
    if (c.line) {
      ASSERT_EQ(1u, r.messages.size());
      EXPECT_EQ(c.line, r.messages[0].line) << r.messages[0].text;
      EXPECT_TRUE(r.messages[0].error);
    }
  }

  // The file changed under the workbench: read again, not overwritten.
  const std::string other = std::string(kSource) + "\nkeys: пёс\nanswers: Гав.";
  // Written past the workbench, so its revision is still the one this test holds. The save must be
  // found stale from the file's bytes, not from the number.
  Write("kb.txt", other);
  const SaveResult r = bench->Save(2, revision, "keys: погода\nanswers: Дождь.");
  EXPECT_EQ(SaveResult::Status::kStale, r.status);
  EXPECT_EQ(other, Read("kb.txt"));
  // Four records show that the workbench took in the outside change: the three of kSource and the
  // one added.
  EXPECT_EQ(4u, bench->List("", 0).total);
}

TEST_F(WorkbenchTest, ConcurrentSavesAreTakenOneAtATime) {
  auto bench = Open(kSource);
  ASSERT_TRUE(bench);
  const std::uint64_t revision = bench->Revision();
  constexpr int kSavers = 8;
  // Sized before the threads start, so each writes to its own element and needs no lock; the
  // results are read only after every join.
  std::vector<SaveResult> results(kSavers);
  std::vector<std::thread> savers;
  for (int i = 0; i < kSavers; ++i) {
    savers.emplace_back([&, i] {
      // The savers spread over records 1 to 3, yet only one can win, because the revision belongs
      // to the whole file and not to a record. The index is captured by value since the loop goes
      // on changing it.
      results[i] = bench->Save(1 + i % 3, revision, "keys: слово" + std::to_string(i) + "\nanswers: Ответ.");
    });
  }
  for (auto& t : savers) t.join();
  // All were made on one revision: one is written, the others are told the
  // file moved on.
  int saved = -1;
  for (int i = 0; i < kSavers; ++i) {
    if (results[i].status == SaveResult::Status::kSaved) {
      // Fails if a second save succeeded, as the first has already set the index.
      EXPECT_EQ(-1, saved);
      saved = i;
    } else {
      EXPECT_EQ(SaveResult::Status::kStale, results[i].status);
    }
  }
  ASSERT_NE(-1, saved);
  // The line end in the search closes the number, so the match is the winner's whole keys line.
  EXPECT_NE(std::string::npos, Read("kb.txt").find("keys: слово" + std::to_string(saved) + "\n"));
  EXPECT_EQ(revision + 1, bench->Revision());
}

TEST_F(WorkbenchTest, ChangedRemarksAreCountedInFullPastTheListedOnes) {
  std::string log;
  for (int i = 0; i < 6; ++i) log += "(12:30:0" + std::to_string(i) + ") [Василиса] bot: погода\r\n";
  log += "(12:30:09) [Василиса] bot: кот\r\n";
  Write("log.txt", Win(log));
  WorkbenchConfig config;
  config.logPath = Path("log.txt");
  config.settings.login = "bot";
  // Below the 6 remarks that will change, so that the list is cut while the count is not.
  config.limits.listedChanges = 2;
  auto bench = Open(kSource, config);
  ASSERT_TRUE(bench);
  // Answering the log may finish later than the call that started it, so the result for a revision
  // is waited for, here and after the save, for at most ten seconds.
  ASSERT_TRUE(bench->WaitForChanges(1, 10s).ready);
  // A weather record put into the cat's place, above it: the weather's
  // remarks go to it (a tie goes to the later record), the cat's stays with
  // the lines that were edited.
  const SaveResult r = bench->Save(3, bench->Revision(), "keys: погода\nanswers: Солнце.\nkeys: кот\nanswers: Мяу.");
  ASSERT_EQ(SaveResult::Status::kSaved, r.status) << r.message;
  const WorkbenchChanges c = bench->WaitForChanges(r.revision, 10s);
  ASSERT_TRUE(c.ready);
  EXPECT_EQ(r.revision, c.toRevision);
  EXPECT_EQ(7u, c.remarks);
  // Six of the seven remarks changed. The cat's record moved from number 3 to 4, but that alone
  // does not count as a change.
  EXPECT_EQ(6u, c.changedCount);
  ASSERT_EQ(2u, c.changes.size());
  // Log lines count from 1, while the record indexes below count from 0.
  EXPECT_EQ(1u, c.changes[0].logLine);
  EXPECT_EQ("погода", c.changes[0].remark);
  EXPECT_EQ(1, c.changes[0].before);  // 0-based: record 2
  EXPECT_EQ(8, c.changes[0].beforeLine);
  EXPECT_EQ(2, c.changes[0].after);  // the new record 3
  EXPECT_EQ("погода", c.changes[0].afterKeys);
  EXPECT_EQ(11, c.changes[0].afterLine);
}

TEST_F(WorkbenchTest, ALogOverItsBoundIsRefused) {
  Write("log.txt", std::string(2000, 'x'));
  // The files are written by hand here because the fixture's Open treats a workbench that does not
  // open as a failure.
  Write("kb.txt", kSource);
  WorkbenchConfig config;
  config.sourcePath = Path("kb.txt");
  config.logPath = Path("log.txt");
  config.limits.logBytes = 1000;
  std::string error;
  EXPECT_FALSE(CWorkbench::Open(config, &error));
  EXPECT_NE(std::string::npos, error.find("larger than")) << error;
}

// The front's answer to one request: the status line's code and the body.
std::pair<int, std::string> Exchange(int port, const std::string& request) {
  const net::Socket s = net::Connect("127.0.0.1", port);
  if (s == net::kNoSocket) return {0, {}};
  std::string_view out = request;
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    // Writing is asked for only while something is left to send. A socket is nearly always
    // writable, so asking on would make Poll return at once and the loop spin.
    std::vector<net::PollItem> wait{{s, static_cast<short>(net::kPollIn | (out.empty() ? 0 : net::kPollOut)), 0}};
    net::Poll(wait, 100);
    if (!out.empty()) {
      const long n = net::Send(s, out.data(), out.size());
      if (n > 0) out.remove_prefix(static_cast<std::size_t>(n));
      // A failed send ends the sending but not the reading: a server may refuse a long request
      // before it has taken all of it, and its answer can still be waiting.
      if (n == net::kFailed) out = {};
    }
    const long n = net::Recv(s, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    // Zero means that the server closed the connection, which is how the end of the answer is
    // known; its Content-Length is not used.
    if (n == 0 || n == net::kFailed) break;
  }
  net::Close(s);
  // A status line such as "HTTP/1.1 200" has its code in characters 9 to 11, so 12 bytes are the
  // least that can be read.
  if (got.size() < 12) return {0, got};
  const std::size_t body = got.find("\r\n\r\n");
  return {std::stoi(got.substr(9, 3)), body == std::string::npos ? std::string() : got.substr(body + 4)};
}

TEST_F(WorkbenchTest, PageIsServedOnTheBoundedFront) {
  auto bench = Open(kSource);
  ASSERT_TRUE(bench);
  WorkbenchServerOptions options;
  // Port 0 lets the system choose a free one. The real number is known only after Start, so the
  // Host and Origin lines are built from Port() below.
  options.port = 0;
  options.headDeadline = 300ms;
  // The server works on this same workbench, as the revision checked below shows. The workbench is
  // declared first and therefore destroyed after the server.
  CWorkbenchServer server(*bench, options);
  ASSERT_TRUE(server.Start());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  // The extra text must be whole header lines, each with its CRLF. The length is added in any
  // case, so the chunked case sends both ways of framing a body, which the server answers with
  // 400.
  auto post = [&](const std::string& body, const std::string& extra = "") {
    return "POST /api/save HTTP/1.1\r\n" + host + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  // A record far longer than the chat server's 2048-byte forms, within the
  // workbench's own cap.
  const std::string longAnswer(3000, 'a');
  // Decoded, the text is "keys: кот", a line end and "answers: " with the long answer. Revision 1
  // is that of a workbench just opened.
  const std::string form = "n=3&revision=1&text=keys%3A+%D0%BA%D0%BE%D1%82%0Aanswers%3A+" + longAnswer;
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // The order matters: the last case saves on revision 1, so it works only if no earlier one was
  // written, the post from another site with the same form included. The record number 99999999999
  // does not fit in 32 bits and must not wrap round to a record that exists.
  const Case cases[] = {
      {"the page", "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200},
      {"another site's name for this address", "GET / HTTP/1.1\r\nHost: evil.example:80\r\nConnection: close\r\n\r\n",
       403},
      {"a post from another site", post(form, "Origin: http://evil.example\r\n"), 403},
      {"a record number out of range", "GET /api/record?n=99999999999 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       404},
      {"a body over the workbench's cap", post(std::string(options.bodyBytes + 1, 'x')), 413},
      {"a post without a length", "POST /api/save HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 411},
      {"a body framed in doubt", post("n=1", "Transfer-Encoding: chunked\r\n"), 400},
      {"a body that never comes whole",
       "POST /api/save HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nn=3&revision=1", 408},
      {"a header line too long", "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(9000, 'x') + "\r\n\r\n", 431},
      {"a long record saved", post(form, "Origin: http://127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [status, body] = Exchange(server.Port(), c.request);
    EXPECT_EQ(c.status, status) << body.substr(0, 300);
  }
  EXPECT_NE(std::string::npos, Read("kb.txt").find("keys: кот\nanswers: " + longAnswer));
  // One step up from 1, so of all the requests above only the last changed the file.
  EXPECT_EQ(2u, bench->Revision());
  // What the page shows comes escaped: a record's text as JSON, the file's
  // name as HTML.
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  // Made on revision 2, the one the long save left. The text decodes to "keys: <b>" and "answers:
  // </script>&", characters that matter both in HTML and inside a script.
  EXPECT_EQ(200, Exchange(server.Port(), post("n=3&revision=2&text=keys%3A+%3Cb%3E%0Aanswers%3A+%3C%2Fscript%3E%26",
                                              origin)).first);
  // The query decodes to "<b", so it also shows that a search is matched against the record's text
  // and not its escaped form.
  const auto [status, list] =
      Exchange(server.Port(), "GET /api/list?q=%3Cb HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(200, status);
  EXPECT_NE(std::string::npos, list.find("\"matched\":1"));
  EXPECT_NE(std::string::npos, list.find("\\u003cb\\u003e")) << list;
  EXPECT_EQ(std::string::npos, list.find("</script>"));
  EXPECT_EQ(std::string::npos, WorkbenchPage("a<b>&.txt").find("a<b>&.txt"));
  EXPECT_NE(std::string::npos, WorkbenchPage("a<b>&.txt").find("a&lt;b&gt;&amp;.txt"));
  server.Stop();
}

// The figures the manual page and the README give for the workbench's
// bounds are its own.
TEST(WorkbenchDocsTest, TheTextsGiveTheWorkbenchsOwnBounds) {
  const WorkbenchLimits limits;
  // The first capture of each pattern is the figure; the (?:...) group does not capture, so it
  // stays first. Shifting by 20 turns bytes into whole MiB, 3145728 into 3, and drops any
  // remainder.
  const struct {
    const char* pattern;
    std::uint64_t value;
  } figures[] = {
      {"POST body of at most (\\d+) bytes", WorkbenchServerOptions{}.bodyBytes},
      {"(?:log|save) \\(?at most (\\d+) MiB", limits.logBytes >> 20},
      {"(\\d+) records a page", limits.listedRecords},
      {"(\\d+) changed remarks listed", limits.listedChanges},
  };
  for (const char* file : {"docs/man/besedka-kb.1.md", "README.md"}) {
    SCOPED_TRACE(file);
    std::ifstream in(std::string(BESEDKA_SOURCE_DIR) + "/" + file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    for (const auto& f : figures) {
      SCOPED_TRACE(f.pattern);
      // A line break may stand wherever the pattern has a space.
      const std::regex re(std::regex_replace(std::string(f.pattern), std::regex(" "), "\\s+"));
      int found = 0;
      // Every mention in the text is compared, not just the first, so one outdated figure among
      // several is found.
      for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it, ++found) {
        EXPECT_EQ(f.value, std::stoull((*it)[1].str()));
      }
      // Without this a reworded sentence would match nothing and the check would pass without
      // comparing anything. Both texts must give all of the figures.
      EXPECT_GT(found, 0);
    }
  }
}

}  // namespace
