// besedka-chatd's request handling: the request head read in pieces (the
// same verdict wherever the input is cut, nothing kept past its bounds),
// query parsing, then a login,
// two members on a channel and posts, all with the input's texts. Checks
// that the login accepts exactly the valid nicks, that a ticket works only
// for its own nick, that a repeated request number posts nothing, and that
// a public remark, whatever it holds, reaches the other member as exactly
// one message line that the chat client reads back with the nick and the
// (escaped) text, never as markup or as more than one message.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cp1251.h"
#include "fuzz/fuzz_check.h"
#include "server/koi8.h"
#include "server/message_extractor.h"
#include "tools/chatd/chat_core.h"
#include "tools/chatd/http_head.h"
#include "tools/chatd/pages.h"
#include "tools/chatd/query.h"

namespace {

std::string Received(CChatStream& stream) {
  std::string koi = stream.Wait(std::chrono::milliseconds(0)).data;
  KoiToWin(koi);
  return koi;
}

// Reads a head from input cut into pieces of step bytes; the state and the
// bytes taken.
std::pair<CHttpHeadReader::State, std::size_t> ReadHead(CHttpHeadReader& reader, std::string_view input,
                                                        std::size_t step) {
  std::size_t taken = 0;
  while (taken < input.size() && reader.Current() == CHttpHeadReader::State::kMore) {
    const std::string_view piece = input.substr(taken, step);
    std::size_t used = 0;
    reader.Feed(piece, &used);
    // A reader that still wants more has taken the whole piece.
    FUZZ_CHECK(used == piece.size() || reader.Current() != CHttpHeadReader::State::kMore);
    taken += used;
  }
  return {reader.Current(), taken};
}

void CheckHead(std::string_view input) {
  HttpHeadLimits limits;
  limits.requestLineBytes = 64;
  limits.headerLineBytes = 48;
  limits.headerBytes = 128;
  limits.headerCount = 4;
  CHttpHeadReader whole(limits);
  const auto [state, taken] = ReadHead(whole, input, input.size() + 1);
  for (const std::size_t step : {1, 7}) {
    CHttpHeadReader cut(limits);
    const auto [cutState, cutTaken] = ReadHead(cut, input, step);
    FUZZ_CHECK(cutState == state);
    if (state == CHttpHeadReader::State::kDone) {
      FUZZ_CHECK(cutTaken == taken);
      FUZZ_CHECK(cut.Head().target == whole.Head().target);
      FUZZ_CHECK(cut.Head().headers == whole.Head().headers);
    }
    if (state == CHttpHeadReader::State::kError) FUZZ_CHECK(cut.ErrorStatus() == whole.ErrorStatus());
  }
  if (state == CHttpHeadReader::State::kDone) {
    const HttpHead& head = whole.Head();
    FUZZ_CHECK(head.version == "HTTP/1.0" || head.version == "HTTP/1.1");
    FUZZ_CHECK(head.target.size() < limits.requestLineBytes);
    FUZZ_CHECK(head.headers.size() <= limits.headerCount);
    // The head ends at the first empty line.
    FUZZ_CHECK(taken == input.find("\r\n\r\n") + 4);
  }
  if (state == CHttpHeadReader::State::kError) {
    const int e = whole.ErrorStatus();
    FUZZ_CHECK(e == 400 || e == 414 || e == 431);
  }
}

std::string Flattened(std::string text) {
  for (char& c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = ' ';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> f = Fields(input, 5);
  const std::string& target = f[0];
  const std::string& nick = f[1];
  const std::string& password = f[2];
  const std::string& text = f[3];
  const std::string& reqnum = f[4];

  CheckHead(input);
  const QueryPairs pairs = ParseTargetQuery(target);
  std::size_t ampersands = 0;
  for (const char c : target) ampersands += c == '&';
  FUZZ_CHECK(pairs.size() <= ampersands + 1);
  for (const auto& [name, value] : pairs) {
    FUZZ_CHECK(QueryValue(pairs, name).has_value());
    FUZZ_CHECK(name.size() + value.size() <= target.size());
  }

  const std::string channel = Win("Общий");
  ChatCoreConfig config;
  config.channels = {channel};
  auto tick = std::make_shared<int>(0);
  // Every post a second later than the one before: the rate limit stays out
  // of the way.
  config.now = [tick] { return std::chrono::steady_clock::time_point(std::chrono::seconds(++*tick)); };
  config.timeField = [] { return std::string("(12:00:00)"); };
  CChatCore core(config);

  const auto login = core.Login(nick, password);
  FUZZ_CHECK((login.status == ChatStatus::kOk) == IsValidNick(nick));
  if (login.status != ChatStatus::kOk) return 0;
  FUZZ_CHECK(core.NickOfTicket(login.ticket) == nick);
  FUZZ_CHECK(core.Login(nick, password + "x").status != ChatStatus::kOk);

  const std::string other = nick == "watcher" ? "watcher2" : "watcher";
  const auto watcherLogin = core.Login(other, "pw");
  FUZZ_CHECK(watcherLogin.status == ChatStatus::kOk);
  const auto watcher = core.OpenStream(other, watcherLogin.ticket, channel);
  FUZZ_CHECK(watcher.status == ChatStatus::kOk && watcher.stream);
  FUZZ_CHECK(core.OpenStream(other, login.ticket, channel).status != ChatStatus::kOk);
  const auto own = core.OpenStream(nick, login.ticket, channel);
  FUZZ_CHECK(own.status == ChatStatus::kOk);
  (void)Received(*watcher.stream);

  FUZZ_CHECK(core.Post(other, login.ticket, channel, "", "x") == ChatStatus::kBadTicket);
  const ChatStatus posted = core.Post(nick, login.ticket, channel, reqnum, text);
  const std::string got = Received(*watcher.stream);
  const std::vector<std::string> lines = CMessageExtractor::Scan(got);
  if (posted != ChatStatus::kOk) {
    FUZZ_CHECK(lines.empty());
  } else {
    if (!reqnum.empty()) {
      FUZZ_CHECK(core.Post(nick, login.ticket, channel, reqnum, text) == ChatStatus::kDuplicate);
      FUZZ_CHECK(Received(*watcher.stream).empty());
    }
    const std::string flat = Flattened(text);
    const bool command = flat == "/me" || flat.rfind("/me ", 0) == 0 || flat.rfind("/msg ", 0) == 0;
    if (!command) {
      FUZZ_CHECK(lines.size() == 1);
      const std::string want = "(12:00:00) [" + HtmlEscape(nick) + "] " + SharedForm(HtmlEscape(flat));
      FUZZ_CHECK(lines[0] == want);
    } else {
      FUZZ_CHECK(lines.size() <= 1);
    }
  }

  FUZZ_CHECK(core.Leave(nick, login.ticket, channel) == ChatStatus::kOk);
  FUZZ_CHECK(own.stream->Wait(std::chrono::milliseconds(0)).closed);
  core.StreamEnded(own.stream);
  core.CloseAll();
  FUZZ_CHECK(watcher.stream->Wait(std::chrono::milliseconds(0)).closed);
  return 0;
}
