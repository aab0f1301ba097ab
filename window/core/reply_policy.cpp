#include "window/core/reply_policy.h"

#include <string_view>

#include "engine/cp1251.h"
#include "engine/text.h"

namespace {

constexpr std::string::size_type kNone = std::string::npos;

// The first addressing search starts here: an occurrence of the login that
// begins within the time field or the first characters of the nick does not
// address the bot.
constexpr std::string::size_type kLoginSearchStart = 20;
// Colons from here on are outside the time field in both line layouts.
constexpr std::string::size_type kColonSearchStart = wire::kLineNickStartMarked;
// The nick's "[" stands after the time characters.
constexpr std::string::size_type kOpenSearchStart = wire::kLineTimeBytes;
// A private mark ">" at position 0 is never taken for the end of a tag.
constexpr std::string::size_type kMarkupSearchStart = 2;
// The remark begins past the "] " that closes the nick.
constexpr long kNickCloseBytes = static_cast<long>(wire::kLineNickClose.size());

long Find(const std::string& text, std::string_view sub, long start) {
  const auto pos = text.find(sub, static_cast<std::string::size_type>(start));
  return pos == kNone ? -1 : static_cast<long>(pos);
}

// count characters from first, both clamped to the text.
std::string Mid(const std::string& text, long first, long count) {
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  const long size = static_cast<long>(text.size());
  if (first >= size) return {};
  if (count > size - first) count = size - first;
  return text.substr(static_cast<std::string::size_type>(first),
                     static_cast<std::string::size_type>(count));
}

// The nick's brackets: the first "[" at kOpenSearchStart or later and the
// first "]" after it (from 0 when there is no "["). Positions are -1 when
// not found, as the window's text operations give them.
struct NickBrackets {
  long open = -1;
  long close = -1;
};

NickBrackets FindNickBrackets(const std::string& line) {
  NickBrackets brackets;
  brackets.open = Find(line, "[", static_cast<long>(kOpenSearchStart));
  brackets.close = Find(line, "]", brackets.open + 1);
  return brackets;
}

// The nick and where the remark begins, found before markup is stripped.
struct LineParts {
  NickBrackets nick;
  long remarkStart = 0;
};

LineParts FindParts(const std::string& line) {
  LineParts parts;
  parts.nick = FindNickBrackets(line);
  const long space = Find(line, " ", parts.nick.close + kNickCloseBytes);
  // A first word ending in a colon names the addressee ("bot: ..."), as the
  // bot's own replies do; it is not part of the remark.
  if (space > 0 && line[static_cast<std::string::size_type>(space - 1)] == ':')
    parts.remarkStart = space + 1;
  else
    parts.remarkStart = parts.nick.close + kNickCloseBytes;
  return parts;
}

}  // namespace

std::string FormatChatTime(const std::tm& time) {
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%d.%m.%y %H:%M", &time);
  return std::string(buffer, n);
}

bool IsAddressed(const std::string& line, const std::string& login, int answerAll) {
  if (line.find(login, kLoginSearchStart) != kNone) return true;
  if (!answerAll) return false;
  if (line.find(':', kColonSearchStart) != kNone) return false;
  return line.find(login) == kNone;
}

void StripMarkup(std::string& line) {
  for (;;) {
    const auto lt = line.find('<', kMarkupSearchStart);
    const auto gt = line.find('>', kMarkupSearchStart);
    if (lt == kNone || gt == kNone || gt <= lt) return;
    line.erase(lt, gt - lt + 1);
  }
}

std::string ExpandMacros(std::string answer, const std::string& nick,
                         const std::string& previousAuthor, const LocalClock& clock) {
  ReplaceFirst(answer, "_ABUSE_", "");
  ReplaceFirst(answer, "_CLOSE_", "");
  static const std::string kUnknownAuthor = Win("ну не помню я..");
  ReplaceFirst(answer, "_AUTHOR_", previousAuthor.empty() ? kUnknownAuthor : previousAuthor);
  if (answer.find("_TIME_") != kNone)
    ReplaceFirst(answer, "_TIME_", FormatChatTime(clock ? clock() : SystemLocalTime()));
  ReplaceFirst(answer, "_NAME_", nick);
  return answer;
}

std::optional<LineRemark> RemarkFor(const std::string& line, const ReplySettings& settings) {
  if (line == kDisconnectLine || !settings.keepTalking) return std::nullopt;
  if (!IsAddressed(line, settings.login, settings.answerAll)) return std::nullopt;

  std::string working = line;
  const LineParts parts = FindParts(working);
  StripMarkup(working);
  const NickBrackets& brackets = parts.nick;
  if (brackets.open < 0 && brackets.close < 0) return std::nullopt;

  // The positions found before stripping are used unchanged on the
  // stripped line.
  const long length = static_cast<long>(working.size());
  LineRemark result;
  result.remark = Mid(working, parts.remarkStart, length - parts.remarkStart);
  result.nick = Mid(working, brackets.open + 1, brackets.close - brackets.open - 1);
  return result;
}

std::optional<std::string> ReplyFor(const std::string& line, const ReplySettings& settings,
                                    CKnowledgeBase& knowledgeBase, const LocalClock& clock) {
  const std::optional<LineRemark> cut = RemarkFor(line, settings);
  if (!cut) return std::nullopt;
  const std::string answer = knowledgeBase.Answer(cut->remark);
  if (answer.empty()) return std::nullopt;
  std::string expanded =
      ExpandMacros(answer, cut->nick, knowledgeBase.PreviousAuthor(), clock);
  // An answer that begins with "/" is a chat command and goes out as it is.
  if (expanded.find('/') == 0) return expanded;
  return cut->nick + ": " + expanded;
}

std::optional<std::string> AddressedInput(const std::string& row, const std::string& input) {
  const NickBrackets brackets = FindNickBrackets(row);
  if (brackets.open < 0 || brackets.close < 0) return std::nullopt;
  return input + Mid(row, brackets.open + 1, brackets.close - brackets.open - 1) + ": ";
}
