// CConnectDlg: the connection dialog. The user logs in to the chat server,
// gets the channel list and picks a channel; on OK the caller takes the
// login, the ticket and the chosen channel. Lives on the window's thread;
// the login request itself runs on a worker thread that reports back by
// queued signals while the dialog's own event loop goes on, so a silent
// server cannot freeze the window, and Cancel stops a request under way.
#ifndef BESEDKA_SERVER_QT_CONNECT_DLG_H_
#define BESEDKA_SERVER_QT_CONNECT_DLG_H_

#include <QDialog>
#include <QStringList>
#include <memory>
#include <string>
#include <thread>

#include "server/chat_login.h"
#include "server/http_get.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class CConnectDlg : public QDialog {
  Q_OBJECT

 public:
  // Control ids, also the controls' object names ("1028", ...).
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdLoginEdit = 1028;
  static constexpr int kIdPasswordEdit = 1029;
  static constexpr int kIdGetChannelList = 1030;
  static constexpr int kIdChannelList = 1031;
  static constexpr int kIdStatus = 1032;
  static constexpr int kMaxFieldChars = 30;

  // host ("name[:port]") goes into the caption and the login URL; http makes
  // the login request's transfer.
  CConnectDlg(std::string host, HttpFactory http, QWidget* parent = nullptr);
  ~CConnectDlg() override;
  CConnectDlg(const CConnectDlg&) = delete;
  CConnectDlg& operator=(const CConnectDlg&) = delete;

  // What an OK hands back (Windows-1251).
  const std::string& Login() const { return m_login; }
  const std::string& Ticket() const { return m_ticket; }
  const std::string& Channel() const { return m_channel; }

  // Copies the login, password and status fields to the controls, or back
  // with save.
  void DoDataExchange(bool save);

  // Starts the login request with the fields; returns at once. RequestDone
  // follows once its outcome is on show.
  void OnGetChannelList();
  void OnChannelDblClk();
  void OnOK();
  // Cancel, Escape and the close box: stops a request under way first.
  void reject() override;

  bool RequestRunning() const { return m_requestRunning; }

  QPushButton* OkButton() const { return m_okButton; }
  QPushButton* ChannelListButton() const { return m_listButton; }
  QLineEdit* LoginEdit() const { return m_loginEdit; }
  QLineEdit* PasswordEdit() const { return m_passwordEdit; }
  QListWidget* ChannelList() const { return m_channelList; }
  QLabel* StatusLine() const { return m_statusLine; }

 signals:
  // A login request has ended and its outcome is on show.
  void RequestDone();
  // From the worker: the login URL has opened; the request has ended.
  void LoginOpened();
  void LoginEnded(LoginResult result);

 private:
  void BuildControls(const std::string& host);
  void StartRequest(const std::string& login, const std::string& password);
  void OnLoginOpened();
  void OnLoginEnded(const LoginResult& result);
  void UpdateOkButton();

  std::string m_channel;
  std::string m_ticket;  // of the last login that succeeded
  const std::string m_host;
  const HttpFactory m_http;
  // The login under way and its worker, for Cancel; set only while a
  // request runs.
  std::unique_ptr<ChatLogin> m_chatLogin;
  std::thread m_worker;
  QStringList m_channelsBefore;  // the list when the request started
  QPushButton* m_okButton = nullptr;
  QLineEdit* m_loginEdit = nullptr;
  QLineEdit* m_passwordEdit = nullptr;
  QListWidget* m_channelList = nullptr;
  std::string m_login;
  std::string m_password;
  std::string m_status;
  QPushButton* m_listButton = nullptr;
  QLabel* m_statusLine = nullptr;
  bool m_requestRunning = false;
  bool m_cancelRequested = false;
  bool m_loggedIn = false;  // a login has succeeded
};

#endif  // BESEDKA_SERVER_QT_CONNECT_DLG_H_
