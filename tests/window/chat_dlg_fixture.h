// A main window on a fake chat server, with the dialogs, the file dialog,
// the message box and the waits of the window replaced by recorders.
#ifndef BESEDKA_TESTS_WINDOW_CHAT_DLG_FIXTURE_H_
#define BESEDKA_TESTS_WINDOW_CHAT_DLG_FIXTURE_H_

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "engine/cp1251.h"
#include "server/qt/connect_dlg.h"
#include "tests/window/window_test_support.h"
#include "window/qt/chat_dlg.h"

// Drives a CChatDlg with scripted answers in place of its dialogs and waits. Window() builds the
// window on first use from Env(), whose callbacks read and write the fixture's own members, so a
// test sets answers there beforehand and looks at the records afterwards. Connect() goes the whole
// way in: it queues a login page, installs a dialog handler, issues the connect command and
// returns the stream through which the test feeds the chat.
class ChatDlgFixture : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "chat.test";

  // Env() copies both paths, so they must be set before the first Window() call. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    kbPath = Path("test.zn");
    ASSERT_TRUE(WriteTestKnowledgeBase(kbPath));
    logPath = Path("ChatLog.txt");
  }

  std::string Path(const char* name) const { return QFile::encodeName(dir.filePath(QString::fromUtf8(name))).toStdString(); }

  ChatDlgEnv Env() {
    ChatDlgEnv env;
    env.session.host = kHost;
    env.session.http = http.Factory();
    env.session.chatLogPath = logPath;
    env.session.sleep = [this](std::chrono::milliseconds wait) { closeWaits.push_back(wait); };
    // Holds its own reference to the record instead of the fixture, so a wait that comes late from
    // the scheduler's thread still has a live mutex and list.
    env.session.requestSleep = [sleeps = requestSleeps](std::chrono::milliseconds wait) {
      std::lock_guard<std::mutex> lock(sleeps->mutex);
      sleeps->waits.push_back(wait);
    };
    env.defaultKnowledgeBase = kbPath;
    env.chooseKnowledgeBase = [this](QWidget*) {
      ++chooserCalls;
      // With no answer queued the chooser returns an empty path; otherwise each call uses up one
      // answer, in order.
      if (chooserAnswers.empty()) return std::string();
      std::string answer = chooserAnswers.front();
      chooserAnswers.pop_front();
      return answer;
    };
    env.runDialog = [this](QDialog& dialog) {
      dialogs.push_back(dialog.metaObject()->className());
      // The handler is looked up at each call, so a test may change it after the window exists;
      // without one every dialog is rejected.
      return onDialog ? onDialog(dialog) : static_cast<int>(QDialog::Rejected);
    };
    env.showMessage = [this](QWidget*, const QString& message) { messages.push_back(message); };
    return env;
  }

  // Later changes to the paths do not reach a window already built.
  CChatDlg& Window() {
    if (!window) window = std::make_unique<CChatDlg>(Env());
    return *window;
  }

  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (int i = 0; i < Window().RowCount(); ++i) rows.push_back(Window().Row(i));
    return rows;
  }

  std::string ReadLog() const {
    std::ifstream file(logPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // A dialog handler that logs in as login and picks channel row.
  std::function<int(QDialog&)> LogIn(const QString& login, int row) {
    // Captures by value, because the handler runs after LogIn has returned.
    return [login, row](QDialog& dialog) {
      auto* connect = dynamic_cast<CConnectDlg*>(&dialog);
      if (connect == nullptr) return static_cast<int>(QDialog::Rejected);
      connect->LoginEdit()->setText(login);
      connect->PasswordEdit()->setText(QStringLiteral("pw"));
      connect->ChannelListButton()->click();
      // Keeps the event loop turning while the request runs, so the list is filled before a row is
      // picked; a timeout rejects the dialog.
      if (!QTest::qWaitFor([&] { return !connect->RequestRunning(); })) return static_cast<int>(QDialog::Rejected);
      connect->ChannelList()->setCurrentRow(row);
      connect->OkButton()->click();
      return connect->result();
    };
  }

  // Logs in as "bot" and joins "Общий" through the connection dialog;
  // returns the session's stream, its first piece already sent.
  std::shared_ptr<CFeedStream> Connect() {
    // Must be queued before the command runs, since the handler requests the list inside it. Row 0
    // is the first channel named here.
    http.QueueLogin(LoginPage("tk-0123456", {Win("Общий"), Win("Флудилка")}));
    onDialog = LogIn(QStringLiteral("bot"), 0);
    Window().RunCommand(kCmdConnect);
    std::shared_ptr<CFeedStream> stream = http.NextStream();
    if (stream) stream->Push(StreamHeadPiece());
    return stream;
  }

  // Declared before the window and so destroyed after it, which keeps the files in place while the
  // window closes.
  QTemporaryDir dir;
  CFakeChatHttp http;
  std::string kbPath;
  std::string logPath;
  std::deque<std::string> chooserAnswers;
  int chooserCalls = 0;
  std::function<int(QDialog&)> onDialog;
  std::vector<std::string> dialogs;
  std::vector<std::chrono::milliseconds> closeWaits;
  // The request scheduler's waits (each passes at once), from its thread.
  struct RequestSleeps {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;  // Guarded by mutex.
  };
  std::shared_ptr<RequestSleeps> requestSleeps = std::make_shared<RequestSleeps>();
  std::vector<std::chrono::milliseconds> RequestWaits() {
    std::lock_guard<std::mutex> lock(requestSleeps->mutex);
    return requestSleeps->waits;
  }
  std::vector<QString> messages;
  std::unique_ptr<CChatDlg> window;  // last: goes first
};

#endif  // BESEDKA_TESTS_WINDOW_CHAT_DLG_FIXTURE_H_
