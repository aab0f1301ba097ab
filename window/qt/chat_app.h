// CChatApp: the application object. InitInstance runs the main window
// modally; when it ends, the program ends.
#ifndef BESEDKA_WINDOW_QT_CHAT_APP_H_
#define BESEDKA_WINDOW_QT_CHAT_APP_H_

class CChatApp {
 public:
  // Runs the main window with the default environment. Needs the
  // QApplication and CurlGlobalInit. Always returns false: there is no
  // message loop after the window.
  bool InitInstance();
};

#endif  // BESEDKA_WINDOW_QT_CHAT_APP_H_
