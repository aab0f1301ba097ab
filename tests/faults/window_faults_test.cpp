// The real window against a chat server whose stream goes silent: closing
// the window must not wait for the stream, a message that arrives while it
// closes must not reach it, and once the window is gone the stream reader
// lets go of its connection. Against a fast stream: a slow moment on the
// window's thread must not end it, while a piece of the reader's stop size
// still does. Runs under QT_QPA_PLATFORM=offscreen with libcurl on
// loopback.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "engine/knowledge_base.h"
#include "server/curl_http_get.h"
#include "server/koi8.h"
#include "server/piece_reader.h"
#include "server/qt/connect_dlg.h"
#include "tests/bot/fake_chat.h"
#include "tests/faults/raw_server.h"
#include "tools/chatd/pages.h"
#include "window/qt/chat_dlg.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Koi(std::string win) {
  WinToKoi(win);
  return win;
}

// Fills in the connect dialog as a user would: bot / pw, the channel list
// fetched and its first channel chosen. Every other dialog is refused.
int ConnectAsBot(QDialog& dialog) {
  auto* connect = dynamic_cast<CConnectDlg*>(&dialog);
  if (connect == nullptr) return static_cast<int>(QDialog::Rejected);
  connect->LoginEdit()->setText(QStringLiteral("bot"));
  connect->PasswordEdit()->setText(QStringLiteral("pw"));
  connect->ChannelListButton()->click();
  while (connect->RequestRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  connect->ChannelList()->setCurrentRow(0);
  connect->OkButton()->click();
  return connect->result();
}

// What the silent stream has seen of its reader.
struct StreamState {
  std::mutex mutex;
  std::condition_variable cv;
  bool headSent = false;    // Guarded by mutex.
  bool speak = false;       // Guarded by mutex. Send one message now.
  bool readerGone = false;  // Guarded by mutex.
};

const std::string kLateNick = "late";
const std::string kLateText = "after the close began";

std::string LateMessage() {
  MessageFragmentArgs m;
  m.time = "(12:00:00)";
  m.nick = kLateNick;
  m.text = kLateText;
  return Koi(MessageFragment(m));
}

// Waits for the peer to close the socket (or for the test's end); sends the
// late message once the test asks for it.
bool WaitForPeerClose(int fd, int timeoutMs, StreamState& state) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[256];
  bool spoken = false;
  while (Clock::now() < deadline) {
    if (!spoken) {
      std::lock_guard<std::mutex> lock(state.mutex);
      spoken = state.speak;
      if (spoken && !RawServer::Send(fd, LateMessage())) return true;
    }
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
      const bool gone = WaitForPeerClose(fd, 20000, stream);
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
    env.runDialog = ConnectAsBot;
    return env;
  }

  std::vector<std::string> LogLines() const {
    std::ifstream log(dir.filePath(QStringLiteral("ChatLog.txt")).toStdString(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
      lines.push_back(text.substr(from, at - from));
      from = at + 2;
    }
    return lines;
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
  ASSERT_TRUE(window->Session().Connected());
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

  EXPECT_EQ(static_cast<std::size_t>(rows), LogLines().size());
}

TEST_F(WindowFaultsTest, AMessageArrivingWhileTheWindowClosesNeverReachesIt) {
  ChatDlgEnv env = Env();
  // The window's close wait: the stream speaks up just then.
  env.session.sleep = [this](std::chrono::milliseconds wait) {
    {
      std::lock_guard<std::mutex> lock(stream.mutex);
      stream.speak = true;
    }
    // The reader meets the closed sink and drops the connection while the
    // window still waits.
    EXPECT_TRUE(WaitStream(&StreamState::readerGone, static_cast<int>(wait.count())));
  };
  auto window = std::make_unique<CChatDlg>(env);
  window->RunCommand(kCmdConnect);
  ASSERT_TRUE(WaitStream(&StreamState::headSent, 10000));

  QTimer::singleShot(0, window.get(), [&] { window->reject(); });
  window->exec();
  for (int i = 0; i < window->RowCount(); ++i) {
    EXPECT_EQ(std::string::npos, window->Row(i).find(kLateText));
  }
  const int rows = window->RowCount();
  window.reset();
  const std::vector<std::string> logged = LogLines();
  EXPECT_EQ(static_cast<std::size_t>(rows), logged.size());
  for (const std::string& line : logged) EXPECT_EQ(std::string::npos, line.find(kLateText));
}

// The window on a chat server that streams as fast as the test asks.
class WindowStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(chat.Start());
    std::ofstream(Path("small.zn"), std::ios::binary)
        << Scramble(std::string("\x0BTestKb\x01") + Win("привет") + "\x0A" + Win("Ку!"));
  }

  std::string Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }

  ChatDlgEnv Env() {
    ChatDlgEnv env;
    env.session.host = chat.Host();
    env.session.http = CurlHttpFactory();
    env.session.chatLogPath = Path("ChatLog.txt");
    env.defaultKnowledgeBase = Path("small.zn");
    env.chooseKnowledgeBase = [this](QWidget*) { return Path("large.zn"); };
    env.showMessage = [](QWidget*, const QString&) {};
    env.runDialog = ConnectAsBot;
    return env;
  }

  // Handles the window's events until done() holds or timeoutMs pass.
  static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  static bool Shows(const CChatDlg& window, const std::string& row) {
    for (int i = window.RowCount() - 1; i >= 0; --i) {
      if (window.Row(i) == row) return true;
    }
    return false;
  }

  static std::string Chatter(std::size_t i) { return Win("просто болтаю, строка ") + std::to_string(i); }

  const std::string kBroken = Win("[Соединение разорвано!]");
  QTemporaryDir dir;
  CFakeChat chat{Win("Общий")};
};

// The window's thread held up for 1.5 s by reloads of a large knowledge
// base while the stream runs at 1,000 lines a second (some 200 KB/s: the
// socket would hold the reader's stop size after 0.1 s): the stream goes
// on, every line is shown once and in order, and only the server's own end
// breaks the connection.
TEST_F(WindowStreamTest, ASlowMomentOnTheWindowsThreadNeitherEndsTheStreamNorLosesALine) {
  std::string plain = "\x0BLarge";
  for (int i = 0; i < 200000; ++i) plain += "\x01word" + std::to_string(i) + "\x0A" "answer " + std::to_string(i);
  std::ofstream(Path("large.zn"), std::ios::binary) << Scramble(plain);
  constexpr std::size_t kLines = 3000;
  chat.PostMany(kLines, [](std::size_t i) { return Message("(12:34:56)", "user", Chatter(i)); });
  CChatDlg window(Env());
  window.RunCommand(kCmdConnect);
  ASSERT_TRUE(window.Session().Connected());
  ASSERT_TRUE(WaitFor([&] { return window.RowCount() > 100; }));

  const auto stalled = Clock::now();
  int reloads = 0;
  while (Clock::now() - stalled < std::chrono::milliseconds(1500)) {
    window.RunCommand(kCmdLoadKnowledgeBase);
    ++reloads;
  }
  const std::string last = CFakeChat::LineOf("user", Chatter(kLines - 1));
  ASSERT_TRUE(WaitFor([&] { return Shows(window, last) || Shows(window, kBroken); }));
  EXPECT_FALSE(Shows(window, kBroken));
  std::vector<std::string> chatter;
  for (int i = 0; i < window.RowCount(); ++i) {
    if (window.Row(i).find(Win("просто болтаю")) != std::string::npos) chatter.push_back(window.Row(i));
  }
  ASSERT_EQ(kLines, chatter.size()) << reloads << " reloads";
  for (std::size_t i = 0; i < kLines; ++i) EXPECT_EQ(CFakeChat::LineOf("user", Chatter(i)), chatter[i]);

  chat.EndStreams();
  ASSERT_TRUE(WaitFor([&] { return Shows(window, kBroken); }));
  EXPECT_EQ(kBroken, window.Row(window.RowCount() - 1));
  window.OnCancel();
}

// A server that really sends a piece of the stop size at once still ends
// the stream, though nothing holds the window up.
TEST_F(WindowStreamTest, APieceOfTheStopSizeStillEndsTheStream) {
  chat.Post("user", Chatter(0));
  chat.Post("user", std::string(kStopPieceBytes + 100, 'x'));
  CChatDlg window(Env());
  window.RunCommand(kCmdConnect);
  ASSERT_TRUE(window.Session().Connected());
  ASSERT_TRUE(WaitFor([&] { return Shows(window, kBroken); }));
  EXPECT_TRUE(Shows(window, CFakeChat::LineOf("user", Chatter(0))));
  EXPECT_FALSE(window.Session().Connected());
  window.OnCancel();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  CurlGlobalInit();
  return RUN_ALL_TESTS();
}
