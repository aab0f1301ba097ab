#include "window/qt/chat_app.h"

#include "window/qt/chat_dlg.h"

bool CChatApp::InitInstance() {
  // Qt's widgets need no switch for embedded controls or the 3-D look.
  CChatDlg dialog(DefaultChatDlgEnv());
  dialog.exec();
  return false;
}
