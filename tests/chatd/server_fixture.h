// A besedka-chatd server in the test's own process on a free loopback port,
// with helpers that speak to it through the project's chat client code.
#ifndef BESEDKA_TESTS_CHATD_SERVER_FIXTURE_H_
#define BESEDKA_TESTS_CHATD_SERVER_FIXTURE_H_

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cp1251.h"
#include "server/chat_login.h"
#include "server/curl_http_get.h"
#include "server/koi8.h"
#include "server/requests.h"
#include "server/stream_reader.h"
#include "tests/support/recording_sink.h"
#include "tools/chatd/chat_server.h"
#include "tools/chatd/pages.h"

struct Reader {
  std::shared_ptr<CRecordingSink> sink;
  std::unique_ptr<CStreamReader> reader;
};

class ServerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CurlGlobalInit(); }

  void SetUp() override { StartServer(ChatServerOptions{}); }
  void TearDown() override {
    if (server) server->Stop();
  }

  // Restarts the server with these options (port, channels, clock and log
  // are filled in unless given).
  void StartServer(ChatServerOptions options) {
    if (server) server->Stop();
    options.host = "127.0.0.1";
    options.port = 0;
    if (options.core.channels.empty()) options.core.channels = {Win("Общий"), Win("Чай и плюшки")};
    if (!options.core.timeField) options.core.timeField = [] { return TimeField(12, 34, 56); };
    options.log = [this](const std::string& line) {
      std::lock_guard lock(m_logMutex);
      m_log.push_back(line);
    };
    server = std::make_unique<CChatServer>(std::move(options));
    ASSERT_TRUE(server->Start());
    host = "127.0.0.1:" + std::to_string(server->Port());
  }

  // Logs in with the client's login request; the ticket, or "" with the
  // client's error text in *error.
  std::string Login(const std::string& nick, const std::string& password,
                    std::vector<std::string>* channels = nullptr, std::string* error = nullptr) {
    ChatLogin login(host, CurlHttpFactory());
    const LoginResult result = login.RequestChannelList(nick, password);
    if (!result.ok) {
      if (error) *error = result.error;
      return "";
    }
    if (channels) *channels = result.channels;
    return result.ticket;
  }

  // Opens a stream with the client's reader and waits until the server
  // counts it.
  Reader Open(const std::string& nick, const std::string& ticket, const std::string& channel) {
    const std::size_t before = server->Core().StreamCount(channel);
    Reader r;
    r.sink = std::make_shared<CRecordingSink>();
    r.reader = CStreamReader::Start(ComposeStreamUrl(host, nick, ticket, channel), CurlHttpFactory(), r.sink);
    EXPECT_TRUE(r.reader);
    WaitUntil([&] { return server->Core().StreamCount(channel) > before; });
    return r;
  }

  // One say request as the client makes it, without its delay; returns when
  // the server has answered.
  int Say(const std::string& nick, const std::string& ticket, const std::string& channel,
          std::uint32_t reqnum, const std::string& remark) {
    auto http = NewCurlHttpGet();
    return RequestThread(ComposeSayUrl(host, nick, ticket, channel, reqnum, remark), 0, *http,
                         [](std::chrono::milliseconds) {});
  }
  int Leave(const std::string& nick, const std::string& ticket, const std::string& channel) {
    auto http = NewCurlHttpGet();
    return RequestThread(ComposeLeaveUrl(host, nick, ticket, channel), 0, *http,
                         [](std::chrono::milliseconds) {});
  }

  // A plain GET of a target; the body converted to Windows-1251.
  int Get(const std::string& target, std::string* body = nullptr) {
    httplib::Client client("127.0.0.1", server->Port());
    auto res = client.Get(target.c_str());
    if (!res) return -1;
    if (body) {
      *body = res->body;
      KoiToWin(*body);
    }
    return res->status;
  }

  // A value in KOI8-R, every byte escaped: what say and leave carry, and
  // safe for plain GETs (httplib's client would re-escape a "+").
  static std::string KoiEscaped(const std::string& win) {
    std::string koi = win;
    WinToKoi(koi);
    return PercentEscape(koi);
  }

  template <typename Pred>
  static bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::vector<std::string> LogLines() {
    std::lock_guard lock(m_logMutex);
    return m_log;
  }

  // Declared before the server, which logs until it is destroyed.
  std::mutex m_logMutex;
  std::vector<std::string> m_log;
  std::unique_ptr<CChatServer> server;
  std::string host;
};

#endif  // BESEDKA_TESTS_CHATD_SERVER_FIXTURE_H_
