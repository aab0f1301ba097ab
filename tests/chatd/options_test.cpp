/*
 * Checks how the server reads its settings and request queries: query strings, channel lists, user
 * files and the command line. The option parsers return a bool and fill an output and an error
 * text, so the tests look at both the values taken and the refusals. Text goes in as UTF-8 and is
 * compared through Win, because the parsed names and passwords are held in Windows-1251. The
 * command-line test reuses one options object across its calls, and takes a fresh one where
 * defaults matter.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/cp1251.h"
#include "tools/chatd/options.h"
#include "tools/chatd/query.h"

namespace {

TEST(QueryTest, DecodesPercentAndPlusInNamesAndValues) {
  // The query is split before it is decoded, so %26 and %3d end up as plain characters inside a
  // value. Broken escapes stay as written, the first of several equal names wins, a name without
  // "=" has an empty value, and a fragment is cut off.
  static const struct {
    const char* target;
    const char* name;
    const char* want;
  } kCases[] = {
      {"/x?a=%61%62+%63", "a", "ab c"},
      {"/x?a=%2B%25%26%3d", "a", "+%&="},
      {"/x?a=%E1%ce", "a", "\xE1\xCE"},
      {"/x?a=100%&b=1", "a", "100%"},
      {"/x?a=%4", "a", "%4"},
      {"/x?a=%zz", "a", "%zz"},
      {"/x?b=1&a=&a=2", "a", ""},
      {"/x?flag&a=1", "flag", ""},
      {"/x?%61=v", "a", "v"},
      {"/x?a=1#frag", "a", "1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    const auto value = QueryValue(ParseTargetQuery(c.target), c.name);
    // Tells a value that is present but empty from a name that is absent, which gives no value at
    // all.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(c.want, *value);
  }
  EXPECT_FALSE(QueryValue(ParseTargetQuery("/x"), "a"));
  // A name must match whole: "ab" does not answer for "a".
  EXPECT_FALSE(QueryValue(ParseTargetQuery("/x?ab=1"), "a"));
}

TEST(OptionsTest, ChannelList) {
  std::vector<std::string> channels;
  std::string error;
  ASSERT_TRUE(ParseChannelList("Общий, Флудилка ,Чай и плюшки", &channels, &error)) << error;
  // Spaces around a name are dropped, those inside it are kept.
  EXPECT_EQ((std::vector<std::string>{Win("Общий"), Win("Флудилка"), Win("Чай и плюшки")}), channels);
  // Refused are empty and repeated names, markup characters, guillemets and a name of 61
  // characters. "Error auth page" is refused too: it is the text that marks a failed login page,
  // and channel names are written into the page of a successful one.
  for (const char* bad : {"", "a,,b", "a,a", "a\"b", "a<b", "x&y", "«a»", "Error auth page",
                          "1234567890123456789012345678901234567890123456789012345678901"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseChannelList(bad, &channels, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(OptionsTest, UsersFile) {
  std::map<std::string, std::string> users;
  std::string error;
  // Comments and blank lines are skipped and a CR before the newline is dropped. Only the first
  // colon separates, so a password may contain more of them.
  ASSERT_TRUE(ParseUsers("# accounts\nbot:secret\r\n\nВася:пароль:с двоеточием\n", &users, &error))
      << error;
  EXPECT_EQ((std::map<std::string, std::string>{{"bot", "secret"},
                                                 {Win("Вася"), Win("пароль:с двоеточием")}}),
            users);
  // As Notepad saves it: a byte-order mark before the first login.
  ASSERT_TRUE(ParseUsers("\xEF\xBB\xBFВася:пароль\r\n", &users, &error)) << error;
  // The earlier "bot" entry is gone: a successful parse replaces the map instead of adding to it.
  EXPECT_EQ((std::map<std::string, std::string>{{Win("Вася"), Win("пароль")}}), users);
  static const struct {
    const char* text;
    const char* where;
  } kBad[] = {{"bot\n", "line 1"}, {"a:1\n:2\n", "line 2"}, {"a:1\na:2\n", "line 2"},
              {"a:\xFF\n", "line 1"}, {"\xC2\xAB" "a:1\n", "line 1"}};
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(ParseUsers(c.text, &users, &error));
    EXPECT_NE(std::string::npos, error.find(c.where)) << error;
  }
}

TEST(OptionsTest, CommandLine) {
  ChatServerOptions options;
  bool help = false;
  std::string error;
  const char* argv[] = {"besedka-chatd", "--listen", "127.0.0.1:9000", "--channels", "Один,Два"};
  ASSERT_TRUE(ParseCommandLine(5, argv, &options, &help, &error)) << error;
  EXPECT_EQ("127.0.0.1", options.host);
  EXPECT_EQ(9000, options.port);
  EXPECT_EQ((std::vector<std::string>{Win("Один"), Win("Два")}), options.core.channels);
  EXPECT_FALSE(options.core.users.has_value());

  // In turn: no port, an empty port, an empty host, a port above 65535, and a port with trailing
  // text.
  for (const char* listen : {"127.0.0.1", "127.0.0.1:", ":80", "h:65536", "h:8x"}) {
    SCOPED_TRACE(listen);
    const char* bad[] = {"besedka-chatd", "--listen", listen};
    EXPECT_FALSE(ParseCommandLine(3, bad, &options, &help, &error));
  }
  const char* caps[] = {"besedka-chatd", "--streams-per-address", "400", "--accounts-per-address", "1000"};
  ASSERT_TRUE(ParseCommandLine(5, caps, &options, &help, &error)) << error;
  EXPECT_EQ(400u, options.core.limits.maxStreamsPerAddress);
  EXPECT_EQ(1000u, options.core.limits.accountsPerAddressPerMinute);
  // A count must be a whole positive number with nothing after it, and there is an upper bound
  // too.
  for (const char* count : {"0", "-1", "1x", "", "1000000"}) {
    SCOPED_TRACE(count);
    const char* bad[] = {"besedka-chatd", "--streams-per-address", count};
    EXPECT_FALSE(ParseCommandLine(3, bad, &options, &help, &error));
  }
  const char* defaults[] = {"besedka-chatd"};
  // A new object, since the calls above have already changed the other one.
  ChatServerOptions plain;
  ASSERT_TRUE(ParseCommandLine(1, defaults, &plain, &help, &error));
  EXPECT_EQ("127.0.0.1", plain.host);
  EXPECT_EQ(8631, plain.port);
  EXPECT_EQ((std::vector<std::string>{Win("Общий"), Win("Флудилка")}), plain.core.channels);

  const std::string path = testing::TempDir() + "chatd_users.txt";
  // Binary mode keeps the newline and the UTF-8 bytes exactly as written.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("Вася:пароль\n", f);
  std::fclose(f);
  const char* withUsers[] = {"besedka-chatd", "--users", path.c_str()};
  ASSERT_TRUE(ParseCommandLine(3, withUsers, &options, &help, &error)) << error;
  ASSERT_TRUE(options.core.users.has_value());
  EXPECT_EQ(Win("пароль"), options.core.users->at(Win("Вася")));
  std::remove(path.c_str());

  const char* missing[] = {"besedka-chatd", "--users", "/nonexistent/users.txt"};
  EXPECT_FALSE(ParseCommandLine(3, missing, &options, &help, &error));
  // The error must name the file that could not be read.
  EXPECT_NE(std::string::npos, error.find("/nonexistent/users.txt"));
}

}  // namespace
