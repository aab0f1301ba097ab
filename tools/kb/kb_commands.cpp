/*
 * Turns one besedka-kb command line into a call of the matching command and an exit status.
 * RunKbTool parses everything after the command name into one Options value, RunCommand picks the
 * function by name, and that function checks its own file count before it touches a file. Errors
 * come back from the helpers as text, and Fail or Usage prints them as one line and supplies the
 * status, so a command can end with a single return. Commands that produce a file write it last,
 * once their input has been read and processed. Exceptions are caught only in RunKbTool.
 */
#include "tools/kb/kb_commands.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "tools/kb/kb_ask.h"
#include "tools/kb/kb_file.h"
#include "tools/kb/kb_lint.h"
#include "tools/kb/kb_replay.h"
#include "tools/kb/kb_report.h"
#include "tools/kb/kb_source.h"
#include "tools/kb/kb_suggest.h"

namespace {

// One row of the usage table. The text goes both into the --help listing and into the usage line
// after a wrong call.
struct Synopsis {
  const char* command;
  const char* arguments;
};

// Rows are listed by --help in this order. A command added to RunCommand needs a row here as well,
// or its usage errors only point to --help.
constexpr Synopsis kSynopses[] = {
    {"pack", "PLAIN OUT.zn"},
    {"unpack", "IN.zn OUT.plain"},
    {"compile", "SOURCE.txt OUT.zn"},
    {"decompile", "IN.zn [SOURCE.txt]"},
    {"lint", "FILE"},
    {"stats", "FILE"},
    {"check", "KB.zn"},
    {"ask", "[--filter] [--raw] [--explain] [--lines --login NAME [--answer-all on|off]] KB.zn"},
    {"replay", "KB.zn ChatLog.txt --login NAME [--answer-all on|off] [--filter] [--explain] [--html FILE]"},
    {"suggest", "KB ChatLog.txt --login NAME [--answer-all on|off] [--filter] [--min N] [--out FILE]"},
    {"serve", "SOURCE.txt [--log ChatLog.txt --login NAME [--answer-all on|off]] [--filter] [--listen HOST:PORT]"},
};

// Finds the row by exact, case-sensitive name. An empty result means an unknown command, and Usage
// relies on that to choose its ending.
std::string SynopsisOf(const std::string& command) {
  for (const Synopsis& s : kSynopses) {
    if (command == s.command) return std::string("besedka-kb ") + s.command + " " + s.arguments;
  }
  return {};
}

// The parsed options of one command line.
struct Options {
  std::string command;
  std::vector<std::string> files;
  bool filter = false;
  bool raw = false;
  bool lines = false;
  bool explain = false;
  // On unless --answer-all off is given; the commands pass it on as 1 or 0.
  bool answerAll = true;
  // Tells a missing --login from one given with an empty value, which login alone could not.
  bool haveLogin = false;
  std::string login;  // UTF-8 as given
  std::size_t minRemarks = 2;
  std::string outPath, htmlPath;  // UTF-8 as given; empty for none
};

// Starts at 1 because args[0] is the command. Options and files may be mixed in any order, and a
// repeated option keeps its last value. Options are not matched against the command here: each is
// accepted for every command, and a command simply reads the fields it needs. On false, *error
// holds the problem without the program name.
bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* error) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and moves i past it, so the loop does not see it again
    // as a file. The value is taken as it stands, even with a leading dash: "--login --raw" gives
    // the login "--raw". The reference a was bound before i moves, so it still names the option.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *v = args[++i];
      return true;
    };
    if (a == "--filter") {
      o->filter = true;
    } else if (a == "--raw") {
      o->raw = true;
    } else if (a == "--lines") {
      o->lines = true;
    } else if (a == "--explain") {
      o->explain = true;
    } else if (a == "--login") {
      if (!value(&o->login)) return false;
      o->haveLogin = true;
    } else if (a == "--answer-all") {
      std::string v;
      if (!value(&v)) return false;
      if (v != "on" && v != "off") {
        *error = "--answer-all takes on or off, not " + v;
        return false;
      }
      o->answerAll = v == "on";
    } else if (a == "--min") {
      std::string v;
      if (!value(&v)) return false;
      if (!ParseMinRemarks(v, &o->minRemarks)) {
        *error = "--min takes a number from 1 to " + std::to_string(kMaxMinRemarks) + ", not " + v;
        return false;
      }
    } else if (a == "--out") {
      if (!value(&o->outPath)) return false;
    } else if (a == "--html") {
      if (!value(&o->htmlPath)) return false;
    } else if (a == "--log" || a == "--listen") {
      // serve's, read by RunServe; known here like every other command's.
      std::string unused;
      // The value has to be consumed although it is dropped, otherwise it would be counted among
      // the files.
      if (!value(&unused)) return false;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else {
      // A lone "-" also lands here, because the unknown-option test asks for more than one
      // character.
      o->files.push_back(a);
    }
  }
  return true;
}

// Returns the status it is given, so that a caller can report and leave in one statement.
int Fail(KbToolIo& io, const std::string& message, int status = 1) {
  io.err << "besedka-kb: " << message << '\n';
  return status;
}

// One line: what is wrong and how the command is called.
int Usage(KbToolIo& io, const std::string& command, const std::string& problem = "") {
  // An empty command, or one without a row in the table, gives no synopsis, and the line then
  // refers to --help instead. The status for a wrong call is 2.
  const std::string synopsis = SynopsisOf(command);
  io.err << "besedka-kb: " << (problem.empty() ? "wrong arguments" : problem);
  if (synopsis.empty()) {
    io.err << "; besedka-kb --help lists the commands\n";
  } else {
    io.err << "; usage: " << synopsis << '\n';
  }
  return 2;
}

// Serves both pack and unpack; scramble tells which. The input is read completely and closed
// before the output is opened, so both paths may name the same file.
int Pack(const Options& o, KbToolIo& io, bool scramble) {
  if (o.files.size() != 2) return Usage(io, o.command);
  std::string bytes, error;
  if (!ReadFileBytes(o.files[0], &bytes, &error)) return Fail(io, error);
  if (!WriteFileBytes(o.files[1], scramble ? Scramble(bytes) : Unscramble(bytes), &error)) {
    return Fail(io, error);
  }
  return 0;
}

int Compile(const Options& o, KbToolIo& io) {
  if (o.files.size() != 2) return Usage(io, o.command);
  std::string text, plain, error;
  if (!ReadFileBytes(o.files[0], &text, &error)) return Fail(io, error);
  // Compilation finishes in memory before the output is opened, so a source with an error leaves
  // an existing OUT.zn as it was.
  if (!CompileKb(text, &plain, &error)) return Fail(io, o.files[0] + ":" + error);
  if (!WriteFileBytes(o.files[1], Scramble(plain), &error)) return Fail(io, error);
  return 0;
}

int Decompile(const Options& o, KbToolIo& io) {
  if (o.files.empty() || o.files.size() > 2) return Usage(io, o.command);
  std::string bytes, error;
  if (!ReadFileBytes(o.files[0], &bytes, &error)) return Fail(io, error);
  const std::string text = DecompileKb(Unscramble(bytes));
  if (o.files.size() == 1) {
    io.out << text;
    // Flushed before the stream is tested, so that a write failure still waiting in the buffer is
    // seen and changes the exit status.
    io.out.flush();
    return io.out ? 0 : Fail(io, "cannot write the source to standard output");
  }
  if (!WriteFileBytes(o.files[1], text, &error)) return Fail(io, error);
  return 0;
}

// Source lines where each record begins, for explanations (empty when the
// file cannot be read as a knowledge base).
std::vector<int> RecordLines(const std::string& path) {
  KbPlainFile file;
  std::string error;
  // A failure is not reported: explanations can be shown without line numbers, so it need not end
  // the command.
  if (!ReadKbPlain(path, &file, &error)) return {};
  return RecordLines(file);
}

// Prints its own message on failure; a caller only returns status 2 and must not report again.
bool LoginToWin(const Options& o, std::string* login, KbToolIo& io) {
  if (!Utf8ToWin(o.login, login)) {
    Fail(io, "--login " + o.login + " holds characters outside Windows-1251", 2);
    return false;
  }
  return true;
}

// Checks the arguments and the login before the load, so a wrong call is answered without reading
// the knowledge base.
int Ask(const Options& o, KbToolIo& io) {
  if (o.files.size() != 1) return Usage(io, o.command);
  if (o.lines && !o.haveLogin) return Usage(io, o.command, "ask --lines needs --login NAME");
  AskOptions ask;
  ask.raw = o.raw;
  ask.lines = o.lines;
  ask.explain = o.explain;
  ask.answerAll = o.answerAll ? 1 : 0;
  if (!LoginToWin(o, &ask.login, io)) return 2;
  CKnowledgeBase kb;
  if (const LoadResult loaded = kb.Load(o.files[0]); !loaded) {
    return Fail(io, "cannot load the knowledge base " + o.files[0] + ": " + LoadFailureReasonEnglish(loaded));
  }
  kb.SetFilterAbuse(o.filter);
  // Reads the file a second time, since the loaded engine is not asked for source lines; only
  // --explain pays for that.
  if (o.explain) ask.recordLines = RecordLines(o.files[0]);
  // The prompt is only for a person at a terminal. With --raw or --lines, or with input from a
  // pipe, the line mode runs even if the other conditions hold.
  if (io.interactive && !o.raw && !o.lines) {
    RunAskInteractive(kb, ask, io.in, io.out);
  } else {
    RunAskLines(kb, ask, io.in, io.out, io.err);
  }
  return 0;
}

// Exit status 0 clean, 1 with warnings, 2 when the file cannot be read.
int Lint(const Options& o, KbToolIo& io) {
  if (o.files.size() != 1) return Usage(io, o.command);
  std::string error;
  // Findings are printed as they are found, not gathered; a .zn file is
  // linted from its bytes, without its sections.
  CLintPrinter printer(io.out, o.files[0]);
  // Called once for each finding; the linters return the number of findings, which decides the
  // exit status.
  const auto print = [&](const LintWarning& w) { printer.Print(w); };
  std::size_t found = 0;
  if (IsZnPath(o.files[0])) {
    std::string plain;
    if (!ReadKbPlain(o.files[0], &plain, &error)) return Fail(io, error, 2);
    found = LintPlainTo(plain, print);
  } else {
    KbFile file;
    if (!ReadKbFile(o.files[0], &file, &error)) return Fail(io, error, 2);
    found = LintKbTo(file.source, print);
  }
  // Comes after the last finding, whichever of the two branches ran.
  printer.Finish();
  return found == 0 ? 0 : 1;
}

int Stats(const Options& o, KbToolIo& io) {
  if (o.files.size() != 1) return Usage(io, o.command);
  std::string plain, error;
  if (!ReadKbPlain(o.files[0], &plain, &error)) return Fail(io, error);
  WriteStats(plain, io.out);
  io.out.flush();
  return 0;
}

// The verdict besedka-bot gives a knowledge base at its start and on a
// reload: 0 when it would load it, 1 (the reason on stderr) when it would
// refuse it and keep the one it has.
int Check(const Options& o, KbToolIo& io) {
  if (o.files.size() != 1) return Usage(io, o.command);
  CKnowledgeBase kb;
  // Asks for the kSound check, unlike ask, which loads with the default one.
  const LoadResult loaded = kb.Load(o.files[0], LoadCheck::kSound);
  if (!loaded) return Fail(io, o.files[0] + ": " + LoadFailureReasonEnglish(loaded));
  io.out << o.files[0] << ": a sound knowledge base, " << WinToUtf8(kb.Header()[0]) << ", " << kb.RecordCount()
         << " records\n";
  io.out.flush();
  return 0;
}

// The replay options that replay and suggest share; false after a failure
// message.
bool ReplaySetup(const Options& o, KbToolIo& io, ReplayOptions* replay, int* status) {
  // Expects that the caller has checked for two files, since it reads files[1], the chat log.
  // *status is written only when the login fails; the callers set it to 1 beforehand.
  replay->settings.answerAll = o.answerAll ? 1 : 0;
  if (!LoginToWin(o, &replay->settings.login, io)) {
    *status = 2;
    return false;
  }
  replay->filter = o.filter;
  replay->explain = o.explain;
  std::error_code sizeError;
  replay->logBytes = std::filesystem::file_size(o.files[1], sizeError);
  // With an error code passed, file_size does not throw but returns the largest value of its type,
  // which must not be taken for a length. This happens for a log that is not a regular file, such
  // as a pipe.
  if (sizeError) replay->logBytes = 0;
  if (io.progress) replay->progress = &io.err;
  return true;
}

int Suggest(const Options& o, KbToolIo& io) {
  if (o.files.size() != 2) return Usage(io, o.command);
  if (!o.haveLogin) return Usage(io, o.command, "suggest needs --login NAME");
  SuggestOptions suggest;
  suggest.minRemarks = o.minRemarks;
  int status = 1;
  if (!ReplaySetup(o, io, &suggest.replay, &status)) return status;
  KbPlainFile file;
  std::vector<bool> fallbacks;
  std::string error;
  if (!ReadKbPlain(o.files[0], &file, &error)) return Fail(io, error);
  if (!ReadFallbackRecords(o.files[0], file, &fallbacks, &error)) return Fail(io, error);
  std::ifstream log(o.files[1], std::ios::binary);
  if (!log) return Fail(io, "cannot open the chat log " + o.files[1]);
  // With --out the drafts are gathered in memory, and the file is replaced only after the log was
  // read without an error. Without it they go straight to standard output as they are made.
  std::ostringstream drafts;
  RunSuggest(file, std::move(fallbacks), log, suggest, o.outPath.empty() ? io.out : drafts);
  // Reaching the end of the log sets only the eof and fail bits; bad means that the reading itself
  // broke.
  if (log.bad()) return Fail(io, "cannot read the chat log " + o.files[1]);
  if (!o.outPath.empty() && !ReplaceFile(o.outPath, drafts.str(), &error)) return Fail(io, error);
  io.out.flush();
  return 0;
}

int Replay(const Options& o, KbToolIo& io) {
  if (o.files.size() != 2) return Usage(io, o.command);
  if (!o.haveLogin) return Usage(io, o.command, "replay needs --login NAME");
  ReplayOptions replay;
  int status = 1;
  if (!ReplaySetup(o, io, &replay, &status)) return status;
  KbPlainFile file;
  std::string error;
  if (!ReadKbPlain(o.files[0], &file, &error)) return Fail(io, error);
  std::unique_ptr<CHtmlReport> html;
  if (!o.htmlPath.empty()) {
    std::vector<bool> fallbacks;
    if (!ReadFallbackRecords(o.files[0], file, &fallbacks, &error)) return Fail(io, error);
    html = std::make_unique<CHtmlReport>(file, std::move(fallbacks), replay.settings.login);
    // A bare pointer: html keeps ownership and has to live until RunReplay has returned.
    replay.listener = html.get();
  }
  std::ifstream log(o.files[1], std::ios::binary);
  if (!log) return Fail(io, "cannot open the chat log " + o.files[1]);
  RunReplay(file, log, replay, io.out);
  if (log.bad()) return Fail(io, "cannot read the chat log " + o.files[1]);
  // The page is taken only after the whole log has gone through the listener, and a log that broke
  // off leaves an earlier report in place.
  if (html && !ReplaceFile(o.htmlPath, html->Page(), &error)) return Fail(io, error);
  io.out.flush();
  return 0;
}

// Reached only after the options were parsed, so an unknown command with an unknown option is
// reported for the option.
int RunCommand(const Options& o, KbToolIo& io) {
  const std::string& command = o.command;
  if (command == "pack") return Pack(o, io, true);
  if (command == "unpack") return Pack(o, io, false);
  if (command == "compile") return Compile(o, io);
  if (command == "decompile") return Decompile(o, io);
  if (command == "ask") return Ask(o, io);
  if (command == "lint") return Lint(o, io);
  if (command == "stats") return Stats(o, io);
  if (command == "check") return Check(o, io);
  if (command == "replay") return Replay(o, io);
  if (command == "suggest") return Suggest(o, io);
  // The besedka-kb program runs serve itself (RunServe), with the HTTP front.
  if (command == "serve") return Fail(io, "serve runs only in the besedka-kb program", 2);
  return Usage(io, "", "unknown command " + command);
}

}  // namespace

int RunKbTool(const std::vector<std::string>& args, KbToolIo& io) {
  if (args.empty()) return Usage(io, "", "no command");
  if (args[0] == "--help" || args[0] == "help") {
    // Help that was asked for goes to standard output with status 0, while usage after a mistake
    // goes to the error stream with 2.
    for (const Synopsis& s : kSynopses) io.out << SynopsisOf(s.command) << '\n';
    return 0;
  }
  Options o;
  o.command = args[0];
  std::string error;
  if (!ParseOptions(args, &o, &error)) return Usage(io, o.command, error);
  const std::string& command = args[0];
  // Whatever a command throws (most likely running out of memory on a huge
  // file) ends it with one line naming its file, never with an abort. lint
  // keeps 1 for "warnings found", so its failures are 2.
  const int failure = command == "lint" ? 2 : 1;
  // The name for the messages below; without a file the command stands in for it.
  const std::string file = o.files.empty() ? command : o.files[0];
  try {
    return RunCommand(o, io);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come first to give this plain
    // wording.
    return Fail(io, file + ": out of memory", failure);
  } catch (const std::exception& e) {
    return Fail(io, file + ": " + e.what(), failure);
  }
}
