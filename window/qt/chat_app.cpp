#include "window/qt/chat_app.h"

#include <utility>

CChatApp::CChatApp(ChatDlgEnv env) : m_env(std::move(env)) {}

bool CChatApp::InitInstance() {
  // Qt's widgets need no switch for embedded controls or the 3-D look.
  CChatDlg dialog(std::move(m_env));
  dialog.exec();
  return false;
}
