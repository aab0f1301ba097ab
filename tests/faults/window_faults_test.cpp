// The real window against a chat server whose stream goes silent: closing
// the window must not wait for the stream, and once the window is gone the
// stream reader lets go of its connection, so nothing reaches the window
// after it has ended. Runs under QT_QPA_PLATFORM=offscreen with libcurl on
// loopback.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "engine/cp1251.h"
#include "server/curl_http_get.h"
#include "server/koi8.h"
#include "server/qt/connect_dlg.h"
#include "tests/faults/raw_server.h"
#include "tools/chatd/pages.h"
#include "window/qt/chat_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Koi(std::string win) {
  WinToKoi(win);
  return win;
}

// What the silent stream has seen of its reader.
struct StreamState {
  std::mutex mutex;
  std::condition_variable cv;
  bool headSent = false;   // Guarded by mutex.
  bool readerGone = false;  // Guarded by mutex.
};

// Waits for the peer to close the socket (or for the test's end).
bool WaitForPeerClose(int fd, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[256];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

class WindowFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    server = std::make_unique<RawServer>([this](int fd, const std::string& request) { Serve(fd, request); });
    ASSERT_TRUE(server->Start());
  }

  void Serve(int fd, const std::string& request) {
    if (request.rfind("GET /?", 0) == 0) {
      RawServer::Send(fd, RawServer::Head() + Koi(ChannelListPage("T1", {Win("Общий")})));
    } else if (request.rfind("GET /pframe?", 0) == 0) {
      if (!RawServer::Send(fd, RawServer::Head() + "<html><body>\n")) return;
      {
        std::lock_guard<std::mutex> lock(stream.mutex);
        stream.headSent = true;
      }
      stream.cv.notify_all();
      // Then nothing at all, for as long as the reader stays.
      const bool gone = WaitForPeerClose(fd, 20000);
      {
        std::lock_guard<std::mutex> lock(stream.mutex);
        stream.readerGone = gone;
      }
      stream.cv.notify_all();
    } else {
      RawServer::Send(fd, RawServer::Head() + "ok");
    }
  }

  ChatDlgEnv Env() {
    ChatDlgEnv env;
    env.session.host = server->Host();
    env.session.http = CurlHttpFactory();
    env.session.chatLogPath = dir.filePath(QStringLiteral("ChatLog.txt")).toStdString();
    env.defaultKnowledgeBase = dir.filePath(QStringLiteral("none.zn")).toStdString();
    env.chooseKnowledgeBase = [](QWidget*) { return std::string(); };
    env.showMessage = [](QWidget*, const QString&) {};
    env.runDialog = [](QDialog& dialog) {
      auto* connect = dynamic_cast<CConnectDlg*>(&dialog);
      if (connect == nullptr) return static_cast<int>(QDialog::Rejected);
      connect->LoginEdit()->setText(QStringLiteral("bot"));
      connect->PasswordEdit()->setText(QStringLiteral("pw"));
      connect->ChannelListButton()->click();
      connect->ChannelList()->setCurrentRow(0);
      connect->OkButton()->click();
      return connect->result();
    };
    return env;
  }

  bool WaitStream(bool StreamState::*flag, int timeoutMs) {
    std::unique_lock<std::mutex> lock(stream.mutex);
    return stream.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stream.*flag; });
  }

  QTemporaryDir dir;
  StreamState stream;
  std::unique_ptr<RawServer> server;  // after stream: stops first
};

TEST_F(WindowFaultsTest, TheWindowClosesWithinThreeSecondsWhileTheStreamIsSilent) {
  auto window = std::make_unique<CChatDlg>(Env());
  window->RunCommand(kCmdConnect);
  ASSERT_EQ(1, window->Session().m_connected);
  ASSERT_TRUE(WaitStream(&StreamState::headSent, 10000));

  // The user closes the window from its running dialog loop, as the
  // program does.
  QTimer::singleShot(0, window.get(), [&] { window->reject(); });
  const auto start = Clock::now();
  window->exec();
  const int rows = window->RowCount();
  window.reset();
  const auto closedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_LT(closedAfter.count(), 3000);

  // The reader drops the silent connection once the window has gone.
  EXPECT_TRUE(WaitStream(&StreamState::readerGone, 5000));
  // The leave request was sent while closing.
  ASSERT_TRUE(server->WaitFinished(3));
  bool left = false;
  for (const std::string& r : server->Requests()) left = left || r.rfind("GET /leave?", 0) == 0;
  EXPECT_TRUE(left);

  std::ifstream log(dir.filePath(QStringLiteral("ChatLog.txt")).toStdString(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::size_t lines = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(static_cast<std::size_t>(rows), lines);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CurlGlobalInit();
  return RUN_ALL_TESTS();
}
