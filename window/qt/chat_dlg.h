// CChatDlg: the main window. It shows the channel's conversation in its line
// list, takes the user's remarks in its input line, carries the connection,
// knowledge-base and dialogue menus, and owns the session (CChatSession,
// with the knowledge base and all session fields). It is the session's
// view. Everything here runs on the window's thread; the stream reader
// reaches it only through a CWindowLineSink, closed before the window ends.
#ifndef BESEDKA_WINDOW_QT_CHAT_DLG_H_
#define BESEDKA_WINDOW_QT_CHAT_DLG_H_

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "server/http_get.h"
#include "window/core/chat_session.h"
#include "window/core/chat_view.h"

class QAction;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class CWindowLineSink;

// Menu and control numbers of the window.
inline constexpr int kCmdCancel = 2;
inline constexpr int kCmdConnect = 32772;
inline constexpr int kCmdLoadKnowledgeBase = 32773;
inline constexpr int kCmdFilterAbuse = 32775;
inline constexpr int kCmdAnswerAll = 32776;
inline constexpr int kCmdLeaveChannel = 32777;
inline constexpr int kCmdKeepTalking = 32778;
inline constexpr int kSysCmdAbout = 16;
inline constexpr int kIdLineList = 1000;
inline constexpr int kIdInputLine = 1002;
inline constexpr int kIdSend = 1003;

// What the window is given from outside; tests put their own in.
struct ChatDlgEnv {
  ChatSessionEnv session;
  // The knowledge base loaded at set-up (file system encoding).
  std::string defaultKnowledgeBase;
  // The open-file dialog of the load command: the chosen path (file system
  // encoding), or empty when the user cancels. Empty: a QFileDialog, run
  // through runDialog, that starts in the folder of the knowledge base
  // chosen last (at first, the default one's).
  std::function<std::string(QWidget* parent)> chooseKnowledgeBase;
  // Runs a dialog of the window (connection, About, the knowledge-base file
  // dialog) modally and gives its result. Empty: exec().
  std::function<int(QDialog& dialog)> runDialog;
  // Shows a failure to the user. Empty: a message box.
  std::function<void(QWidget* parent, const QString& message)> showMessage;
};

// The default environment: the compiled-in chat server reached through
// http, the chat log in the home folder and the bundled knowledge base
// beside the program. Needs the QApplication.
ChatDlgEnv DefaultChatDlgEnv(HttpFactory http);

class CChatDlg : public QDialog, public ChatView {
  Q_OBJECT

 public:
  // Builds the window and sets it up (default knowledge base included).
  explicit CChatDlg(ChatDlgEnv env, QWidget* parent = nullptr);
  // Closes the line sink if still open: no reader touches the window after.
  ~CChatDlg() override;
  CChatDlg(const CChatDlg&) = delete;
  CChatDlg& operator=(const CChatDlg&) = delete;

  // ChatView.
  void AppendRow(const std::string& row) override;
  int RowCount() const override;
  std::string Row(int index) const override;
  int SelectedRow() const override;
  void SelectRow(int index) override;
  void Relayout() override;
  void SetTitle(const std::string& title) override;
  void ReportError(const std::string& message) override;

  // Exchanges the selected row with m_selectedLine: saving reads the list's
  // selection, loading selects (and shows) row m_selectedLine.
  void DoDataExchange(bool save);
  // Lays the list and the input line out for a cx x cy client area.
  void OnSize(int kind, int cx, int cy);
  // Sets the enabling and check marks of the items popup holds.
  void OnInitMenuPopup(QMenu* popup);

  void OnKeepTalking();
  void OnAnswerAll();
  void OnFilterAbuse();
  void OnInputSetFocus();
  void OnInputKillFocus();
  void OnLineDblClk();
  void OnSend();
  void OnLoadKnowledgeBase();
  void OnSysCommand(unsigned command, long parameter);
  void OnConnect();
  void OnLeaveChannel();
  // Every way of closing the window: writes the chat log, leaves an active
  // session and ends the window.
  void OnCancel();
  // The stream reader's hand-over of one line.
  void OnIncomingLine(const std::string& line);

  // Runs menu command id as the menu would.
  void RunCommand(int id);

  CChatSession& Session() { return *m_session; }
  QListWidget* LineList() const { return m_lineList; }
  QLineEdit* InputLine() const { return m_inputLine; }
  QMenuBar* MenuBar() const { return m_menuBar; }
  // The menu item (or the menu bar's About entry) of a command.
  QAction* Action(int id) const;
  QMenu* PopupOf(int id) const;
  QSize ClientSize() const;
  int LastHeight() const { return m_lastHeight; }
  int LayoutState() const { return m_layoutState; }
  const QIcon& LargeIcon() const { return m_hIcon; }
  const QIcon& SmallIcon() const { return m_hSmallIcon; }

  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildMenu();
  void OnInitDialog();
  QRect ClientRect() const;
  int RunDialog(QDialog& dialog);
  std::string ChooseKnowledgeBaseFile();
  void CloseSink();
  void LeaveMenuBar();
  void ShowInputLine(bool connected);

  ChatDlgEnv m_env;
  std::unique_ptr<CChatSession> m_session;
  std::shared_ptr<CWindowLineSink> m_sink;  // the current session's
  std::string m_knowledgeBasePath;          // the default, then the one chosen last
  int m_lastHeight = 0;
  int m_layoutState = 0;
  QMenuBar* m_menuBar = nullptr;
  QWidget* m_client = nullptr;
  QListWidget* m_lineList = nullptr;
  QLineEdit* m_inputLine = nullptr;
  QPushButton* m_sendButton = nullptr;
  QIcon m_hIcon;
  QIcon m_hSmallIcon;
  bool m_closing = false;
  // Whether the input line is shown: it follows the session's state.
  bool m_inputShown = true;
  // The control that had the keyboard when a menu last opened.
  QPointer<QWidget> m_focusBeforeMenu;
};

#endif  // BESEDKA_WINDOW_QT_CHAT_DLG_H_
