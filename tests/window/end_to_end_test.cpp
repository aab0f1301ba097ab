// The real window with the real client layer (libcurl) against the chat
// server, in-process on a free loopback port.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>

#include "engine/cp1251.h"
#include "server/curl_http_get.h"
#include "server/koi8.h"
#include "tests/window/chat_dlg_fixture.h"
#include "tools/chatd/chat_server.h"

namespace {

// Plays one chat session through the real window, HTTP client and server. The bot connects through
// the window's dialog, while a second participant is driven straight through the server's core, so
// the test sees both ends of each remark. Strings on the window's side are in CP1251, hence Win()
// around the Russian literals.
class EndToEndTest : public ChatDlgFixture {
 protected:
  void SetUp() override {
    ChatDlgFixture::SetUp();
    ChatServerOptions options;
    options.port = 0;
    options.core.channels = {Win("Общий"), Win("Флудилка")};
    options.log = [](const std::string&) {};
    server = std::make_unique<CChatServer>(options);
    ASSERT_TRUE(server->Start());
  }
  void TearDown() override {
    // The window goes while the server still runs, so a session left open by a failed assertion
    // does not outlive its server.
    window.reset();
    server->Stop();
  }

  // Needs a started server: with port 0 the real number is known only after Start().
  ChatDlgEnv RealEnv() {
    ChatDlgEnv env = Env();
    env.session.host = "127.0.0.1:" + std::to_string(server->Port());
    env.session.http = CurlHttpFactory();
    return env;
  }

  bool WaitForRowEnding(const std::string& tail) {
    // qWaitFor handles events between polls, which lets lines handed over by the reader thread
    // reach the list.
    return QTest::qWaitFor(
        [&] {
          for (int i = 0; i < window->RowCount(); ++i) {
            const std::string row = window->Row(i);
            // The size check comes first because the unsigned subtraction would wrap for a row
            // shorter than tail. Comparing endings skips the time in front.
            if (row.size() >= tail.size() && row.compare(row.size() - tail.size(), tail.size(), tail) == 0)
              return true;
          }
          return false;
        },
        10000);
  }

  std::unique_ptr<CChatServer> server;
};

TEST_F(EndToEndTest, TheBotLogsInAnswersAParticipantLeavesAndLogs) {
  window = std::make_unique<CChatDlg>(RealEnv());
  onDialog = LogIn(QStringLiteral("bot"), 0);
  window->RunCommand(kCmdConnect);
  ASSERT_TRUE(window->Session().Connected());
  EXPECT_EQ(Q("[Общий] - Besedka"), window->windowTitle());

  CChatCore& core = server->Core();
  const std::string nick = Win("Вася");
  const std::string channel = Win("Общий");
  const CChatCore::LoginResult login = core.Login(nick, "pw");
  ASSERT_EQ(ChatStatus::kOk, login.status);
  const CChatCore::OpenResult opened = core.OpenStream(nick, login.ticket, channel);
  ASSERT_EQ(ChatStatus::kOk, opened.status);
  // Both members are in the channel before the remark is posted.
  ASSERT_TRUE(QTest::qWaitFor([&] { return core.StreamCount(channel) == 2; }, 10000));
  ASSERT_EQ(ChatStatus::kOk, core.Post(nick, login.ticket, channel, "1", Win("привет всем")));

  ASSERT_TRUE(WaitForRowEnding(Win(" [Вася] привет всем")));
  const std::string reply = Win("Вася: Привет, Вася!");
  std::string heard;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The reply may arrive split over several pieces, so they are gathered until it is whole or ten
  // seconds have passed.
  while (heard.find(reply) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::string piece = opened.stream->Wait(std::chrono::milliseconds(200)).data;
    KoiToWin(piece);
    heard += piece;
  }
  EXPECT_NE(std::string::npos, heard.find(reply));
  ASSERT_TRUE(WaitForRowEnding(Win(" [bot] ") + reply));

  window->RunCommand(kCmdLeaveChannel);
  ASSERT_TRUE(WaitForRowEnding(Win("[Соединение разорвано!]")));
  EXPECT_FALSE(window->Session().Connected());
  EXPECT_EQ(QStringLiteral("Besedka"), window->windowTitle());

  // Collected before OnCancel(), which writes the log.
  std::string want;
  for (int i = 0; i < window->RowCount(); ++i) want += window->Row(i) + "\r\n";
  window->OnCancel();
  EXPECT_EQ(want, ReadLog());
  // The session has already ended, so closing has no leave to wait for.
  EXPECT_TRUE(closeWaits.empty());
  core.Leave(nick, login.ticket, channel);
}

}  // namespace
