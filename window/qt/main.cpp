#include <QApplication>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "docs/man/help_text.h"
#include "qt/qt_translations.h"
#include "server/default_http.h"
#include "window/qt/chat_app.h"

namespace {

#ifndef _WIN32
// Where no display can be reached Qt cannot start its platform and ends the
// program by abort, after several lines of its own about plugins. While the
// QApplication is made its messages are held back: a fatal one ends the
// program with one line that says what is missing, and status 1; the others
// are passed on once the application stands. (On Windows Qt's own message
// box is kept: a program without a console has nowhere else to say it.)
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
std::vector<HeldMessage> g_heldMessages;
QtMessageHandler g_passMessagesTo = nullptr;
std::string g_noWindowLine;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs(g_noWindowLine.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  g_heldMessages.push_back({type, context.category ? context.category : "", text});
}

std::string Described(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value ? std::string(variable) + '=' + value : std::string(variable) + " unset";
}

// The line said when Qt cannot start: the platform asked for (by -platform
// or QT_QPA_PLATFORM), if any, and the display variables as they are.
std::string NoWindowLine(int argc, char* argv[]) {
  std::string platform;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      platform = argv[i + 1];
    }
  }
  if (platform.empty() && std::getenv("QT_QPA_PLATFORM")) platform = std::getenv("QT_QPA_PLATFORM");
  const std::string displays = " (" + Described("DISPLAY") + ", " + Described("WAYLAND_DISPLAY") + ")";
  if (!platform.empty()) {
    return "besedka: cannot open the window: the Qt platform \"" + platform + "\" cannot be started" +
           displays + "\n";
  }
  return "besedka: cannot open the window: no display can be reached" + displays +
         "; besedka-bot takes part in a chat without one\n";
}

void HoldMessagesWhileQtStarts(int argc, char* argv[]) {
  g_noWindowLine = NoWindowLine(argc, argv);
  g_passMessagesTo = qInstallMessageHandler(HoldStartupMessage);
}

void PassHeldMessages() {
  qInstallMessageHandler(g_passMessagesTo);
  for (const HeldMessage& m : g_heldMessages) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
    if (g_passMessagesTo) g_passMessagesTo(m.type, context, m.text);
  }
  g_heldMessages.clear();
}
#else
void HoldMessagesWhileQtStarts(int, char*[]) {}
void PassHeldMessages() {}
#endif

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before Qt starts: a summary or the version needs no window,
  // and no display either.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kBesedkaHelp, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("besedka %s\n", kBesedkaVersion);
      return 0;
    }
  }
  HoldMessagesWhileQtStarts(argc, argv);
  QApplication app(argc, argv);
  PassHeldMessages();
  QApplication::setApplicationName(QStringLiteral("Besedka"));
  QApplication::setDesktopFileName(QStringLiteral("besedka"));
  // The program speaks Russian on every system, and so do Qt's dialogs;
  // numbers, dates and file types are formatted the Russian way too.
  QTranslator qtTexts;
  if (LoadQtRussian(qtTexts)) QApplication::installTranslator(&qtTexts);
  UseRussianFormats();
  // The one place the transport is chosen, before any thread starts a
  // transfer.
  CChatApp theApp(DefaultChatDlgEnv(DefaultHttpFactory()));
  theApp.InitInstance();
  return 0;
}
