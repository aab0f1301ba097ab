#include "server/chat_login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "tests/support/scripted_http_get.h"

namespace {

std::string Koi(std::string win) {
  WinToKoi(win);
  return win;
}

// A login page: "ticket=" at offset 10, then channel markers whose starts
// lie at the given offsets from the start of "ticket=", each with its name.
struct Channel {
  std::size_t at;
  std::string name;  // Windows-1251; goes into the page in KOI8-R
};
std::string LoginPage(const std::string& ticket, const std::vector<Channel>& channels) {
  std::string page = "<html><a ";
  page += "ticket=" + ticket + "'>";
  const std::size_t t = page.find("ticket=");
  for (const Channel& c : channels) {
    if (page.size() < t + c.at) page.append(t + c.at - page.size(), '.');
    page += "name=\"channel\" value=\"" + Koi(c.name) + "\">";
  }
  return page + "</html>";
}

class ChatLoginTest : public testing::Test {
 protected:
  // One request over a scripted transfer; notes whether the page opened and
  // how many waits the page took.
  LoginResult Request(HttpScript script, std::string login = "vasya",
                      std::string password = "secret") {
    CScriptedHttpFactory factory(std::move(script));
    ChatLogin login_(kHost, factory.Factory());
    opened_ = 0;
    const LoginResult result =
        login_.RequestChannelList(login, password, [this] { ++opened_; });
    waits_ = 0;
    for (const auto& get : factory.Made()) {
      urls_.push_back(get->Url());
      waits_ += get->WaitCalls();
      EXPECT_TRUE(get->Closed());
    }
    EXPECT_NE(result.ok, !result.error.empty());
    return result;
  }
  LoginResult Page(const std::string& page) { return Request({{page}}); }

  static constexpr const char* kHost = "chat.test:8631";
  int opened_ = 0;
  int waits_ = 0;
  std::vector<std::string> urls_;
};

TEST_F(ChatLoginTest, TakesTicketAndChannelsInPageOrder) {
  const LoginResult r = Request(
      {{LoginPage("T0K3N", {{200, Win("Общий")}, {422, "Flood"}}).substr(0, 100),
        LoginPage("T0K3N", {{200, Win("Общий")}, {422, "Flood"}}).substr(100)}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ("T0K3N", r.ticket);
  EXPECT_EQ((std::vector<std::string>{Win("Общий"), "Flood"}), r.channels);
  EXPECT_EQ(1, opened_);
  // One wait per read: two pieces and the end.
  EXPECT_EQ(3, waits_);
}

TEST_F(ChatLoginTest, ChannelMarkersTooCloseAreSkipped) {
  static const struct {
    std::vector<Channel> channels;
    std::vector<std::string> want;
  } kCases[] = {
      {{{199, "a"}, {421, "b"}}, {"b"}},       // the first is searched from t + 200
      {{{200, "a"}, {421, "b"}}, {"a"}},       // the next from 222 past the last start
      {{{200, "a"}, {422, "b"}, {644, "c"}}, {"a", "b", "c"}},
      {{{200, ""}, {422, "b"}}, {"b"}},        // an empty name is not listed
      {{}, {}},                                // a login without channels succeeds
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.want));
    const LoginResult r = Page(LoginPage("x", c.channels));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(c.want, r.channels);
  }
}

TEST_F(ChatLoginTest, ChannelNameWithoutClosingQuoteIsNotListed) {
  std::string page = LoginPage("x", {{200, "a"}});
  page += std::string(300, '.') + "name=\"channel\" value=\"unclosed";
  EXPECT_EQ((std::vector<std::string>{"a"}), Page(page).channels);
}

TEST_F(ChatLoginTest, TicketEndsAtTheFirstApostropheFromThreePastTheKey) {
  static const struct { const char* page; const char* ticket; } kCases[] = {
      {"x ticket=ab'cd'ef'", "ab'cd"},  // apostrophes at t + 9 and t + 12
      {"x ticket=abc'", "abc"},         // at t + 10
      {"x ticket=''''", "'''"},         // the first seen is at t + 10
      {"x ticket=abcdef", ""},          // no apostrophe
      {"no key here", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.page);
    const LoginResult r = Page(c.page);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(c.ticket, r.ticket);
  }
}

TEST_F(ChatLoginTest, TicketAndNamesAreConvertedFromKoi) {
  const LoginResult r = Page(LoginPage(Koi(Win("Би'лет")), {{200, Win("Флудилка")}}));
  EXPECT_EQ(Win("Би'лет"), r.ticket);
  EXPECT_EQ((std::vector<std::string>{Win("Флудилка")}), r.channels);
}

TEST_F(ChatLoginTest, FailuresCarryTheirText) {
  const std::string page = LoginPage("tick", {{200, "a"}});
  const struct {
    const char* name;
    HttpScript script;
    const char* text;
    bool opened;
  } kCases[] = {
      {"refused", {{}, true}, "Ошибка! Не могу установить http-соединение.", false},
      {"empty page", {{"", ""}}, "Ошибка! Неизвестный сбой при получении списка каналов.", true},
      {"bad login", {{page + "Error auth page"}}, "Ошибка! Неправильный логин или пароль.", true},
      {"bad login, cut", {{"Error au", "th page"}}, "Ошибка! Неправильный логин или пароль.", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const LoginResult r = Request(c.script);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(Win(c.text), r.error);
    EXPECT_EQ(c.opened ? 1 : 0, opened_);
    EXPECT_EQ("", r.ticket);
    EXPECT_TRUE(r.channels.empty());
  }
}

TEST_F(ChatLoginTest, ErrorMarkerCountsOnlyBeforeConversion) {
  // Box-drawing bytes become spaces once converted; the raw page has no marker.
  EXPECT_TRUE(Page("Error\x80" "auth\x95page").ok);
}

TEST_F(ChatLoginTest, OneLoginServesRequestsInTurn) {
  CScriptedHttpFactory good({{LoginPage("first", {})}});
  CScriptedHttpFactory bad({{"Error auth page"}});
  HttpFactory current = good.Factory();
  ChatLogin login(kHost, [&] { return current(); });
  EXPECT_EQ("first", login.RequestChannelList("u", "p").ticket);
  current = bad.Factory();
  EXPECT_EQ(Win("Ошибка! Неправильный логин или пароль."), login.RequestChannelList("u", "p").error);
  current = good.Factory();
  EXPECT_TRUE(login.RequestChannelList("u", "p").ok);
}

TEST_F(ChatLoginTest, StopsAfterAPieceOf20024Bytes) {
  static const struct { std::size_t size; int waits; } kCases[] = {
      {20024, 1},  // read, then the loop ends; the next piece is never asked for
      {20023, 3},  // read on: the second piece and the end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    std::string big = LoginPage("tk", {{200, "a"}});
    big.resize(c.size, ' ');
    const LoginResult r = Request({{big, std::string(300, '.') + "name=\"channel\" value=\"late\""}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(c.waits, waits_);
    const std::vector<std::string> want =
        c.size == 20024 ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "late"};
    EXPECT_EQ(want, r.channels);
  }
}

TEST_F(ChatLoginTest, StopsReadingAtThePageCapAndJudgesWhatArrived) {
  // Pieces far below 20024 bytes, together well past the cap.
  HttpScript script{{LoginPage("tick1", {{200, "a"}})}};
  const std::size_t fillers = ChatLogin::kMaxPageBytes / 1000 + 100;
  script.pieces.insert(script.pieces.end(), fillers, std::string(1000, '.'));
  script.pieces.push_back(std::string(300, '.') + "name=\"channel\" value=\"late\"");
  CScriptedHttpFactory factory(script);
  ChatLogin login(kHost, factory.Factory());
  const LoginResult r = login.RequestChannelList("u", "p");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ("tick1", r.ticket);
  EXPECT_EQ(std::vector<std::string>{"a"}, r.channels);
  // Every piece up to the one that reaches the cap, and no further.
  const std::size_t first = script.pieces[0].size();
  EXPECT_EQ(1 + (ChatLogin::kMaxPageBytes - first + 999) / 1000,
            static_cast<std::size_t>(factory.Made()[0]->WaitCalls()));
}

// The dialog's Cancel, coming once the page has opened and is being read.
TEST_F(ChatLoginTest, AbortFailsTheRequestUnderWayAndEveryLaterOne) {
  CScriptedHttpFactory factory({{LoginPage("tk", {{200, "a"}}), "more"}});
  ChatLogin login(kHost, factory.Factory());
  const LoginResult r = login.RequestChannelList("u", "p", [&] { login.Abort(); });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(Win("Ошибка! Не могу установить http-соединение."), r.error);
  EXPECT_EQ("", r.ticket);
  EXPECT_TRUE(r.channels.empty());
  EXPECT_EQ(Win("Ошибка! Не могу установить http-соединение."),
            login.RequestChannelList("u", "p").error);
  EXPECT_EQ(1u, factory.Made().size());  // the second made no transfer
}

TEST_F(ChatLoginTest, LoginUrlEscapesLoginAndPassword) {
  Request({{""}}, Win("Вася Пупкин"), "p&a=s+s%w#d");
  ASSERT_EQ(1u, urls_.size());
  EXPECT_EQ(
      "http://chat.test:8631/?username=%C2%E0%F1%FF%20%CF%F3%EF%EA%E8%ED"
      "&passwd=p%26a%3Ds%2Bs%25w%23d",
      urls_[0]);
  EXPECT_EQ("http://h/?username=abc&passwd=", ComposeLoginUrl("h", "abc", ""));
}

}  // namespace
