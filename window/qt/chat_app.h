// CChatApp: the application object. InitInstance runs the main window
// modally; when it ends, the program ends.
#ifndef BESEDKA_WINDOW_QT_CHAT_APP_H_
#define BESEDKA_WINDOW_QT_CHAT_APP_H_

#include "window/qt/chat_dlg.h"

class CChatApp {
 public:
  // env: what the window is given from outside (main picks the transport).
  explicit CChatApp(ChatDlgEnv env);

  // Runs the main window. Needs the QApplication and, for a network
  // transport, whatever it needs set up first. Always returns false: there
  // is no message loop after the window.
  bool InitInstance();

 private:
  ChatDlgEnv m_env;
};

#endif  // BESEDKA_WINDOW_QT_CHAT_APP_H_
