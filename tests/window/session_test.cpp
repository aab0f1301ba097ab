// The window's channel sessions on a fake chat server: connecting through
// the dialog, lines from the stream reader's thread, leaving, the end of
// the stream, and closing while the reader and request threads still run.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "engine/cp1251.h"
#include "server/koi8.h"
#include "server/requests.h"
#include "server/stream_reader.h"
#include "tests/window/chat_dlg_fixture.h"
#include "window/qt/window_line_sink.h"

namespace {

class SessionTest : public ChatDlgFixture {
 protected:
  // Waits, handling the window's events, until the list shows row.
  bool WaitForRow(const std::string& row) {
    return QTest::qWaitFor([&] {
      for (int i = 0; i < Window().RowCount(); ++i) {
        if (Window().Row(i) == row) return true;
      }
      return false;
    });
  }

  const std::string kEntry = Win("[Вход на канал Общий]");
};

TEST_F(SessionTest, ConnectingStartsTheSessionBeforeAnyLineArrives) {
  ASSERT_TRUE(Connect());
  CChatDlg& w = Window();
  CChatSession& s = w.Session();
  EXPECT_EQ("bot", s.Login());
  EXPECT_EQ("tk-0123456", s.Ticket());
  EXPECT_EQ(Win("Общий"), s.Channel());
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(Q("[Общий] - Besedka"), w.windowTitle());
  EXPECT_EQ(kEntry, Rows().back());
  EXPECT_EQ(-1, w.SelectedRow());
  const QSize client = w.ClientSize();
  EXPECT_EQ(QRect(4, client.height() - 33, client.width() - 7, 30), w.InputLine()->geometry());
  ASSERT_TRUE(http.WaitForUrl("/pframe?"));
  EXPECT_EQ(ComposeStreamUrl(kHost, "bot", "tk-0123456", Win("Общий")), http.Urls().back());

  emit w.PopupOf(kCmdConnect)->aboutToShow();
  EXPECT_FALSE(w.Action(kCmdConnect)->isEnabled());
  EXPECT_TRUE(w.Action(kCmdLeaveChannel)->isEnabled());
}

TEST_F(SessionTest, CancellingTheConnectionDialogChangesNothing) {
  onDialog = [](QDialog& dialog) {
    dialog.reject();
    return dialog.result();
  };
  const std::vector<std::string> before = Rows();
  Window().RunCommand(kCmdConnect);
  EXPECT_EQ(std::vector<std::string>{"CConnectDlg"}, dialogs);
  EXPECT_EQ(before, Rows());
  EXPECT_EQ(QStringLiteral("Besedka"), Window().windowTitle());
  EXPECT_FALSE(Window().Session().Connected());
  EXPECT_EQ("", Window().Session().Login());
  EXPECT_EQ(0, http.CountUrls("/pframe?"));
}

TEST_F(SessionTest, LinesFromTheReaderAreShownAndAnsweredUntilTheStreamEnds) {
  std::shared_ptr<CFeedStream> stream = Connect();
  ASSERT_TRUE(stream);
  stream->Push(MessagePiece(Win("Вася"), Win("привет всем")));
  const std::string line = Win("(12:34:56) [Вася] привет всем");
  ASSERT_TRUE(WaitForRow(line));
  CChatDlg& w = Window();
  EXPECT_EQ((std::vector<std::string>{Win("[База знаний  загружена (название: Тест, размер: 1)]"), kEntry, line}),
            Rows());
  EXPECT_EQ(2, w.SelectedRow());
  ASSERT_TRUE(http.WaitForUrl("/newmsg_t?"));
  EXPECT_EQ(ComposeSayUrl(kHost, "bot", "tk-0123456", Win("Общий"), 7222222, Win("Вася: Привет, Вася!")),
            http.Urls().back());

  stream->End();
  const std::string broken = Win("[Соединение разорвано!]");
  ASSERT_TRUE(WaitForRow(broken));
  EXPECT_EQ(3, w.SelectedRow());
  EXPECT_FALSE(w.Session().Connected());
  EXPECT_EQ(QStringLiteral("Besedka"), w.windowTitle());
  EXPECT_EQ(QRect(-20, -20, 0, 0), w.InputLine()->geometry());
  emit w.PopupOf(kCmdConnect)->aboutToShow();
  EXPECT_TRUE(w.Action(kCmdConnect)->isEnabled());
  EXPECT_FALSE(w.Action(kCmdLeaveChannel)->isEnabled());
}

TEST_F(SessionTest, LinesAreListedAndAnsweredWhileAModalDialogIsOpen) {
  std::shared_ptr<CFeedStream> stream = Connect();
  ASSERT_TRUE(stream);
  const std::string line = Win("(12:34:56) [Вася] привет всем");
  const auto listed = [&] {
    const std::vector<std::string> rows = Rows();
    return std::find(rows.begin(), rows.end(), line) != rows.end();
  };
  bool listedWhileOpen = false;
  bool answeredWhileOpen = false;
  // The About box runs its own modal loop; the line arrives meanwhile and a
  // timer of that loop watches for it, closing the box once it is listed and
  // answered (or after a generous bound).
  onDialog = [&](QDialog& dialog) {
    QTimer watch;
    QElapsedTimer open;
    QObject::connect(&watch, &QTimer::timeout, &dialog, [&] {
      listedWhileOpen = dialog.isVisible() && listed();
      answeredWhileOpen = dialog.isVisible() && http.CountUrls("/newmsg_t?") == 1;
      if ((listedWhileOpen && answeredWhileOpen) || open.elapsed() > 10000) dialog.accept();
    });
    watch.start(10);
    open.start();
    stream->Push(MessagePiece(Win("Вася"), Win("привет всем")));
    return dialog.exec();
  };
  Window().RunCommand(kSysCmdAbout);
  EXPECT_EQ((std::vector<std::string>{"CConnectDlg", "CAboutDlg"}), dialogs);
  EXPECT_TRUE(listedWhileOpen);
  EXPECT_TRUE(answeredWhileOpen);
  EXPECT_EQ(ComposeSayUrl(kHost, "bot", "tk-0123456", Win("Общий"), 7222222, Win("Вася: Привет, Вася!")),
            http.Urls().back());
}

TEST_F(SessionTest, LeavingOnlySendsTheLeaveRequest) {
  ASSERT_TRUE(Connect());
  CChatDlg& w = Window();
  w.RunCommand(kCmdLeaveChannel);
  ASSERT_TRUE(http.WaitForUrl("/leave?"));
  EXPECT_EQ(ComposeLeaveUrl(kHost, "bot", "tk-0123456", Win("Общий")), http.Urls().back());
  // The leave request went out without a wait.
  EXPECT_TRUE(RequestWaits().empty());
  EXPECT_TRUE(w.Session().Connected());
  EXPECT_EQ(Q("[Общий] - Besedka"), w.windowTitle());
  emit w.PopupOf(kCmdConnect)->aboutToShow();
  EXPECT_FALSE(w.Action(kCmdConnect)->isEnabled());
  EXPECT_TRUE(w.Action(kCmdLeaveChannel)->isEnabled());
}

TEST_F(SessionTest, ClosingInASessionWritesTheLogThenLeavesAndWaits) {
  std::shared_ptr<CFeedStream> stream = Connect();
  ASSERT_TRUE(stream);
  // The reader is left waiting on a silent stream.
  ASSERT_TRUE(stream->WaitReads(1));
  Window().OnCancel();
  EXPECT_EQ(Win("[База знаний  загружена (название: Тест, размер: 1)]\r\n[Вход на канал Общий]\r\n"),
            ReadLog());
  ASSERT_TRUE(http.WaitForUrl("/leave?"));
  EXPECT_EQ(std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)}, closeWaits);
  EXPECT_EQ(QDialog::Rejected, Window().result());

  // The window goes while the reader still waits; the reader is stopped and
  // a late piece reaches nobody.
  window.reset();
  EXPECT_TRUE(stream->WaitClosed());
  stream->Push(MessagePiece(Win("Вася"), Win("поздно")));
}

// The reader hands a line over while the window's thread is busy closing:
// the line is not shown, nothing deadlocks, and the next line the reader
// reads meets the closed sink, so it lets go of the stream.
TEST_F(SessionTest, ALineHandedOverWhileTheWindowClosesIsNeverShown) {
  std::shared_ptr<CFeedStream> stream = Connect();
  ASSERT_TRUE(stream);
  stream->Push(MessagePiece(Win("Вася"), Win("привет")));
  ASSERT_TRUE(stream->WaitReads(2));
  Window().OnCancel();
  stream->Push(MessagePiece(Win("Вася"), Win("поздно")));
  EXPECT_TRUE(stream->WaitClosed());
  QTest::qWait(20);
  EXPECT_EQ(Win("[База знаний  загружена (название: Тест, размер: 1)]\r\n[Вход на канал Общий]\r\n"),
            ReadLog());
  EXPECT_EQ(std::vector<std::string>({Win("[База знаний  загружена (название: Тест, размер: 1)]"), kEntry}), Rows());
}

TEST_F(SessionTest, ASecondSessionKeepsCountingRemarks) {
  std::shared_ptr<CFeedStream> first = Connect();
  ASSERT_TRUE(first);
  Window().Session().Say("one");
  first->End();
  ASSERT_TRUE(WaitForRow(Win("[Соединение разорвано!]")));
  std::shared_ptr<CFeedStream> second = Connect();
  ASSERT_NE(first, second);
  Window().Session().Say("two");
  ASSERT_TRUE(http.WaitForUrl("/newmsg_t?", 2));
  EXPECT_EQ(ComposeSayUrl(kHost, "bot", "tk-0123456", Win("Общий"), 7222223, "two"), http.Urls().back());
  EXPECT_EQ(Q("[Общий] - Besedka"), Window().windowTitle());
}

// The sink alone: a hand-over from another thread is queued and the
// handler runs on the window's thread; one from the window's own thread is
// a direct call; a closed sink refuses at once.
TEST(WindowLineSinkTest, HandsOverOnTheWindowsThreadAndRefusesOnceClosed) {
  QObject context;
  std::vector<std::string> handled;
  std::thread::id handlerThread;
  auto sink = std::make_shared<CWindowLineSink>(&context, [&](const std::string& line) {
    handled.push_back(line);
    handlerThread = std::this_thread::get_id();
  });
  EXPECT_TRUE(sink->HandOver("direct"));

  bool accepted = false;
  bool done = false;
  std::thread reader([&] {
    accepted = sink->HandOver("from the reader");
    done = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled.size() == 2; }));
  reader.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(std::this_thread::get_id(), handlerThread);

  sink->Close();
  EXPECT_FALSE(sink->HandOver("late"));
  std::thread late([&] { accepted = sink->HandOver("late from the reader"); });
  late.join();
  EXPECT_FALSE(accepted);
  EXPECT_EQ((std::vector<std::string>{"direct", "from the reader"}), handled);
}

}  // namespace
