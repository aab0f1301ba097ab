#include <QApplication>

#include "server/curl_http_get.h"
#include "window/qt/chat_app.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Besedka"));
  QApplication::setDesktopFileName(QStringLiteral("besedka"));
  // Before any thread starts a transfer.
  CurlGlobalInit();
  CChatApp theApp;
  theApp.InitInstance();
  return 0;
}
