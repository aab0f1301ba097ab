#include "server/qt/connect_dlg.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/cp1251.h"
#include "qt/dialog_picture.h"
#include "qt/dialog_units.h"
#include "qt/qt_text.h"

// Resources of a static library are registered by hand.
static void InitConnectResources() { Q_INIT_RESOURCE(connect); }

namespace {

// How often the dialog looks for the login request's progress.
constexpr int kPollMs = 10;

// A push button whose caption wraps onto several lines; text() keeps the
// caption as it is.
class CWrappingButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    painter.drawItemText(area, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), text(),
                         QPalette::ButtonText);
  }
};

void SetId(QWidget* widget, int id) { widget->setObjectName(QString::number(id)); }

}  // namespace

// The login request as the dialog's thread sees it while the worker runs
// it: whether its page has opened and whether it has ended. The worker only
// records; the dialog's thread shows, so no Qt object is touched from the
// worker.
class CConnectDlg::RequestState {
 public:
  void Opened() { Set(m_opened); }
  void Finish() { Set(m_done); }

  // Dialog's thread: once the page has opened, the list says that it is on
  // its way (shown once); true once the request has ended.
  bool Show(QListWidget* list) {
    bool opened;
    bool done;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      opened = m_opened;
      done = m_done;
    }
    if (opened && !m_shownOpened) {
      m_shownOpened = true;
      list->clear();
      list->addItem(QtFromWin(Win("Скачиваю список каналов...")));
    }
    return done;
  }

 private:
  void Set(bool& flag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    flag = true;
  }

  std::mutex m_mutex;
  bool m_opened = false;  // Guarded by m_mutex, as is the next.
  bool m_done = false;
  bool m_shownOpened = false;  // dialog's thread only
};

CConnectDlg::CConnectDlg(std::string host, HttpFactory http, QWidget* parent)
    : QDialog(parent), m_host(host), m_http(std::move(http)) {
  InitConnectResources();
  BuildControls(host);
}

CConnectDlg::~CConnectDlg() = default;

void CConnectDlg::BuildControls(const std::string& host) {
  setWindowTitle(QtFromWin(Win("Соединение с ") + host));
  // A caption and no system menu: no close box; Escape still cancels.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  const DialogUnits du(font());

  // Created in tab order.
  m_okButton = new QPushButton(QtFromWin(Win("Войти")), this);
  SetId(m_okButton, kIdOk);
  m_okButton->setGeometry(du.Rect(178, 166, 50, 14));
  m_okButton->setEnabled(false);

  auto* cancel = new QPushButton(QtFromWin(Win("Отмена")), this);
  SetId(cancel, kIdCancel);
  cancel->setGeometry(du.Rect(229, 166, 50, 14));

  const QLabel* picture =
      AddDialogPicture(this, du.Rect(1, 1, 45, 146), QPixmap(QStringLiteral(":/res/bitmap130.bmp")));
  setFixedSize(DialogSizeAround(du.Size(280, 182), *picture, du));

  auto* loginLabel = new QLabel(QtFromWin(Win("Логин:")), this);
  loginLabel->setGeometry(du.Rect(54, 13, 24, 8));
  loginLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* passwordLabel = new QLabel(QtFromWin(Win("Пароль:")), this);
  passwordLabel->setGeometry(du.Rect(50, 24, 28, 8));
  passwordLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  m_loginEdit = new QLineEdit(this);
  SetId(m_loginEdit, kIdLoginEdit);
  m_loginEdit->setGeometry(du.Rect(79, 12, 133, 10));
  m_loginEdit->setMaxLength(kMaxFieldChars);

  m_passwordEdit = new QLineEdit(this);
  SetId(m_passwordEdit, kIdPasswordEdit);
  m_passwordEdit->setGeometry(du.Rect(79, 24, 133, 10));
  m_passwordEdit->setMaxLength(kMaxFieldChars);
  m_passwordEdit->setEchoMode(QLineEdit::Password);

  auto* heading = new QLabel(QtFromWin(Win("[Авторизация]")), this);
  heading->setGeometry(du.Rect(49, 1, 50, 8));
  heading->setEnabled(false);

  m_listButton = new CWrappingButton(QtFromWin(Win("Получить список каналов")), this);
  SetId(m_listButton, kIdGetChannelList);
  m_listButton->setGeometry(du.Rect(215, 12, 62, 22));
  m_listButton->setDefault(true);

  m_channelList = new QListWidget(this);
  SetId(m_channelList, kIdChannelList);
  m_channelList->setGeometry(du.Rect(50, 37, 227, 117));
  m_channelList->setEnabled(false);
  m_channelList->setSortingEnabled(false);
  m_channelList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  m_statusLine = new QLabel(this);
  SetId(m_statusLine, kIdStatus);
  m_statusLine->setGeometry(du.Rect(50, 156, 228, 8));

  connect(m_okButton, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(m_listButton, &QPushButton::clicked, this, [this] { OnGetChannelList(); });
  connect(m_channelList, &QListWidget::itemDoubleClicked, this, [this] { OnChannelDblClk(); });

  m_loginEdit->setFocus();
}

void CConnectDlg::DoDataExchange(bool save) {
  if (save) {
    m_login = WinFromQt(m_loginEdit->text());
    m_password = WinFromQt(m_passwordEdit->text());
    m_status = WinFromQt(m_statusLine->text());
  } else {
    m_loginEdit->setText(QtFromWin(m_login));
    m_passwordEdit->setText(QtFromWin(m_password));
    m_statusLine->setText(QtFromWin(m_status));
  }
}

void CConnectDlg::OnGetChannelList() {
  // A second press while a request is under way is ignored.
  if (m_requestRunning) return;
  DoDataExchange(true);
  m_status = Win("Соединение...");
  DoDataExchange(false);

  const LoginResult result = RunRequest(m_login, m_password);
  if (result.ok) {
    m_ticket = result.ticket;
    m_channelList->clear();
    for (const std::string& name : result.channels) m_channelList->addItem(QtFromWin(name));
    m_status = Win("Завершено успешно!");
    m_loginEdit->setEnabled(false);
    m_passwordEdit->setEnabled(false);
    m_channelList->setEnabled(true);
    m_okButton->setEnabled(true);
  } else {
    m_status = result.error;
  }
  m_password.clear();
  DoDataExchange(false);
  emit RequestDone();
  if (m_cancelRequested) QDialog::reject();
}

// Runs the login request on a worker thread and keeps the dialog's events
// flowing until it ends. The worker touches only the login object, the
// state and its own copies; all are done with before this returns.
LoginResult CConnectDlg::RunRequest(const std::string& login, const std::string& password) {
  m_requestRunning = true;
  m_cancelRequested = false;
  // Each request its own login: an aborted one stays aborted.
  ChatLogin chatLogin(m_host, m_http);
  m_chatLogin = &chatLogin;
  RequestState state;
  LoginResult result;
  std::thread worker([&, login, password] {
    result = chatLogin.RequestChannelList(login, password, [&state] { state.Opened(); });
    state.Finish();
  });
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(kPollMs);
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if (state.Show(m_channelList)) loop.quit();
  });
  poll.start();
  if (!state.Show(m_channelList)) loop.exec();
  poll.stop();
  worker.join();
  m_chatLogin = nullptr;
  m_requestRunning = false;
  return result;
}

void CConnectDlg::OnChannelDblClk() { OnOK(); }

void CConnectDlg::OnOK() {
  if (m_requestRunning || !m_okButton->isEnabled()) return;
  const QList<QListWidgetItem*> selected = m_channelList->selectedItems();
  m_channel = selected.isEmpty() ? std::string() : WinFromQt(selected.front()->text());
  DoDataExchange(true);
  accept();
}

void CConnectDlg::reject() {
  if (m_requestRunning) {
    // The request ends promptly once aborted; OnGetChannelList then closes.
    m_cancelRequested = true;
    m_chatLogin->Abort();
    return;
  }
  QDialog::reject();
}
