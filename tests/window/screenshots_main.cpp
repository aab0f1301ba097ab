// Takes the pictures of the README: the connection dialog after a login and
// the main window in a session, with the real window, client and chat
// server (in-process, loopback), and on demand the About box and the
// knowledge-base file dialog, all as in a default ./run.sh session (the
// chat server on 127.0.0.1:8631 with its two channels, the bot
// "Собеседник", a participant "Вася"). Run under a display with a window
// manager; tests/window/take_screenshots.sh does that.
//   window_screenshots DIALOG.png WINDOW.png [ABOUT.png [FILES.png]]
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <cstdio>
#include <string>

#include "engine/cp1251.h"
#include "qt/qt_translations.h"
#include "server/curl_http_get.h"
#include "server/qt/connect_dlg.h"
#include "tests/window/window_test_support.h"
#include "tools/chatd/chat_server.h"
#include "window/qt/chat_dlg.h"

namespace {

// The window as the X server shows it, with the window manager's frame.
bool Shoot(QWidget& widget, const char* path) {
  QTest::qWait(300);  // let the window system finish painting
  const QRect frame = widget.frameGeometry();
  const QPixmap shot = widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  return shot.save(QString::fromLocal8Bit(path));
}

int RowsHolding(const CChatDlg& window, const std::string& part) {
  int count = 0;
  for (int i = 0; i < window.RowCount(); ++i) count += window.Row(i).find(part) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CurlGlobalInit();
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: window_screenshots DIALOG.png WINDOW.png [ABOUT.png [FILES.png]]\n");
    return 2;
  }
  // As the program itself does.
  QTranslator qtTexts;
  if (LoadQtRussian(qtTexts)) QApplication::installTranslator(&qtTexts);
  UseRussianFormats();
  QTemporaryDir dir;

  // The chat server of a default ./run.sh session: its port and channels.
  ChatServerOptions options;
  options.core.channels = {Win("Общий"), Win("Флудилка")};
  options.log = [](const std::string&) {};
  CChatServer server(options);
  if (!server.Start()) {
    std::fprintf(stderr, "port %d is taken: stop the chat server of ./run.sh first\n", options.port);
    return 1;
  }

  bool dialogShot = false;
  ChatDlgEnv env = DefaultChatDlgEnv(CurlHttpFactory());
  env.session.host = "127.0.0.1:" + std::to_string(server.Port());
  env.session.chatLogPath = QFile::encodeName(dir.filePath(QStringLiteral("ChatLog.txt"))).toStdString();
  env.session.requestSleep = [](std::chrono::milliseconds) {};
  env.session.sleep = [](std::chrono::milliseconds) {};
  env.runDialog = [&](QDialog& dialog) {
    auto* connect = dynamic_cast<CConnectDlg*>(&dialog);
    if (connect == nullptr) {
      // The About box, then the file dialog, each shot and closed.
      const bool files = dynamic_cast<QFileDialog*>(&dialog) != nullptr;
      dialog.show();
      if (QTest::qWaitForWindowExposed(&dialog)) Shoot(dialog, argv[files ? 4 : 3]);
      if (files) {
        dialog.reject();
      } else {
        dialog.accept();
      }
      return dialog.result();
    }
    connect->show();
    if (!QTest::qWaitForWindowExposed(connect)) return static_cast<int>(QDialog::Rejected);
    connect->LoginEdit()->setText(QString::fromUtf8("Собеседник"));
    connect->PasswordEdit()->setText(QStringLiteral("secret"));
    connect->ChannelListButton()->click();
    if (!QTest::qWaitFor([&] { return !connect->RequestRunning(); })) return static_cast<int>(QDialog::Rejected);
    connect->ChannelList()->setCurrentRow(0);
    dialogShot = Shoot(*connect, argv[1]);
    connect->OkButton()->click();
    return connect->result();
  };

  CChatDlg window(env);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  window.resize(640, 360);
  window.RunCommand(kCmdConnect);

  CChatCore& core = server.Core();
  const std::string channel = Win("Общий");
  const CChatCore::LoginResult vasya = core.Login(Win("Вася"), "pw");
  const CChatCore::OpenResult stream = core.OpenStream(Win("Вася"), vasya.ticket, channel);
  if (!QTest::qWaitFor([&] { return core.StreamCount(channel) == 2; }, 5000)) return 1;
  const std::string botRow = Win(" [Собеседник] ");
  int reqnum = 0;
  // A remark to everybody, one that names the bot too early in the line
  // (from a short nick), and one that names it later.
  static const struct {
    const char* text;
    bool answered;
  } kRemarks[] = {{"привет всем!", true}, {"Собеседник, ты тут?", false}, {"как дела, Собеседник?", true}};
  for (const auto& remark : kRemarks) {
    const int before = RowsHolding(window, botRow);
    core.Post(Win("Вася"), vasya.ticket, channel, std::to_string(++reqnum), Win(remark.text));
    const bool answered =
        QTest::qWaitFor([&] { return RowsHolding(window, botRow) > before; }, remark.answered ? 5000 : 1500);
    if (answered != remark.answered) {
      std::fprintf(stderr, "%s: %s\n", remark.text, answered ? "answered" : "no answer");
    }
  }
  window.InputLine()->setFocus();
  window.InputLine()->setText(QString::fromUtf8("Вася: заходи ещё"));
  const bool windowShot = Shoot(window, argv[2]);
  if (argc >= 4) window.OnSysCommand(kSysCmdAbout, 0);
  if (argc == 5) window.RunCommand(kCmdLoadKnowledgeBase);

  // Closing without the leave wait: the session ends as the end of the
  // stream ends it.
  window.Session().OnIncomingLine(kDisconnectLine);
  core.Leave(Win("Вася"), vasya.ticket, channel);
  server.Stop();
  std::fprintf(stderr, "dialog: %s, window: %s\n", dialogShot ? "saved" : "FAILED", windowShot ? "saved" : "FAILED");
  return dialogShot && windowShot ? 0 : 1;
}
