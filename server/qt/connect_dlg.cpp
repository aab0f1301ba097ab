#include "server/qt/connect_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <utility>

#include "engine/cp1251.h"
#include "qt/dialog_picture.h"
#include "qt/dialog_units.h"
#include "qt/qt_text.h"

// Resources of a static library are registered by hand.
static void InitConnectResources() { Q_INIT_RESOURCE(connect); }

namespace {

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

CConnectDlg::CConnectDlg(std::string host, HttpFactory http, QWidget* parent)
    : QDialog(parent), m_host(host), m_http(std::move(http)) {
  InitConnectResources();
  BuildControls(host);
  // The worker emits these; the dialog's own event loop brings them here.
  connect(this, &CConnectDlg::LoginOpened, this, &CConnectDlg::OnLoginOpened, Qt::QueuedConnection);
  connect(this, &CConnectDlg::LoginEnded, this, &CConnectDlg::OnLoginEnded, Qt::QueuedConnection);
}

// A request still under way is aborted and waited for; what it posted
// afterwards dies with the dialog.
CConnectDlg::~CConnectDlg() {
  if (m_chatLogin) m_chatLogin->Abort();
  if (m_worker.joinable()) m_worker.join();
}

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
  connect(m_channelList, &QListWidget::itemSelectionChanged, this, [this] { UpdateOkButton(); });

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
  StartRequest(m_login, m_password);
}

// The login request runs on a worker thread while the dialog's event loop
// goes on; the worker touches only the login object and its own copies,
// and tells the dialog by queued signals. While it runs, the list and
// "Войти" are off: the list may show only that it is on its way.
void CConnectDlg::StartRequest(const std::string& login, const std::string& password) {
  m_requestRunning = true;
  m_cancelRequested = false;
  m_channelsBefore.clear();
  for (int i = 0; i < m_channelList->count(); ++i) m_channelsBefore << m_channelList->item(i)->text();
  m_channelList->setEnabled(false);
  UpdateOkButton();
  // Each request its own login: an aborted one stays aborted.
  m_chatLogin = std::make_unique<ChatLogin>(m_host, m_http);
  m_worker = std::thread([this, chatLogin = m_chatLogin.get(), login, password] {
    LoginResult result = chatLogin->RequestChannelList(login, password, [this] { emit LoginOpened(); });
    emit LoginEnded(std::move(result));
  });
}

void CConnectDlg::OnLoginOpened() {
  if (!m_requestRunning) return;
  m_channelList->clear();
  m_channelList->addItem(QtFromWin(Win("Скачиваю список каналов...")));
}

void CConnectDlg::OnLoginEnded(const LoginResult& result) {
  // The worker's last step was this signal.
  m_worker.join();
  m_chatLogin.reset();
  m_requestRunning = false;
  m_channelList->clear();
  if (result.ok) {
    m_loggedIn = true;
    m_ticket = result.ticket;
    for (const std::string& name : result.channels) m_channelList->addItem(QtFromWin(name));
    m_status = Win("Завершено успешно!");
    m_loginEdit->setEnabled(false);
    m_passwordEdit->setEnabled(false);
  } else {
    // The list goes back to what the last successful login gave (nothing
    // before one): beside the error it shows no request under way.
    m_channelList->addItems(m_channelsBefore);
    m_status = result.error;
  }
  m_channelList->setEnabled(m_loggedIn);
  UpdateOkButton();
  m_password.clear();
  DoDataExchange(false);
  emit RequestDone();
  if (m_cancelRequested) QDialog::reject();
}

// "Войти" takes the chosen channel: it is on only once a login has
// succeeded and a channel is selected, so an entry with no channel (which
// the server ends at once) cannot be asked for.
void CConnectDlg::UpdateOkButton() {
  m_okButton->setEnabled(m_loggedIn && !m_requestRunning && !m_channelList->selectedItems().isEmpty());
}

void CConnectDlg::OnChannelDblClk() { OnOK(); }

void CConnectDlg::OnOK() {
  if (m_requestRunning || !m_okButton->isEnabled()) return;
  const QList<QListWidgetItem*> selected = m_channelList->selectedItems();
  if (selected.isEmpty()) return;
  m_channel = WinFromQt(selected.front()->text());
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
