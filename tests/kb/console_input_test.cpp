/*
 * Checks that UTF-16 pieces fed to one CConsoleInputDecoder come out as UTF-8 with CR LF turned
 * into LF. Decoded keeps a single decoder across the pieces, so a surrogate pair or a CR LF may be
 * split between them.
 */
#include "tools/kb/console_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Decoded(const std::vector<std::u16string>& pieces) {
  CConsoleInputDecoder decoder;
  std::string out;
  for (const auto& piece : pieces) decoder.Feed(piece, &out);
  return out;
}

TEST(ConsoleInputDecoderTest, GivesUtf8WithLfLineEnds) {
  // A CR goes only when an LF follows, even in the next piece. An unpaired surrogate becomes
  // U+FFFD, bytes EF BF BD.
  static const struct {
    std::vector<std::u16string> pieces;
    const char* want;
  } kCases[] = {
      {{u"hi\r\n"}, "hi\n"},
      {{u"привет, Вертун\r\n"}, "привет, Вертун\n"},
      {{u"a\r", u"\nb\r\n"}, "a\nb\n"},
      {{u"a\rb"}, "a\rb"},
      {{u"a\r", u"b"}, "a\rb"},
      {{u"\U0001F600"}, "\xF0\x9F\x98\x80"},
      {{u"\xD83D", u"\xDE00!"}, "\xF0\x9F\x98\x80!"},
      {{u"\xD83Dx"}, "\xEF\xBF\xBDx"},
      {{u"\xDE00"}, "\xEF\xBF\xBD"},
      {{u"\xD83D\xD83D\xDE00"}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {{u"", u"ё\r\n", u""}, "ё\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, Decoded(c.pieces));
  }
}

TEST(ConsoleInputDecoderTest, APieceMayEndAnywhere) {
  const std::u16string line = u"Ёж \U0001F994 и я\r\nещё\r\n";
  const std::string whole = Decoded({line});
  EXPECT_EQ("Ёж \xF0\x9F\xA6\x94 и я\nещё\n", whole);
  // Cut 0 and cut line.size() each leave one piece empty.
  for (size_t cut = 0; cut <= line.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(whole, Decoded({line.substr(0, cut), line.substr(cut)}));
  }
}

}  // namespace
