/*
 * Tests the login dialog against a fake HTTP side that replays prepared answers. A test queues an
 * answer, fills in the edits, presses the channel list button and waits for the request to end,
 * then looks at the status line, the list and the buttons. The answer must be queued before the
 * button is pressed. What the dialog hands back (login, ticket and channel) is compared as
 * Windows-1251 bytes, while its widgets are compared as Qt strings.
 */
#include "server/qt/connect_dlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "engine/cp1251.h"
#include "qt/qt_text.h"
#include "server/chat_login.h"
#include "tests/window/window_test_support.h"

namespace {

constexpr const char* kHost = "chat.test:8631";

QStringList Entries(const QListWidget* list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
  return entries;
}

// Presses "Получить список каналов" and waits, handling events, until the
// request has ended.
void PressGetChannelList(CConnectDlg& dialog) {
  dialog.ChannelListButton()->click();
  // The request goes on while events are handled, so returning straight after the click would show
  // the dialog halfway through. The wait gives up after Qt's default time limit and then fails the
  // test.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.RequestRunning(); }));
}

class ConnectDlgTest : public ::testing::Test {
 protected:
  void TypeLogin(const QString& login, const QString& password) {
    dialog.LoginEdit()->setText(login);
    dialog.PasswordEdit()->setText(password);
  }
  // Presses "Получить список каналов"; returns when the request has ended.
  void GetChannelList() { PressGetChannelList(dialog); }

  // Declared before the dialog because the dialog is built from its factory. Members are destroyed
  // in reverse order, so the fake also outlives the dialog that uses it.
  CFakeChatHttp http;
  CConnectDlg dialog{kHost, http.Factory()};
};

TEST_F(ConnectDlgTest, OpensWithItsTextsAndStates) {
  EXPECT_EQ(Q("Соединение с chat.test:8631"), dialog.windowTitle());
  EXPECT_EQ(Q("Войти"), dialog.OkButton()->text());
  EXPECT_EQ(Q("Получить список каналов"), dialog.ChannelListButton()->text());
  EXPECT_EQ(Q("Отмена"), dialog.findChild<QPushButton*>(QStringLiteral("2"))->text());
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  EXPECT_TRUE(dialog.ChannelListButton()->isDefault());
  EXPECT_FALSE(dialog.ChannelList()->isEnabled());
  EXPECT_EQ(0, dialog.ChannelList()->count());
  EXPECT_TRUE(dialog.StatusLine()->text().isEmpty());
  EXPECT_EQ(QLineEdit::Password, dialog.PasswordEdit()->echoMode());
  EXPECT_EQ(30, dialog.LoginEdit()->maxLength());
  EXPECT_EQ(30, dialog.PasswordEdit()->maxLength());
  QStringList labels;
  // The labels are gathered into a list and searched, so their order in the dialog does not
  // matter.
  for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
  EXPECT_TRUE(labels.contains(Q("Логин:")));
  EXPECT_TRUE(labels.contains(Q("Пароль:")));
  EXPECT_TRUE(labels.contains(Q("[Авторизация]")));
  EXPECT_TRUE(ShowsWholePicture(dialog.findChild<QLabel*>(QStringLiteral("picture")), QSize(68, 292)));
}

TEST_F(ConnectDlgTest, ALoginFillsTheChannelListAndOkHandsBackTheChoice) {
  http.QueueLogin(LoginPage("T1cket", {Win("Общий"), Win("Флудилка")}));
  // The login has Cyrillic letters and a space, and the password has &, + and %, characters with a
  // meaning of their own in a URL. The comparison with ComposeLoginUrl() below shows that they
  // arrive there unchanged.
  TypeLogin(Q("Бот Вася"), Q("p&w+%"));
  GetChannelList();

  EXPECT_EQ(Q("Завершено успешно!"), dialog.StatusLine()->text());
  EXPECT_EQ((QStringList{Q("Общий"), Q("Флудилка")}), Entries(dialog.ChannelList()));
  EXPECT_TRUE(dialog.ChannelList()->isEnabled());
  EXPECT_FALSE(dialog.OkButton()->isEnabled());  // until a channel is chosen
  // After a success the login and ticket belong together, so both edits are locked. The password
  // is emptied as soon as it has been used, while the login stays on show and is handed back
  // later.
  EXPECT_FALSE(dialog.LoginEdit()->isEnabled());
  EXPECT_FALSE(dialog.PasswordEdit()->isEnabled());
  EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());
  EXPECT_EQ(Q("Бот Вася"), dialog.LoginEdit()->text());
  // What was typed reaches the login request as Windows-1251.
  EXPECT_EQ((std::vector<std::string>{ComposeLoginUrl(kHost, Win("Бот Вася"), "p&w+%")}), http.Urls());

  dialog.ChannelList()->setCurrentRow(1);
  dialog.OkButton()->click();
  EXPECT_EQ(QDialog::Accepted, dialog.result());
  EXPECT_EQ(Win("Бот Вася"), dialog.Login());
  EXPECT_EQ("T1cket", dialog.Ticket());
  EXPECT_EQ(Win("Флудилка"), dialog.Channel());
}

TEST_F(ConnectDlgTest, FailuresShowTheirTextAndEmptyThePassword) {
  HttpScript unreachable;
  unreachable.failOpen = true;
  HttpScript empty;
  // The page holds both the error text and a ticket field, and the error text must win: it is
  // reported as a refused login, not as a success.
  HttpScript refused;
  refused.pieces = {"<html>Error auth page ticket='x'</html>"};
  static const struct {
    const char* name;
    HttpScript script;
    const char* status;
  } kCases[] = {
      {"cannot open", unreachable, "Ошибка! Не могу установить http-соединение."},
      {"empty page", empty, "Ошибка! Неизвестный сбой при получении списка каналов."},
      {"refused", refused, "Ошибка! Неправильный логин или пароль."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each case, so that neither the status nor the emptied password of the
    // previous case can make a check pass. The fake HTTP side is shared and gets one answer per
    // round.
    CConnectDlg fresh(kHost, http.Factory());
    http.QueueLogin(c.script);
    fresh.LoginEdit()->setText(Q("bot"));
    fresh.PasswordEdit()->setText(Q("secret"));
    PressGetChannelList(fresh);
    // Only the outcome is on show: no "Скачиваю список каналов..." beside it.
    EXPECT_EQ(Q(c.status), fresh.StatusLine()->text());
    EXPECT_EQ(QStringList(), Entries(fresh.ChannelList()));
    EXPECT_TRUE(fresh.PasswordEdit()->text().isEmpty());
    EXPECT_EQ(Q("bot"), fresh.LoginEdit()->text());
    EXPECT_TRUE(fresh.LoginEdit()->isEnabled());
    EXPECT_FALSE(fresh.OkButton()->isEnabled());
    EXPECT_FALSE(fresh.ChannelList()->isEnabled());
  }
}

TEST_F(ConnectDlgTest, AFailureAfterASuccessKeepsTheListAndTicket) {
  http.QueueLogin(LoginPage("first", {Win("Общий")}));
  HttpScript refused;
  refused.pieces = {"Error auth page"};
  http.QueueLogin(refused);
  TypeLogin(Q("bot"), Q("pw"));
  GetChannelList();
  // The second press uses up the refused answer, as answers are taken in the order they were
  // queued. It must replace the status text only: the list, the ticket "first" and the way to log
  // in with them stay from the first round.
  GetChannelList();
  EXPECT_EQ(Q("Ошибка! Неправильный логин или пароль."), dialog.StatusLine()->text());
  EXPECT_EQ(QStringList{Q("Общий")}, Entries(dialog.ChannelList()));
  EXPECT_TRUE(dialog.ChannelList()->isEnabled());
  EXPECT_EQ("first", dialog.Ticket());
  dialog.ChannelList()->setCurrentRow(0);
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
}

// "Войти" asks for the chosen channel: it is off until one is selected, and
// stays off when the server lists none.
TEST_F(ConnectDlgTest, OkWaitsForAChosenChannelAndADoubleClickCloses) {
  http.QueueLogin(LoginPage("t", {Win("Общий"), Win("Флудилка")}));
  TypeLogin(Q("bot"), Q("pw"));
  GetChannelList();
  // Starts from no selection, whatever the filled list has selected by itself.
  dialog.ChannelList()->clearSelection();
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  dialog.OkButton()->click();
  // Clicking the disabled button does nothing, so the handler is also called directly: it has to
  // check for a chosen channel itself and not rely on the button's state.
  dialog.OnOK();
  EXPECT_NE(QDialog::Accepted, dialog.result());
  dialog.ChannelList()->setCurrentRow(0);
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
  dialog.ChannelList()->clearSelection();
  EXPECT_FALSE(dialog.OkButton()->isEnabled());

  // A login that succeeds with no channels is still a success: the status says so and the list is
  // enabled, but there is nothing to choose and the button stays off.
  CConnectDlg none(kHost, http.Factory());
  http.QueueLogin(LoginPage("t", {}));
  PressGetChannelList(none);
  EXPECT_EQ(Q("Завершено успешно!"), none.StatusLine()->text());
  EXPECT_TRUE(none.ChannelList()->isEnabled());
  EXPECT_FALSE(none.OkButton()->isEnabled());

  CConnectDlg second(kHost, http.Factory());
  http.QueueLogin(LoginPage("t", {Win("Общий"), Win("Флудилка")}));
  PressGetChannelList(second);
  // The dialog must be on the screen before the row's rectangle is read, because the mouse events
  // need the final layout.
  second.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
  QListWidget* list = second.ChannelList();
  const QRect row = list->visualItemRect(list->item(0));
  // A double-click starts with a click, which selects the row.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(QDialog::Accepted, second.result());
  EXPECT_EQ(Win("Общий"), second.Channel());
}

TEST_F(ConnectDlgTest, EnterInTheLoginEditAsksForTheChannelList) {
  http.QueueLogin(LoginPage("t", {Win("Общий")}));
  dialog.show();
  dialog.LoginEdit()->setFocus();
  TypeLogin(Q("bot"), Q("pw"));
  // Enter presses the default button, which is the one for the channel list, so it must start a
  // request and not accept the dialog.
  QTest::keyClick(dialog.LoginEdit(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.RequestRunning(); }));
  EXPECT_EQ(Q("Завершено успешно!"), dialog.StatusLine()->text());
  EXPECT_NE(QDialog::Accepted, dialog.result());
}

// A server that answers nothing: the dialog shows the request under way,
// keeps handling events, and Cancel stops the request and closes it.
TEST_F(ConnectDlgTest, CancelStopsARequestUnderWay) {
  HttpScript silent;
  silent.holdOpen = true;
  http.QueueLogin(silent);
  TypeLogin(Q("bot"), Q("pw"));
  QString statusMeanwhile;
  QStringList listMeanwhile;
  QTimer poll;
  // GetChannelList() blocks until the request ends, but it handles events meanwhile, so this timer
  // can act in the middle. It waits for the temporary entry to appear in the list, stops itself so
  // as to run only once, copies what is on show and then cancels. The copies are needed because
  // the texts may change once the request has ended.
  QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
    if (dialog.ChannelList()->count() == 0) return;
    poll.stop();
    statusMeanwhile = dialog.StatusLine()->text();
    listMeanwhile = Entries(dialog.ChannelList());
    dialog.reject();
  });
  poll.start(5);
  GetChannelList();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.result() == QDialog::Rejected; }));

  EXPECT_EQ(Q("Соединение..."), statusMeanwhile);
  EXPECT_EQ(QStringList{Q("Скачиваю список каналов...")}, listMeanwhile);
  EXPECT_FALSE(dialog.RequestRunning());
  EXPECT_EQ(QDialog::Rejected, dialog.result());
  EXPECT_TRUE(dialog.PasswordEdit()->text().isEmpty());
}

}  // namespace
