/*
 * Checks how a command line becomes BotOptions and which host strings IsValidHost accepts. Parse
 * feeds the parser a fixed default host and folds its outcome into one string, so the tests
 * compare with "" for success. Logins and channels are written here in UTF-8 and expected back in
 * cp1251.
 */
#include "tools/bot/bot_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cp1251.h"

namespace {

// Parses a command line; the error, or "" on success.
std::string Parse(std::vector<const char*> args, BotOptions* options) {
  // The parser takes argc and argv as main does, so the program name has to fill the first place.
  args.insert(args.begin(), "besedka-bot");
  bool help = false;
  std::string error;
  if (!ParseBotCommandLine(static_cast<int>(args.size()), args.data(), "def:1", options, &help,
                           &error))
    return error.empty() ? "?" : error;
  return "";
}

TEST(BotOptionsTest, Host) {
  static const struct {
    const char* host;
    bool valid;
  } kCases[] = {
      {"127.0.0.1:8631", true}, {"chat.example.org", true}, {"a-b:80", true},
      {"", false},              {":80", false},             {"host:", false},
      {"host:123456", false},   {"h/x", false},             {"h?x=1", false},
      {"user@h", false},        {"h:80/x", false},          {"h x", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(c.valid, IsValidHost(c.host));
  }
}

TEST(BotOptionsTest, CommandLine) {
  BotOptions o;
  EXPECT_EQ("", Parse({"--login", "бот", "--channel", "Общий"}, &o));
  EXPECT_EQ("def:1", o.host);
  EXPECT_EQ(Win("бот"), o.login);
  EXPECT_EQ(Win("Общий"), o.channel);
  EXPECT_EQ(1, o.answerAll);
  EXPECT_FALSE(o.filter);

  // Parses into the same object again, so host must go from def:1 to h:9 and answerAll from 1 to
  // 0.
  EXPECT_EQ("", Parse({"--host", "h:9", "--login", "b", "--channel", "c", "--answer-all", "off",
                       "--filter", "--kb", "k.zn", "--log", "l.txt", "--password-file", "p"},
                      &o));
  EXPECT_EQ("h:9", o.host);
  EXPECT_EQ(0, o.answerAll);
  EXPECT_TRUE(o.filter);
  EXPECT_EQ("k.zn", o.kbPath);
  EXPECT_EQ("l.txt", o.logPath);
  EXPECT_EQ("p", o.passwordFile);

  // In order: no channel, no login, an option without its value, a refused value, a password given
  // as an argument, a bad host, and an emoji login, which cp1251 cannot express.
  for (const std::vector<const char*>& bad : std::vector<std::vector<const char*>>{
           {"--login", "b"},
           {"--channel", "c"},
           {"--login", "b", "--channel"},
           {"--login", "b", "--channel", "c", "--answer-all", "yes"},
           {"--login", "b", "--channel", "c", "--password", "x"},
           {"--login", "b", "--channel", "c", "--host", "h/evil?"},
           {"--login", "\xF0\x9F\x98\x80", "--channel", "c"},
       }) {
    EXPECT_NE("", Parse(bad, &o)) << bad.size();
  }
}

}  // namespace
