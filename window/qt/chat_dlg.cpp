#include "window/qt/chat_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <optional>
#include <utility>

#include "engine/cp1251.h"
#include "qt/dialog_units.h"
#include "qt/file_columns.h"
#include "qt/qt_text.h"
#include "server/qt/connect_dlg.h"
#include "window/core/reply_policy.h"
#include "window/qt/about_dlg.h"
#include "window/qt/layout.h"
#include "window/qt/window_line_sink.h"

#ifndef BESEDKA_CHAT_HOST
#define BESEDKA_CHAT_HOST "127.0.0.1:8631"
#endif

// Resources of a static library are registered by hand.
static void InitWindowResources() { Q_INIT_RESOURCE(besedka); }

namespace {

// The row's own Windows-1251 bytes are kept beside its shown text, so the
// chat log gets them back exactly.
constexpr int kRowBytesRole = Qt::UserRole;

const std::string& Placeholder() {
  static const std::string text = Win("[Сказать]");
  return text;
}

QIcon LoadIcon(const char* name) {
  QIcon icon;
  icon.addFile(QStringLiteral(":/res/%1_256.png").arg(QLatin1String(name)));
  icon.addFile(QStringLiteral(":/res/%1_16.png").arg(QLatin1String(name)));
  return icon;
}

// The window's line list. Every row is as wide as the widest row so far, so
// a line wider than the list is shown whole, never cut with an ellipsis, and
// the horizontal scroll bar reaches its end from the first such line on.
// Rows keep one size for speed: the list takes that size from its last row,
// so each new row carries the widest width, measured once when it comes.
class CLineList : public QListWidget {
 public:
  explicit CLineList(QWidget* parent) : QListWidget(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
    setUniformItemSizes(true);
  }

  void Append(QListWidgetItem* item) {
    addItem(item);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QSize natural = itemDelegate()->sizeHint(option, indexFromItem(item));
    m_widest = std::max(m_widest, natural.width());
    item->setSizeHint(QSize(m_widest, natural.height()));
    // A new line is read from its start: after the user has scrolled
    // sideways, a short one would otherwise arrive out of view.
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
  }

 private:
  int m_widest = 0;
};

}  // namespace

ChatDlgEnv DefaultChatDlgEnv(HttpFactory http) {
  ChatDlgEnv env;
  env.session.host = BESEDKA_CHAT_HOST;
  env.session.http = std::move(http);
  env.session.chatLogPath = QFile::encodeName(QDir::homePath() + QStringLiteral("/ChatLog.txt")).toStdString();
  // Programs live in <prefix>/bin and data in <prefix>/share/besedka, in an
  // installation and in the build tree alike.
  env.defaultKnowledgeBase =
      QFile::encodeName(QCoreApplication::applicationDirPath() +
                        QStringLiteral("/../share/besedka/") + QtFromWin(Win("Вертун.zn")))
          .toStdString();
  return env;
}

CChatDlg::CChatDlg(ChatDlgEnv env, QWidget* parent)
    : QDialog(parent), m_env(std::move(env)), m_knowledgeBasePath(m_env.defaultKnowledgeBase) {
  InitWindowResources();
  m_session = std::make_unique<CChatSession>(*this, m_env.session);
  m_hIcon = LoadIcon("icon134");
  m_hSmallIcon = LoadIcon("icon136");
  BuildControls();
  OnInitDialog();
}

CChatDlg::~CChatDlg() {
  CloseSink();
  // The session stops its stream reader; request threads own their copies.
  m_session.reset();
}

void CChatDlg::BuildControls() {
  setWindowTitle(QStringLiteral("Besedka"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(false);
  setFont(QFont(QStringLiteral("Tahoma"), 8));

  m_menuBar = new QMenuBar(this);
  BuildMenu();
  m_client = new QWidget(this);

  // Template (tab) order: input line, the hidden default button, the list.
  m_inputLine = new QLineEdit(m_client);
  m_inputLine->setObjectName(QString::number(kIdInputLine));
  m_inputLine->installEventFilter(this);

  m_sendButton = new QPushButton(QStringLiteral("Button1"), m_client);
  m_sendButton->setObjectName(QString::number(kIdSend));
  m_sendButton->setDefault(true);
  m_sendButton->hide();
  connect(m_sendButton, &QPushButton::clicked, this, [this] { OnSend(); });

  m_lineList = new CLineList(m_client);
  m_lineList->setObjectName(QString::number(kIdLineList));
  m_lineList->setSortingEnabled(false);
  m_lineList->setSelectionMode(QAbstractItemView::SingleSelection);
  m_lineList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(m_lineList, &QListWidget::itemDoubleClicked, this, [this] { OnLineDblClk(); });

  const DialogUnits du(font());
  const QSize client = du.Size(312, 203);
  resize(client.width(), client.height() + m_menuBar->sizeHint().height());
}

void CChatDlg::BuildMenu() {
  const auto add = [this](QMenu* menu, const char* text, int id, bool checkable) {
    QAction* action = menu->addAction(QtFromWin(Win(text)));
    action->setData(id);
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
  };
  QMenu* connection = m_menuBar->addMenu(QtFromWin(Win("&Соединение")));
  add(connection, "&Соединение...", kCmdConnect, false);
  add(connection, "Выход с &канала", kCmdLeaveChannel, false);
  connection->addSeparator();
  add(connection, "&Выход из программы", kCmdCancel, false);

  QMenu* knowledge = m_menuBar->addMenu(QtFromWin(Win("База знаний")));
  add(knowledge, "&Загрузить базу знаний", kCmdLoadKnowledgeBase, false);

  QMenu* dialogue = m_menuBar->addMenu(QtFromWin(Win("&Диалог")));
  add(dialogue, "&Поддерживать разговор", kCmdKeepTalking, true);
  dialogue->addSeparator();
  add(dialogue, "&Отфильтровывать ненормативную лексику", kCmdFilterAbuse, true);
  add(dialogue, "&Отвечать на реплики адресованные всем", kCmdAnswerAll, true);

  // The popups are windows of their own and take the platform's menu font,
  // not the window's: the bar takes it too, so both read alike.
  const QFont menuFont = QApplication::font("QMenu");
  m_menuBar->setFont(menuFont);
  for (QMenu* menu : {connection, knowledge, dialogue}) {
    menu->setFont(menuFont);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
      QWidget* focus = QApplication::focusWidget();
      if (focus != m_menuBar && isAncestorOf(focus)) m_focusBeforeMenu = focus;
      OnInitMenuPopup(menu);
    });
    // Queued: a popup closed by Escape hands the keyboard to the menu bar
    // only after it has hidden.
    connect(menu, &QMenu::aboutToHide, this, [this] { LeaveMenuBar(); }, Qt::QueuedConnection);
  }
}

// Qt leaves the menu bar in its keyboard mode when a popup that the mouse
// opened is closed by Escape: the bar keeps the keyboard with nothing lit,
// so letters typed next are lost and Down or Space reopen a menu and can
// switch an item. The user sees the focus where it was before the menu
// opened (the input line or the list), so the keyboard goes back there;
// the bar leaves its keyboard mode as it loses the focus.
void CChatDlg::LeaveMenuBar() {
  if (QApplication::activePopupWidget() != nullptr || !m_menuBar->hasFocus()) return;
  QWidget* target = m_focusBeforeMenu;
  if (target == nullptr || !target->isVisible() || !target->isEnabled())
    target = m_inputShown ? static_cast<QWidget*>(m_inputLine) : static_cast<QWidget*>(m_lineList);
  target->setFocus(Qt::MenuBarFocusReason);
}

void CChatDlg::OnInitDialog() {
  DoDataExchange(false);

  // Without a system menu here, the About entry is the menu bar's last.
  QAction* about = m_menuBar->addAction(QtFromWin(Win("&О программе Besedka...")));
  about->setData(kSysCmdAbout);
  connect(about, &QAction::triggered, this, [this] { OnSysCommand(kSysCmdAbout, 0); });

  // Qt keeps one icon set per window: the large picture at full size and
  // the small one for the places that draw it small.
  QIcon windowIcon = m_hIcon;
  windowIcon.addPixmap(m_hSmallIcon.pixmap(16, 16));
  setWindowIcon(windowIcon);

  m_layoutState = 1;
  Relayout();
  m_layoutState = 2;

  // The input line is hidden outside a session: the list has the keyboard.
  m_lineList->setFocus();
  m_session->KnowledgeBase().SetFilterAbuse(false);

  // A failed load says so in the list and keeps the window usable: the user
  // picks another file at once.
  if (!m_session->LoadKnowledgeBase(m_env.defaultKnowledgeBase)) OnLoadKnowledgeBase();
}

// --- ChatView -------------------------------------------------------------

void CChatDlg::AppendRow(const std::string& row) {
  auto* item = new QListWidgetItem(QtFromWin(row));
  item->setData(kRowBytesRole, QByteArray(row.data(), static_cast<qsizetype>(row.size())));
  static_cast<CLineList*>(m_lineList)->Append(item);
}

int CChatDlg::RowCount() const { return m_lineList->count(); }

std::string CChatDlg::Row(int index) const {
  const QListWidgetItem* item = m_lineList->item(index);
  if (item == nullptr) return {};
  return item->data(kRowBytesRole).toByteArray().toStdString();
}

int CChatDlg::SelectedRow() const {
  const QList<QListWidgetItem*> selected = m_lineList->selectedItems();
  return selected.isEmpty() ? -1 : m_lineList->row(selected.front());
}

void CChatDlg::SelectRow(int index) {
  QListWidgetItem* item = m_lineList->item(index);
  if (item == nullptr) {
    m_lineList->clearSelection();
    m_lineList->setCurrentRow(-1);
    return;
  }
  m_lineList->setCurrentItem(item);
  item->setSelected(true);
  m_lineList->scrollToItem(item);
}

void CChatDlg::Relayout() {
  const QRect client = ClientRect();
  OnSize(0, client.width(), client.height());
}

void CChatDlg::SetTitle(const std::string& title) { setWindowTitle(QtFromWin(title)); }

void CChatDlg::ReportError(const std::string& message) {
  const QString text = QtFromWin(message);
  if (m_env.showMessage) {
    m_env.showMessage(this, text);
  } else {
    QMessageBox::warning(this, QStringLiteral("Besedka"), text);
  }
}

// --- Layout and menu ------------------------------------------------------

void CChatDlg::DoDataExchange(bool save) {
  if (save) {
    m_session->SetSelectedLine(SelectedRow());
  } else {
    SelectRow(m_session->SelectedLine());
  }
}

QRect CChatDlg::ClientRect() const {
  const int menuHeight = m_menuBar->sizeHint().height();
  return QRect(0, 0, width(), std::max(0, height() - menuHeight));
}

QSize CChatDlg::ClientSize() const { return ClientRect().size(); }

void CChatDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  const int menuHeight = m_menuBar->sizeHint().height();
  m_menuBar->setGeometry(0, 0, width(), menuHeight);
  const QRect client = ClientRect();
  m_client->setGeometry(0, menuHeight, client.width(), client.height());
  OnSize(0, client.width(), client.height());
}

void CChatDlg::OnSize(int /*kind*/, int cx, int cy) {
  const bool connected = m_session->Connected();
  const LayoutResult result =
      ComputeLayout(static_cast<::LayoutState>(m_layoutState), connected, m_lastHeight, cx, cy);
  // The platform's own size handling has nothing to add to the placements.
  for (const Placement& p : result.placements) {
    QWidget* control = p.control == LayoutControl::kLineList ? static_cast<QWidget*>(m_lineList)
                                                             : static_cast<QWidget*>(m_inputLine);
    control->setGeometry(p.x, p.y, p.width, p.height);
    control->raise();
    if (connected || control != m_inputLine) control->show();
  }
  m_lastHeight = result.lastHeight;
  if (!result.placements.empty()) ShowInputLine(connected);
}

// Outside a session the input line is hidden and disabled, so what the
// user types then (a password typed into the wrong window) never waits in
// it to be sent; it is emptied, and a session starts with an empty line
// that has the keyboard.
void CChatDlg::ShowInputLine(bool connected) {
  if (connected == m_inputShown) return;
  m_inputShown = connected;
  if (connected) {
    m_inputLine->clear();
    m_inputLine->setEnabled(true);
    m_inputLine->show();
    m_inputLine->setFocus();
    return;
  }
  if (m_inputLine->hasFocus()) m_lineList->setFocus();
  m_inputLine->setEnabled(false);
  m_inputLine->hide();
  m_inputLine->clear();
}

void CChatDlg::OnInitMenuPopup(QMenu* popup) {
  const bool connected = m_session->Connected();
  const bool talking = m_session->KeepTalking();
  for (QAction* action : popup->actions()) {
    switch (action->data().toInt()) {
      case kCmdConnect:
        action->setEnabled(!connected);
        break;
      case kCmdLeaveChannel:
        action->setEnabled(connected);
        break;
      case kCmdCancel:
      case kCmdLoadKnowledgeBase:
        action->setEnabled(true);
        break;
      case kCmdKeepTalking:
        action->setEnabled(true);
        action->setChecked(talking);
        break;
      case kCmdFilterAbuse:
        action->setEnabled(talking);
        action->setChecked(m_session->KnowledgeBase().FilterAbuse());
        break;
      case kCmdAnswerAll:
        action->setEnabled(talking);
        action->setChecked(m_session->AnswerAll());
        break;
      default:
        break;
    }
  }
}

QAction* CChatDlg::Action(int id) const {
  for (QAction* top : m_menuBar->actions()) {
    if (top->menu() == nullptr) {
      if (top->data().toInt() == id) return top;
      continue;
    }
    for (QAction* action : top->menu()->actions()) {
      if (!action->isSeparator() && action->data().toInt() == id) return action;
    }
  }
  return nullptr;
}

QMenu* CChatDlg::PopupOf(int id) const {
  for (QAction* top : m_menuBar->actions()) {
    if (top->menu() == nullptr) continue;
    for (QAction* action : top->menu()->actions()) {
      if (!action->isSeparator() && action->data().toInt() == id) return top->menu();
    }
  }
  return nullptr;
}

void CChatDlg::RunCommand(int id) {
  switch (id) {
    case kCmdConnect: OnConnect(); break;
    case kCmdLeaveChannel: OnLeaveChannel(); break;
    case kCmdCancel: OnCancel(); break;
    case kCmdLoadKnowledgeBase: OnLoadKnowledgeBase(); break;
    case kCmdKeepTalking: OnKeepTalking(); break;
    case kCmdFilterAbuse: OnFilterAbuse(); break;
    case kCmdAnswerAll: OnAnswerAll(); break;
    case kSysCmdAbout: OnSysCommand(kSysCmdAbout, 0); break;
    default: break;
  }
}

// --- Toggles and the input line -------------------------------------------

void CChatDlg::OnKeepTalking() { m_session->SetKeepTalking(!m_session->KeepTalking()); }

void CChatDlg::OnAnswerAll() { m_session->SetAnswerAll(!m_session->AnswerAll()); }

void CChatDlg::OnFilterAbuse() {
  CKnowledgeBase& kb = m_session->KnowledgeBase();
  kb.SetFilterAbuse(!kb.FilterAbuse());
}

bool CChatDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_inputLine &&
      (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // A menu opening and closing lends the focus to its popup (or, from the
    // keyboard, to the menu bar) and back; for the input line the focus
    // never left, so neither half counts.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason) {
      if (event->type() == QEvent::FocusIn) {
        OnInputSetFocus();
      } else {
        OnInputKillFocus();
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CChatDlg::OnInputKillFocus() {
  if (m_inputLine->text().isEmpty()) m_inputLine->setText(QtFromWin(Placeholder()));
}

void CChatDlg::OnInputSetFocus() {
  if (WinFromQt(m_inputLine->text()) == Placeholder()) m_inputLine->setText(QString());
}

void CChatDlg::OnLineDblClk() {
  const int selected = SelectedRow();
  if (selected < 0) return;
  std::string text = WinFromQt(m_inputLine->text());
  if (text == Placeholder()) text.clear();
  if (const std::optional<std::string> addressed = AddressedInput(Row(selected), text))
    m_inputLine->setText(QtFromWin(*addressed));
}

void CChatDlg::OnSend() {
  std::string text = WinFromQt(m_inputLine->text());
  // The placeholder stands in an empty line that has lost the focus; it is
  // not a remark.
  if (text == Placeholder()) text.clear();
  m_inputLine->setText(QString());
  m_session->Say(text);
  m_inputLine->setFocus();
}

void CChatDlg::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Enter reaches the hidden default button wherever the focus is.
    m_sendButton->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

// --- Knowledge base and About ---------------------------------------------

int CChatDlg::RunDialog(QDialog& dialog) {
  return m_env.runDialog ? m_env.runDialog(dialog) : dialog.exec();
}

std::string CChatDlg::ChooseKnowledgeBaseFile() {
  QFileDialog dialog(this);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Knowledge bases usually lie together: the dialog starts where the
  // last one came from.
  dialog.setDirectory(QFileInfo(QFile::decodeName(m_knowledgeBasePath.c_str())).absolutePath());
  dialog.setNameFilters({QtFromWin(Win("Базы знаний (*.zn)")), QtFromWin(Win("Все файлы (*)"))});
  // A name typed without extension is completed as a knowledge base.
  dialog.setDefaultSuffix(QStringLiteral("zn"));
  UseRussianFileColumns(dialog);
  if (RunDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

void CChatDlg::OnLoadKnowledgeBase() {
  const std::string path =
      m_env.chooseKnowledgeBase ? m_env.chooseKnowledgeBase(this) : ChooseKnowledgeBaseFile();
  if (path.empty()) return;
  m_knowledgeBasePath = path;
  m_session->LoadKnowledgeBase(path);
}

void CChatDlg::OnSysCommand(unsigned command, long /*parameter*/) {
  if ((command & 0xFFF0u) == static_cast<unsigned>(kSysCmdAbout)) {
    CAboutDlg about(this);
    RunDialog(about);
  }
  // Every other system command is the window system's own business.
}

// --- Session --------------------------------------------------------------

void CChatDlg::OnConnect() {
  CConnectDlg dialog(m_session->Host(), m_env.session.http, this);
  if (RunDialog(dialog) != QDialog::Accepted) return;
  // Lines of an earlier reader, if one still runs, are not this session's.
  CloseSink();
  m_sink = std::make_shared<CWindowLineSink>(
      this, [this](const std::string& line) { OnIncomingLine(line); });
  m_session->Connect(dialog.Login(), dialog.Ticket(), dialog.Channel(), m_sink);
}

void CChatDlg::OnLeaveChannel() { m_session->OnLeaveChannel(); }

void CChatDlg::OnIncomingLine(const std::string& line) { m_session->OnIncomingLine(line); }

void CChatDlg::CloseSink() {
  if (m_sink) m_sink->Close();
}

void CChatDlg::OnCancel() {
  if (m_closing) return;
  m_closing = true;
  // From here on no reader hands the window anything.
  CloseSink();
  m_session->OnCancel();
  QDialog::done(QDialog::Rejected);
  m_closing = false;
}

void CChatDlg::reject() { OnCancel(); }
