#include <QApplication>
#include <QTranslator>
#include <cstdio>
#include <cstring>

#include "docs/man/help_text.h"
#include "qt/qt_translations.h"
#include "server/default_http.h"
#include "window/qt/chat_app.h"
#include "window/qt/startup.h"

int main(int argc, char* argv[]) {
  // Answered before Qt starts: a summary or the version needs no window,
  // and no display either.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrepareToAnswer();
      std::fputs(kBesedkaHelp, stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      PrepareToAnswer();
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
