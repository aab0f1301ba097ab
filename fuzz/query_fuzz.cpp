// Code-page conversion and query composition. Checks that KOI8-R and
// Windows-1251 convert back exactly on the characters they share, that the
// encoders emit only URL-safe bytes and decode back to their input, and that
// no value, whatever it holds, changes the shape of a request: each composed
// URL parses into the same names, in the same order, with the values given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/chat_login.h"
#include "server/koi8.h"
#include "server/requests.h"
#include "server/stream_reader.h"
#include "tools/chatd/query.h"

namespace {

const std::string kHost = "127.0.0.1:8631";

std::string Koi(std::string win) {
  WinToKoi(win);
  return win;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool IsUnreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
         b == '.' || b == '_' || b == '~';
}

// Only unreserved bytes (or "+" where allowed) and "%XX" with upper-case hex.
bool IsEscapedForm(std::string_view s, bool plusAllowed) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      i += 2;
    } else if (!(IsUnreserved(b) || (plusAllowed && b == '+'))) {
      return false;
    }
  }
  return true;
}

// The names of a request, each with the value it must carry.
using Expected = std::vector<std::pair<std::string, std::string>>;

void CheckUrl(const std::string& url, const std::string& path, const Expected& expected) {
  const std::string prefix = "http://" + kHost + path + "?";
  FUZZ_CHECK(url.compare(0, prefix.size(), prefix) == 0);
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK(b > 32 && b < 127 && c != '#');
  }
  const QueryPairs pairs = ParseTargetQuery(url.substr(("http://" + kHost).size()));
  FUZZ_CHECK(pairs.size() == expected.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    FUZZ_CHECK(pairs[i].first == expected[i].first);
    FUZZ_CHECK(pairs[i].second == expected[i].second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // KoiToWin then WinToKoi gives back every byte KoiToWin does not turn into
  // a space; WinToKoi undoes KoiToWin on its whole image.
  std::string win(input);
  KoiToWin(win);
  std::string back = win;
  WinToKoi(back);
  FUZZ_CHECK(back.size() == input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (win[i] != ' ' || input[i] == ' ') FUZZ_CHECK(back[i] == input[i]);
  }
  std::string again = back;
  KoiToWin(again);
  FUZZ_CHECK(again == win);

  const std::string form = FormUrlEncode(input);
  FUZZ_CHECK(IsEscapedForm(form, true));
  FUZZ_CHECK(PercentDecode(form) == Koi(std::string(input)));
  const std::string escaped = PercentEscape(input);
  FUZZ_CHECK(IsEscapedForm(escaped, false));
  FUZZ_CHECK(PercentDecode(escaped) == input);

  const std::vector<std::string> f = Fields(input, 5);
  const std::string& login = f[0];
  const std::string& ticket = f[1];
  const std::string& channel = f[2];
  const std::string& remark = f[3];
  const std::string& password = f[4];
  const std::uint32_t reqNum = 7222222u + static_cast<std::uint32_t>(size);

  CheckUrl(ComposeLoginUrl(kHost, login, password), "/", {{"username", login}, {"passwd", password}});
  CheckUrl(ComposeStreamUrl(kHost, login, ticket, channel), "/pframe",
           {{"username", login}, {"ticket", ticket}, {"channel", Koi(channel)}, {"chpwd", ""}});
  CheckUrl(ComposeSayUrl(kHost, login, ticket, channel, reqNum, remark), "/newmsg_t",
           {{"action0", "200"},
            {"username", Koi(login)},
            {"ticket", Koi(ticket)},
            {"channel", Koi(channel)},
            {"chpwd", ""},
            {"reqnum", std::to_string(reqNum)},
            {"msgtext", Koi(remark)},
            {"action", "200"},
            {"msgtext0", ""}});
  CheckUrl(ComposeLeaveUrl(kHost, login, ticket, channel), "/leave",
           {{"username", Koi(login)}, {"ticket", Koi(ticket)}, {"channel", Koi(channel)}});
  return 0;
}
