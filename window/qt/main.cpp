#include <QApplication>
#include <QTranslator>

#include "qt/qt_translations.h"
#include "server/default_http.h"
#include "window/qt/chat_app.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Besedka"));
  QApplication::setDesktopFileName(QStringLiteral("besedka"));
  // The program speaks Russian on every system, and so do Qt's dialogs.
  QTranslator qtTexts;
  if (LoadQtRussian(qtTexts)) QApplication::installTranslator(&qtTexts);
  UseRussianFormats();
  // The one place the transport is chosen, before any thread starts a
  // transfer.
  CChatApp theApp(DefaultChatDlgEnv(DefaultHttpFactory()));
  theApp.InitInstance();
  return 0;
}
