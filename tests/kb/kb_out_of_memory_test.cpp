// The real besedka-kb in a child process whose address space is too small
// for the file it is given: every command must end with one line naming the
// file and a failure status, never with an abort.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/knowledge_base.h"

namespace {

namespace fs = std::filesystem;

// Enough for the program and a small file, far too little for the files
// below (26 and 32 MB), which each command holds at least twice over.
constexpr rlim_t kAddressSpace = 64u << 20;
constexpr std::size_t kRecords = 8'000'000;

struct Outcome {
  bool exited = false;  // false: killed by a signal (an abort)
  int status = 0;
  std::string err;
};

// outFile empty: stdout goes to /dev/null.
Outcome RunLimited(const std::vector<std::string>& args, const fs::path& errFile,
                   rlim_t addressSpace = kAddressSpace, const fs::path& outFile = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{addressSpace, addressSpace};
    setrlimit(RLIMIT_AS, &limit);
    const int devNull = open("/dev/null", O_RDWR);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = outFile.empty() ? devNull : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(devNull, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    static std::string program = BESEDKA_KB_TOOL;
    argv.push_back(program.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  std::ifstream in(errFile);
  std::ostringstream err;
  err << in.rdbuf();
  return {WIFEXITED(wstatus), WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus), err.str()};
}

TEST(KbOutOfMemoryTest, EveryCommandFailsWithOneLineNamingTheFile) {
  const fs::path dir = fs::temp_directory_path() / ("kb_oom_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string plain, source;
  for (std::size_t i = 0; i < kRecords; ++i) plain += "\x01" "a\x0A" "b";
  for (std::size_t i = 0; i < kRecords / 8; ++i) source += "keys: a\nanswers: bbbbbbbb\n";
  const std::string p = (dir / "big.plain").string(), zn = (dir / "big.zn").string(),
                    txt = (dir / "big.txt").string(), log = (dir / "ChatLog.txt").string();
  std::ofstream(p, std::ios::binary) << plain;
  std::ofstream(zn, std::ios::binary) << Scramble(plain);
  std::ofstream(txt, std::ios::binary) << source;
  std::ofstream(log, std::ios::binary) << "(12:34:56) [Vasya] bot: a\r\n";
  plain.clear();
  source.clear();

  static const struct {
    std::vector<std::string> args;
    const char* file;
  } kCases[] = {
      {{"pack", "big.plain", "out.zn"}, "big.plain"},
      {{"unpack", "big.zn", "out.plain"}, "big.zn"},
      {{"compile", "big.txt", "out.zn"}, "big.txt"},
      {{"decompile", "big.zn"}, "big.zn"},
      {{"lint", "big.zn"}, "big.zn"},
      {{"stats", "big.zn"}, "big.zn"},
      {{"replay", "big.zn", "ChatLog.txt", "--login", "bot"}, "big.zn"},
      {{"ask", "big.zn"}, "big.zn"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a.find('.') == std::string::npos ? a : (dir / a).string());
    SCOPED_TRACE(c.args[0]);
    const Outcome o = RunLimited(args, dir / "err.txt");
    ASSERT_TRUE(o.exited) << "killed by signal " << o.status << ": " << o.err;
    EXPECT_NE(0, o.status);
    EXPECT_EQ(0u, o.err.find("besedka-kb: ")) << o.err;
    EXPECT_NE(std::string::npos, o.err.find((dir / c.file).string())) << o.err;
    EXPECT_EQ(o.err.size() - 1, o.err.find('\n')) << "one line: " << o.err;
  }
  fs::remove_all(dir);
}

// A knowledge base of a million empty records (2 MB): lint walks the bytes
// and keeps nothing per record (some 6 MB resident in all), so it runs in
// the same small address space as above, where a copy of every section,
// record and finding needed 720 MB, and prints twenty findings of each kind
// with a count of the rest.
TEST(KbOutOfMemoryTest, LintOfManyEmptyRecordsRunsInLittleMemory) {
  const fs::path dir = fs::temp_directory_path() / ("kb_oom_lint_" + std::to_string(getpid()));
  fs::create_directories(dir);
  constexpr std::size_t kEmptyRecords = 1'000'000;
  std::string plain;
  for (std::size_t i = 0; i < kEmptyRecords; ++i) plain += "\x01\x0A";
  const std::string zn = (dir / "empty.zn").string();
  std::ofstream(zn, std::ios::binary) << Scramble(plain);

  const Outcome o = RunLimited({"lint", zn}, dir / "err.txt", kAddressSpace, dir / "out.txt");
  ASSERT_TRUE(o.exited) << "killed by signal " << o.status << ": " << o.err;
  EXPECT_EQ(1, o.status) << o.err;
  EXPECT_EQ("", o.err);
  std::ifstream in(dir / "out.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The missing header, then twenty of each of the three kinds, then the
  // three counts.
  ASSERT_EQ(1u + 3 * 20 + 3, lines.size());
  EXPECT_EQ(zn + ":2: record 1: empty key word (a stray bar?); it never matches", lines[1]);
  const std::string more = zn + ": … and 999,980 more of this kind: ";
  EXPECT_EQ(more + "empty key word (a stray bar?); it never matches", lines[61]);
  EXPECT_EQ(more + "every answer is empty; the bot says nothing when the record is chosen", lines[62]);
  EXPECT_EQ(more + "no key word of the record can match; it is never chosen", lines[63]);
  fs::remove_all(dir);
}

}  // namespace
