#include <QApplication>
#include <QTranslator>

#include "qt/qt_translations.h"
#include "server/curl_http_get.h"
#include "window/qt/chat_app.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Besedka"));
  QApplication::setDesktopFileName(QStringLiteral("besedka"));
  // The program speaks Russian on every system, and so do Qt's dialogs.
  QTranslator qtTexts;
  if (LoadQtRussian(qtTexts)) QApplication::installTranslator(&qtTexts);
  // Before any thread starts a transfer.
  CurlGlobalInit();
  // The one place the transport is chosen: libcurl.
  CChatApp theApp(DefaultChatDlgEnv(CurlHttpFactory()));
  theApp.InitInstance();
  return 0;
}
