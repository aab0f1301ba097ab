#include "server/chat_login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "server/scripted_http_get.h"

namespace {

class RecordingList : public ChannelListView {
 public:
  void Clear() override { entries.clear(); }
  void Add(const std::string& win) override { entries.push_back(win); }
  std::vector<std::string> entries;
};

class CountingPump : public MessagePump {
 public:
  void PumpOne() override { ++calls; }
  int calls = 0;
};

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

struct Result {
  int code;
  std::string password;
  std::vector<std::string> list;
  std::string ticket;
};

class ChatLoginTest : public testing::Test {
 protected:
  Result Request(HttpScript script, std::string login = "vasya",
                 std::string password = "secret") {
    CScriptedHttpFactory factory(std::move(script));
    ChatLogin login_(kHost, factory.Factory(), &pump_);
    list_.entries = {"old entry"};
    const int code = login_.RequestChannelList(login, password, list_);
    for (const auto& get : factory.Made()) {
      urls_.push_back(get->Url());
      EXPECT_TRUE(get->Closed());
    }
    return {code, password, list_.entries, login_.Ticket()};
  }
  Result Page(const std::string& page) { return Request({{page}}); }

  static constexpr const char* kHost = "chat.test:8631";
  RecordingList list_;
  CountingPump pump_;
  std::vector<std::string> urls_;
};

TEST_F(ChatLoginTest, TakesTicketAndChannelsInPageOrder) {
  const Result r = Request(
      {{LoginPage("T0K3N", {{200, Win("Общий")}, {422, "Flood"}}).substr(0, 100),
        LoginPage("T0K3N", {{200, Win("Общий")}, {422, "Flood"}}).substr(100)}});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("T0K3N", r.ticket);
  EXPECT_EQ((std::vector<std::string>{Win("Общий"), "Flood"}), r.list);
  EXPECT_EQ("secret", r.password);
  // One message dispatched before each read: two pieces and the end.
  EXPECT_EQ(3, pump_.calls);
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
    const Result r = Page(LoginPage("x", c.channels));
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(c.want, r.list);
  }
}

TEST_F(ChatLoginTest, ChannelNameWithoutClosingQuoteIsNotListed) {
  std::string page = LoginPage("x", {{200, "a"}});
  page += std::string(300, '.') + "name=\"channel\" value=\"unclosed";
  EXPECT_EQ((std::vector<std::string>{"a"}), Page(page).list);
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
    const Result r = Page(c.page);
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(c.ticket, r.ticket);
  }
}

TEST_F(ChatLoginTest, TicketAndNamesAreConvertedFromKoi) {
  const Result r = Page(LoginPage(Koi(Win("Би'лет")), {{200, Win("Флудилка")}}));
  EXPECT_EQ(Win("Би'лет"), r.ticket);
  EXPECT_EQ((std::vector<std::string>{Win("Флудилка")}), r.list);
}

TEST_F(ChatLoginTest, FailuresLeaveTheirTextInThePassword) {
  const std::string downloading = Win("Скачиваю список каналов...");
  const std::string page = LoginPage("tick", {{200, "a"}});
  const struct {
    const char* name;
    HttpScript script;
    const char* text;
    bool listTouched;
  } kCases[] = {
      {"refused", {{}, true}, "Ошибка! Не могу установить http-соединение.", false},
      {"empty page", {{"", ""}}, "Ошибка! Неизвестный сбой при получении списка каналов.", true},
      {"bad login", {{page + "Error auth page"}}, "Ошибка! Неправильный логин или пароль.", true},
      {"bad login, cut", {{"Error au", "th page"}}, "Ошибка! Неправильный логин или пароль.", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = Request(c.script);
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(Win(c.text), r.password);
    const std::vector<std::string> want = c.listTouched ? std::vector<std::string>{downloading}
                                                        : std::vector<std::string>{"old entry"};
    EXPECT_EQ(want, r.list);
    EXPECT_EQ("", r.ticket);
  }
}

TEST_F(ChatLoginTest, ErrorMarkerCountsOnlyBeforeConversion) {
  // Box-drawing bytes become spaces once converted; the raw page has no marker.
  const Result r = Page("Error\x80" "auth\x95page");
  EXPECT_EQ(1, r.code);
}

TEST_F(ChatLoginTest, FailedRequestKeepsTheEarlierTicket) {
  CScriptedHttpFactory good({{LoginPage("first", {})}});
  CScriptedHttpFactory bad({{"Error auth page"}});
  HttpFactory current = good.Factory();
  ChatLogin login(kHost, [&] { return current(); });
  std::string password = "p";
  ASSERT_EQ(1, login.RequestChannelList("u", password, list_));
  current = bad.Factory();
  password = "p";
  EXPECT_EQ(0, login.RequestChannelList("u", password, list_));
  EXPECT_EQ("first", login.Ticket());
}

TEST_F(ChatLoginTest, StopsAfterAPieceOf20024Bytes) {
  static const struct { std::size_t size; int pumps; } kCases[] = {
      {20024, 1},  // read, then the loop ends; the next piece is never asked for
      {20023, 3},  // read on: the second piece and the end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    pump_.calls = 0;
    std::string big = LoginPage("tk", {{200, "a"}});
    big.resize(c.size, ' ');
    const Result r = Request({{big, std::string(300, '.') + "name=\"channel\" value=\"late\""}});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(c.pumps, pump_.calls);
    const std::vector<std::string> want =
        c.size == 20024 ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "late"};
    EXPECT_EQ(want, r.list);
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
  std::string password = "p";
  EXPECT_EQ(1, login.RequestChannelList("u", password, list_));
  EXPECT_EQ("tick1", login.Ticket());
  EXPECT_EQ(std::vector<std::string>{"a"}, list_.entries);
  // Every piece up to the one that reaches the cap, and no further.
  const std::size_t first = script.pieces[0].size();
  EXPECT_EQ(1 + (ChatLogin::kMaxPageBytes - first + 999) / 1000,
            static_cast<std::size_t>(factory.Made()[0]->WaitCalls()));
}

// The dialog's Cancel, dispatched by the pump while the page is read.
class AbortingPump : public MessagePump {
 public:
  void PumpOne() override { login->Abort(); }
  ChatLogin* login = nullptr;
};

TEST_F(ChatLoginTest, AbortFailsTheRequestUnderWayAndEveryLaterOne) {
  CScriptedHttpFactory factory({{LoginPage("tk", {{200, "a"}}), "more"}});
  AbortingPump pump;
  ChatLogin login(kHost, factory.Factory(), &pump);
  pump.login = &login;
  std::string password = "p";
  EXPECT_EQ(0, login.RequestChannelList("u", password, list_));
  EXPECT_EQ(Win("Ошибка! Не могу установить http-соединение."), password);
  EXPECT_EQ("", login.Ticket());
  password = "p";
  EXPECT_EQ(0, login.RequestChannelList("u", password, list_));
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
