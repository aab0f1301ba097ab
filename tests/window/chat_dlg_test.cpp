/*
 * Drives the chat window through a test fixture and checks what it shows, stores and sends. A test
 * usually calls Window(), acts through a menu command, a key, the mouse or a direct handler call,
 * and compares the list rows, the input line or the URLs recorded by the fake HTTP side. Rows and
 * URLs are compared as Windows-1251 bytes made by Win(), widget texts as Qt strings made by Q().
 * Dropping the window with window.reset() makes the next Window() call build a new one, so fixture
 * paths and chooser answers must be set before that call.
 */
#include "window/qt/chat_dlg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QAbstractProxyModel>
#include <QFontInfo>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "engine/cp1251.h"
#include "qt/file_columns.h"
#include "server/koi8.h"
#include "tests/support/sanitizers.h"
#include "tests/window/chat_dlg_fixture.h"
#include "window/core/line_hand_over.h"
#include "window/qt/about_dlg.h"
#include "window/qt/line_list.h"

namespace {

// The row a window gets when its knowledge base loads. Most row checks start with it, so a row a
// test adds first has index 1, not 0.
const std::string kLoadedLine = Win("[База знаний  загружена (название: Тест, размер: 1)]");

// The failure line of a missing file and the reason after it.
std::vector<std::string> FailedRows(const std::string& path) {
  // The path goes in as the bytes it was given, and only the Russian text around it is converted.
  // Two rows come back, in the order in which the window appends them.
  return {Win("[Не удалось загрузить базу знаний: ") + path + "]", Win("[Причина: файла нет]")};
}

// Puts the window's session in the connected state (a session under no
// name, whose reader stops at its first line: the sink is closed) or ends it
// as the end-of-stream notice does.
void SetConnected(CChatDlg& w, bool connected) {
  // Does nothing when the session is already in the wanted state, so table cases can ask for
  // either state in any order. Only the session changes here: a test that looks at the layout must
  // call Relayout() itself afterwards.
  if (connected == w.Session().Connected()) return;
  if (!connected) {
    w.Session().OnIncomingLine(kDisconnectLine);
    return;
  }
  auto closed = std::make_shared<CLineHandOver>();
  closed->Close();
  w.Session().Connect("", "", "", closed);
}

// Adds input helpers to the fixture. Those that wait use ASSERT, and a failed ASSERT leaves just
// the helper, so the calling test still runs on with the failure recorded.
class ChatDlgTest : public ChatDlgFixture {
 protected:
  // Shows the window with a client area of cx x cy.
  void ShowWithClient(int cx, int cy) {
    // The menu bar takes its height from the window but is not part of the client area, so that
    // height is added before resizing. With a bar h pixels high, a 600 x 400 client needs a 600 x
    // (400 + h) window. The wait is there because a shown window may take its new size only after
    // events have been handled.
    CChatDlg& w = Window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.resize(cx, cy + w.MenuBar()->sizeHint().height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ClientSize() == QSize(cx, cy); }));
  }

  void Activate() {
    // A widget reports keyboard focus only while its window is the active one, so the focus tests
    // call this before they check hasFocus().
    CChatDlg& w = Window();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  }

  // Opens the popup that holds command id, as the menu bar would.
  void OpenPopupOf(int id) {
    // Emits only the signal, so the item states are refreshed without a real popup on the screen,
    // which would grab the mouse and keyboard from the rest of the test.
    QMenu* popup = Window().PopupOf(id);
    ASSERT_NE(nullptr, popup);
    emit popup->aboutToShow();
  }

  void Type(QWidget* widget, const QString& text) {
    // Sends the keys straight to the widget, whether it has the focus or not. The key code is
    // unknown for each character because a line edit inserts the event's text, which is what lets
    // Cyrillic letters through.
    for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), {});
  }

  // Types text as the keyboard does: to whatever has the window's focus.
  void TypeAtKeyboard(const QString& text) {
    for (const QChar ch : text)
      QTest::sendKeyEvent(QTest::Click, Window().windowHandle(), Qt::Key_unknown, QString(ch), {});
  }

  QString Input() { return Window().InputLine()->text(); }
};

TEST_F(ChatDlgTest, SetUpLoadsTheDefaultKnowledgeBaseWithTheFilterOff) {
  CChatDlg& w = Window();
  EXPECT_EQ(std::vector<std::string>{kLoadedLine}, Rows());
  EXPECT_EQ(0, chooserCalls);
  EXPECT_EQ(QStringLiteral("Besedka"), w.windowTitle());
  EXPECT_EQ(2, w.LayoutState());
  // -1 stands for no selection: the row written while loading is not selected.
  EXPECT_EQ(-1, w.SelectedRow());
  EXPECT_FALSE(w.Session().KnowledgeBase().FilterAbuse());
  EXPECT_FALSE(w.LargeIcon().isNull());
  EXPECT_FALSE(w.SmallIcon().isNull());
  // actualSize() does not scale a pixmap icon up, so an answer of the full 32 x 32 means that the
  // icon has an image at least that large.
  EXPECT_EQ(QSize(32, 32), w.LargeIcon().actualSize(QSize(32, 32)));

  QStringList menus;
  for (const QAction* action : w.MenuBar()->actions()) menus << action->text();
  EXPECT_EQ((QStringList{Q("&Соединение"), Q("База знаний"), Q("&Диалог"), Q("&О программе Besedka...")}), menus);
  // The buttons carry their control numbers as object names, and that is how they are found here.
  const QPushButton* send = w.findChild<QPushButton*>(QStringLiteral("1003"));
  ASSERT_NE(nullptr, send);
  EXPECT_TRUE(send->isDefault());
  // isHidden() rather than !isVisible(): the window has not been shown yet, so isVisible() would
  // be false for every child and prove nothing.
  EXPECT_TRUE(send->isHidden());
}

TEST_F(ChatDlgTest, AMissingDefaultKnowledgeBaseOpensTheFileDialogAtOnce) {
  // Keeps the path of the valid file before kbPath is pointed at a missing one. The chooser then
  // answers with the valid path, so the window first reports the failure and then loads.
  const std::string good = kbPath;
  kbPath = Path("missing.zn");
  chooserAnswers = {good};
  bool windowShown = true;
  ChatDlgEnv env = Env();
  const auto choose = env.chooseKnowledgeBase;
  // Wraps the fixture's chooser instead of replacing it, so chooserCalls still counts. The
  // parent's visibility is noted at the moment of the call, which shows that the dialog comes up
  // during construction, before the window is on the screen.
  env.chooseKnowledgeBase = [&](QWidget* parent) {
    windowShown = parent->isVisible();
    return choose(parent);
  };
  window = std::make_unique<CChatDlg>(env);
  EXPECT_EQ(1, chooserCalls);
  EXPECT_FALSE(windowShown);
  std::vector<std::string> want = FailedRows(kbPath);
  want.push_back(kLoadedLine);
  EXPECT_EQ(want, Rows());

  // The second round has no answer for the chooser, which acts as a cancelled dialog. Rows()
  // builds a new window that asks once more, making two calls in total, and only the two failure
  // rows remain.
  window.reset();
  chooserAnswers.clear();
  EXPECT_EQ(FailedRows(kbPath), Rows());
  EXPECT_EQ(2, chooserCalls);
}

TEST_F(ChatDlgTest, TheLoadCommandSaysWhetherTheFileLoaded) {
  static const struct {
    const char* name;
    const char* file;  // "" for a cancelled dialog
    bool loaded;
  } kCases[] = {{"success", "test.zn", true}, {"cancel", "", false}, {"failure", "missing.zn", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, so that the expected rows start from a single loaded line
    // instead of piling up from the case before.
    window.reset();
    chooserAnswers = {*c.file ? Path(c.file) : std::string()};
    Window().RunCommand(kCmdLoadKnowledgeBase);
    // Success gives two loaded lines, one from start-up and one from the command. Cancelling
    // leaves just the first, and a missing file adds the two failure rows to it, three in total.
    std::vector<std::string> want{kLoadedLine};
    if (c.loaded) want.push_back(kLoadedLine);
    if (!c.loaded && *c.file) {
      for (const std::string& row : FailedRows(Path(c.file))) want.push_back(row);
    }
    EXPECT_EQ(want, Rows());
    // A failed load keeps the knowledge base that was there.
    EXPECT_EQ(1u, Window().Session().KnowledgeBase().RecordCount());
  }
}

TEST_F(ChatDlgTest, TheFileDialogStartsWhereTheKnowledgeBaseLiesAndFiltersZnFiles) {
  if (kThreadSanitizer) {
    // The dialog reads folders on a thread of Qt's own, which syncs inside
    // Qt's uninstrumented code: the sanitizer would report Qt against itself.
    GTEST_SKIP() << "Qt's file dialog thread under ThreadSanitizer";
  }
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("more")));
  const std::string other = Path("more/other.zn");
  ASSERT_TRUE(WriteTestKnowledgeBase(other));
  {
    std::ofstream small(Path("small.txt"), std::ios::binary);
    // Exactly 34 bytes, so that the size column has a known text to show: "34 байт".
    small << std::string(34, 'x');
  }
  ChatDlgEnv env = Env();
  // With no chooser in the environment the window opens its own QFileDialog, which then arrives in
  // onDialog below.
  env.chooseKnowledgeBase = nullptr;
  window = std::make_unique<CChatDlg>(env);
  QStringList folders;
  onDialog = [&](QDialog& dialog) {
    auto* files = dynamic_cast<QFileDialog*>(&dialog);
    if (files == nullptr) return static_cast<int>(QDialog::Rejected);
    folders << files->directory().absolutePath();
    EXPECT_EQ((QStringList{Q("Базы знаний (*.zn)"), Q("Все файлы (*)")}), files->nameFilters());
    // Sizes, types and dates in Russian whatever the system's locale.
    if (folders.size() == 1) {
      // The texts on show come from a proxy model laid over the file system model. An index is
      // therefore looked up by path in the source model and mapped through the proxy before its
      // text is read.
      const QAbstractProxyModel* columns = files->proxyModel();
      const auto* model =
          columns == nullptr ? nullptr : qobject_cast<const QFileSystemModel*>(columns->sourceModel());
      EXPECT_NE(nullptr, model);
      if (model == nullptr) return static_cast<int>(QDialog::Rejected);
      const auto shown = [&](const QString& path, int column) {
        return columns->mapFromSource(model->index(path, column)).data().toString();
      };
      const QString small = dir.filePath(QStringLiteral("small.txt"));
      // QFileSystemModel gathers file details in the background, so the size may not be there at
      // once. The checks on type and date follow this wait and read the columns directly.
      EXPECT_TRUE(QTest::qWaitFor([&] { return shown(small, 1) == Q("34 байт"); })) << shown(small, 1).toStdString();
      EXPECT_EQ(Q("Папка"), shown(dir.filePath(QStringLiteral("more")), 2));
      // The file has just been written, so its time cannot be known beforehand and only the shape
      // of the text is checked: two digits, two digits, four digits, then hours and minutes.
      EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$")).match(shown(small, 3)).hasMatch())
          << shown(small, 3).toStdString();
    }
    files->selectFile(QFile::decodeName(other.c_str()));
    dialog.accept();  // as the Open button does
    return files->result();
  };
  // The command runs twice because the second dialog depends on the first. The first starts in the
  // folder of the default file and picks more/other.zn; once that is loaded, the second must start
  // in "more". Together with start-up this gives three loaded lines.
  Window().RunCommand(kCmdLoadKnowledgeBase);
  Window().RunCommand(kCmdLoadKnowledgeBase);
  EXPECT_EQ((QStringList{QFileInfo(dir.path()).absoluteFilePath(), QFileInfo(dir.filePath(QStringLiteral("more"))).absoluteFilePath()}),
            folders);
  EXPECT_EQ((std::vector<std::string>{kLoadedLine, kLoadedLine, kLoadedLine}), Rows());
}

TEST(RussianFileSizeTest, Cases) {
  // Below 1024 the bytes are shown as they are; from there on the value is divided by 1024 per
  // unit and shown with one decimal after a comma. So 54900 / 1024 = 53.61 gives "53,6 КБ", and
  // 1258291 / 1048576 = 1.2 gives "1,2 МБ". The cast to qint64 comes before the shift because 3 <<
  // 30 does not fit in a 32-bit int.
  static const struct {
    qint64 bytes;
    const char* shown;
  } kCases[] = {{0, "0 байт"}, {1023, "1023 байт"}, {1024, "1,0 КБ"}, {54900, "53,6 КБ"}, {1258291, "1,2 МБ"},
                {qint64(3) << 30, "3,0 ГБ"}};
  for (const auto& c : kCases) EXPECT_EQ(Q(c.shown), RussianFileSize(c.bytes)) << c.bytes;
}

TEST_F(ChatDlgTest, LaysOutTheClientAreaForEachState) {
  ShowWithClient(600, 400);
  CChatDlg& w = Window();
  // Without a session the list fills the client area: from 4 it is 600 - 7 = 593 wide and 400 - 8
  // = 392 high. The input line is hidden and parked outside the window with no size.
  EXPECT_EQ(QRect(4, 4, 593, 392), w.LineList()->geometry());
  EXPECT_EQ(QRect(-20, -20, 0, 0), w.InputLine()->geometry());
  EXPECT_FALSE(w.InputLine()->isVisible());
  EXPECT_EQ(400, w.LastHeight());

  SetConnected(w, true);
  // SetConnected() touches the session alone, so the new layout has to be asked for. The list
  // gives up 33 pixels (392 to 359) and ends at 363; the input line starts 4 pixels below, at 367,
  // and is 30 high.
  w.Relayout();
  EXPECT_EQ(QRect(4, 4, 593, 359), w.LineList()->geometry());
  EXPECT_EQ(QRect(4, 367, 593, 30), w.InputLine()->geometry());
  EXPECT_TRUE(w.InputLine()->isVisible());
}

TEST_F(ChatDlgTest, MenuEnablingAndCheckMarksFollowTheState) {
  struct Item {
    int id;
    bool enabled;
    bool checked;
  };
  static const struct {
    const char* name;
    bool connected;
    bool keepTalking;
    bool filter;
    bool answerAll;
    // Only the items listed are checked, so a case can name just those that matter to it. The last
    // case shows that enabling and check marks are independent: with talking off, the filter item
    // is disabled and yet keeps its mark.
    std::vector<Item> want;
  } kCases[] = {
      {"start", 0, 1, false, 1,
       {{kCmdConnect, true, false}, {kCmdLeaveChannel, false, false}, {kCmdCancel, true, false},
        {kCmdLoadKnowledgeBase, true, false}, {kCmdKeepTalking, true, true},
        {kCmdFilterAbuse, true, false}, {kCmdAnswerAll, true, true}}},
      {"in a session, filter on", 1, 1, true, 0,
       {{kCmdConnect, false, false}, {kCmdLeaveChannel, true, false}, {kCmdCancel, true, false},
        {kCmdLoadKnowledgeBase, true, false}, {kCmdKeepTalking, true, true},
        {kCmdFilterAbuse, true, true}, {kCmdAnswerAll, true, false}}},
      {"not talking: grayed but still checked", 0, 0, true, 1,
       {{kCmdKeepTalking, true, false}, {kCmdFilterAbuse, false, true}, {kCmdAnswerAll, false, true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CChatDlg& w = Window();
    SetConnected(w, c.connected);
    w.Session().SetKeepTalking(c.keepTalking);
    w.Session().KnowledgeBase().SetFilterAbuse(c.filter);
    w.Session().SetAnswerAll(c.answerAll);
    for (const Item& item : c.want) {
      SCOPED_TRACE(item.id);
      // Item states are brought up to date when their popup is about to open, so this must come
      // after the session has been changed and before the action is read.
      OpenPopupOf(item.id);
      EXPECT_EQ(item.enabled, w.Action(item.id)->isEnabled());
      EXPECT_EQ(item.checked, w.Action(item.id)->isChecked());
    }
  }
}

TEST_F(ChatDlgTest, APopupSetsOnlyItsOwnItems) {
  CChatDlg& w = Window();
  // The connect item is refreshed while there is no session. After connecting, opening a different
  // popup leaves it enabled, although a session now exists; it changes only when its own popup
  // opens again.
  OpenPopupOf(kCmdConnect);
  SetConnected(w, true);
  OpenPopupOf(kCmdKeepTalking);
  EXPECT_TRUE(w.Action(kCmdConnect)->isEnabled());
  OpenPopupOf(kCmdConnect);
  EXPECT_FALSE(w.Action(kCmdConnect)->isEnabled());
  EXPECT_TRUE(w.Action(kCmdLeaveChannel)->isEnabled());
}

TEST_F(ChatDlgTest, TogglesFlipTheirFlagAndNothingElse) {
  // A new window starts with talking and answering everyone on and the abuse filter off. Each
  // command is run twice, so the first run must flip its flag and the second must restore it,
  // without writing a row or opening a session.
  CChatSession& s = Window().Session();
  Window().RunCommand(kCmdKeepTalking);
  EXPECT_FALSE(s.KeepTalking());
  Window().RunCommand(kCmdAnswerAll);
  EXPECT_FALSE(s.AnswerAll());
  Window().RunCommand(kCmdFilterAbuse);
  EXPECT_TRUE(s.KnowledgeBase().FilterAbuse());
  Window().RunCommand(kCmdKeepTalking);
  Window().RunCommand(kCmdAnswerAll);
  Window().RunCommand(kCmdFilterAbuse);
  EXPECT_TRUE(s.KeepTalking());
  EXPECT_TRUE(s.AnswerAll());
  EXPECT_FALSE(s.KnowledgeBase().FilterAbuse());
  EXPECT_EQ(std::vector<std::string>{kLoadedLine}, Rows());
  EXPECT_FALSE(s.Connected());
}

TEST_F(ChatDlgTest, ThePlaceholderStandsInAnEmptyUnfocusedInputLine) {
  Activate();
  CChatDlg& w = Window();
  SetConnected(w, true);
  w.Relayout();
  w.InputLine()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.InputLine()->hasFocus(); }));
  EXPECT_EQ(QString(), Input());

  // Moving the focus to the list makes the empty input line lose it. The placeholder is then real
  // text in the line, as Input() shows, and not Qt's own placeholder, so it has to be taken out
  // again when the focus returns.
  w.LineList()->setFocus();
  EXPECT_EQ(Q("[Сказать]"), Input());
  w.InputLine()->setFocus();
  EXPECT_EQ(QString(), Input());

  // Only text equal to the placeholder is cleared on focus. One extra character, as in
  // "[Сказать]!", is enough to make it the user's own text, which stays.
  for (const char* kept : {"[Сказать]!", "привет"}) {
    SCOPED_TRACE(kept);
    w.InputLine()->setText(Q(kept));
    w.LineList()->setFocus();
    w.InputLine()->setFocus();
    EXPECT_EQ(Q(kept), Input());
  }
}

// A real menu, opened by a click on its title and closed by Escape or by a
// click beside it: the input line keeps its text and gets the keys typed
// next, a space included (in the menu bar's keyboard mode a space then a
// letter switched a menu item).
TEST_F(ChatDlgTest, AfterAMenuClosesTheKeysReachTheInputLine) {
  Activate();
  ASSERT_TRUE(Connect());
  CChatDlg& w = Window();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.InputLine()->hasFocus(); }));
  QMenu* popup = w.PopupOf(kCmdKeepTalking);
  const auto closeByEscape = [&] { QTest::keyClick(popup, Qt::Key_Escape); };
  // As the mouse does: through the window, where the open popup sees it.
  const auto closeByClickBeside = [&] {
    // The click is sent to the window and not to the list, so the point must be given in the
    // window's coordinates.
    const QPoint inList = w.LineList()->viewport()->mapTo(&w, QPoint(5, 5));
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, inList);
  };
  static const struct {
    const char* before;  // the input line's text when the menu opens
    bool escape;
  } kCases[] = {{"", true}, {"привет", true}, {"", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.before) + (c.escape ? " escape" : " click beside"));
    w.InputLine()->setText(Q(c.before));
    QTest::mouseClick(w.MenuBar(), Qt::LeftButton, {}, w.MenuBar()->actionGeometry(popup->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
    // An open menu must not count as leaving the input line: an empty line stays empty here and
    // does not receive the placeholder, which the typed text would otherwise land beside.
    EXPECT_EQ(Q(c.before), Input());
    c.escape ? closeByEscape() : closeByClickBeside();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }));
    // The offscreen platform leaves no window active when a popup closes;
    // a window manager gives the activation back.
    QTest::qWait(20);
    if (!w.isActiveWindow()) Activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.InputLine()->hasFocus(); }));
    EXPECT_EQ(Q(c.before), Input());
    // The text starts with a space on purpose. It must be added at the end, so "привет" becomes
    // "привет и после", while the talking flag and the closed popup below show that no key went to
    // the menu.
    TypeAtKeyboard(Q(" и после"));
    EXPECT_EQ(Q(c.before) + Q(" и после"), Input());
    EXPECT_TRUE(w.Session().KeepTalking());
    EXPECT_FALSE(popup->isVisible());
  }
  // The same path once more, but ending in Enter: after a menu has closed, the key must still send
  // the line. "cd" is plain ASCII, so it needs no conversion in the expected URL.
  w.InputLine()->setText(Q("cd"));
  QTest::mouseClick(w.MenuBar(), Qt::LeftButton, {}, w.MenuBar()->actionGeometry(popup->menuAction()).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }));
  closeByEscape();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }));
  QTest::qWait(20);
  if (!w.isActiveWindow()) Activate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.InputLine()->hasFocus(); }));
  QTest::keyClick(w.windowHandle(), Qt::Key_Return);
  ASSERT_TRUE(http.WaitForUrl("/newmsg_t?"));
  EXPECT_EQ(ComposeSayUrl(kHost, "bot", "tk-0123456", Win("Общий"), 7222222, "cd"), http.Urls().back());
}

// What is typed while no session is open (a password typed into the wrong
// window) never reaches the hidden input line: the session starts with an
// empty line and Enter sends nothing of it.
TEST_F(ChatDlgTest, KeysTypedBeforeASessionStayOutOfTheInputLine) {
  Activate();
  CChatDlg& w = Window();
  TypeAtKeyboard(Q("секрет42"));
  EXPECT_FALSE(w.InputLine()->isVisible());
  EXPECT_FALSE(w.InputLine()->hasFocus());
  EXPECT_EQ(QString(), Input());
  w.InputLine()->setFocus();  // a hidden line cannot take the keyboard
  TypeAtKeyboard(Q("xyz"));
  EXPECT_EQ(QString(), Input());

  ASSERT_TRUE(Connect());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.InputLine()->hasFocus(); }));
  EXPECT_TRUE(w.InputLine()->isVisible());
  EXPECT_EQ(QString(), Input());
  // This Enter comes while the line is still empty and must send nothing. If any earlier key had
  // got into the line, it would be sent here and the count below would be 2 instead of 1.
  QTest::keyClick(w.windowHandle(), Qt::Key_Return);
  TypeAtKeyboard(Q("ok"));
  QTest::keyClick(w.windowHandle(), Qt::Key_Return);
  ASSERT_TRUE(http.WaitForUrl("/newmsg_t?"));
  EXPECT_EQ(1, http.CountUrls("/newmsg_t?"));
  EXPECT_EQ(ComposeSayUrl(kHost, "bot", "tk-0123456", Win("Общий"), 7222222, "ok"), http.Urls().back());
}

TEST_F(ChatDlgTest, TheMenuBarAndItsMenusShareOneFont) {
  CChatDlg& w = Window();
  // QFontInfo describes the font that is really drawn, whereas QFont holds only what was asked
  // for, so equal requests that resolve differently would be noticed.
  const QFontInfo bar(w.MenuBar()->font());
  for (int id : {kCmdConnect, kCmdLoadKnowledgeBase, kCmdKeepTalking}) {
    SCOPED_TRACE(id);
    const QFontInfo menu(w.PopupOf(id)->font());
    EXPECT_EQ(bar.family(), menu.family());
    EXPECT_EQ(bar.pixelSize(), menu.pixelSize());
  }
}

TEST_F(ChatDlgTest, ALineWiderThanTheListIsShownWholeWithAScrollBar) {
  ShowWithClient(300, 200);
  CChatDlg& w = Window();
  CLineList* list = w.LineList();
  // Whatever rows come before or after it.
  w.AppendRow(Win("(12:34:56) [Vasya] ") + std::string(120, 'x'));
  w.AppendRow(Win("(12:34:57) [Vasya] ok"));
  // Index 1 is the long row, between the loaded line at 0 and the short row at 2. Its neighbours
  // are both narrower, so the width of the list has to come from the widest row and not from the
  // first or last.
  const QModelIndex row = list->model()->index(1, 0);
  const int textWidth = list->fontMetrics().horizontalAdvance(row.data().toString());
  ASSERT_GT(textWidth, list->viewport()->width());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->horizontalScrollBar()->maximum() > 0; }));
  EXPECT_GE(list->visualRect(row).width(), textWidth);
  // The furthest scroll position plus the visible width is the rightmost pixel that can be
  // reached, so it must cover the whole text.
  EXPECT_GE(list->horizontalScrollBar()->maximum() + list->viewport()->width(), textWidth);
}

TEST_F(ChatDlgTest, ANewLineScrollsTheListBackToItsLeftEdge) {
  if (kThreadSanitizer) {
    // Scrolling a painted window moves its pixels on Qt's own pool threads,
    // which sync inside Qt's uninstrumented code.
    GTEST_SKIP() << "Qt's image threads under ThreadSanitizer";
  }
  ShowWithClient(300, 200);
  CChatDlg& w = Window();
  QScrollBar* sideways = w.LineList()->horizontalScrollBar();
  w.OnIncomingLine(Win("(12:34:56) [Vasya] ") + std::string(120, 'x'));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sideways->maximum() > 0; }));
  // Scrolls fully to the right first, since a bar that had never moved would pass the check at the
  // end. The short waits let pending scrolling and layout events run before the position is read.
  sideways->setValue(sideways->maximum());
  QTest::qWait(50);
  w.OnIncomingLine(Win("(12:34:57) [Petya] ok"));
  QTest::qWait(50);
  EXPECT_EQ(sideways->minimum(), sideways->value());
  EXPECT_EQ(2, w.SelectedRow());
}

// The nick between the brackets is added behind the text already there, followed by a colon and a
// space; the placeholder counts as no text. Rows without a nick in that place, such as an entry
// line or one whose bracket is never closed, leave the input line as it was.
TEST_F(ChatDlgTest, DoubleClickAddsTheNickToTheInputLine) {
  static const struct {
    const char* name;
    const char* row;
    const char* before;
    const char* after;
  } kCases[] = {
      {"empty input", "(12:34:56) [Vasya] привет", "", "Vasya: "},
      {"placeholder", "(12:34:56) [Vasya] привет", "[Сказать]", "Vasya: "},
      {"text stays in front", "(12:34:56) [Vasya] привет", "ну ", "ну Vasya: "},
      {"private line", ">(12:34:56) [Маша] тсс", "", "Маша: "},
      {"bracket in the time field only", "[2:34:56)  Vasya привет", "x", "x"},
      {"entry line", "[Вход на канал Общий]", "", ""},
      {"no closing bracket", "(12:34:56) [Vasya привет", "", ""},
  };
  CChatDlg& w = Window();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    w.AppendRow(Win(c.row));
    w.SelectRow(w.RowCount() - 1);
    w.InputLine()->setText(Q(c.before));
    w.OnLineDblClk();
    EXPECT_EQ(Q(c.after), Input());
  }
  // With no row selected the handler must return without touching the input line.
  w.SelectRow(-1);
  w.InputLine()->setText(QString());
  w.OnLineDblClk();
  EXPECT_EQ(QString(), Input());
}

TEST_F(ChatDlgTest, ADoubleClickOnARowReachesTheHandler) {
  ShowWithClient(600, 400);
  CChatDlg& w = Window();
  w.AppendRow(Win("(12:34:56) [Vasya] привет"));
  CLineList* list = w.LineList();
  const QRect row = list->visualRect(list->model()->index(1, 0));
  // A real double-click begins with a single click, which selects the row; the handler works on
  // the selected row, so both events are sent.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(Q("Vasya: "), Input());
}

// A list much longer than the window: the newest row is shown whole when it
// comes, and the keys and the mouse reach every row.
TEST_F(ChatDlgTest, TheKeysAndTheMouseReachEveryRowOfALongList) {
  ShowWithClient(300, 200);
  CChatDlg& w = Window();
  CLineList* list = w.LineList();
  if (w.Session().KeepTalking()) w.RunCommand(kCmdKeepTalking);  // the list alone
  for (int i = 0; i < 200; ++i) w.OnIncomingLine(Win("(12:34:56) [Vasya] ") + std::to_string(i));
  // The loaded line and 200 incoming ones make 201 rows, so the last index is 200.
  const int last = w.RowCount() - 1;
  // Top to bottom: rows as wide as the widest may reach past the right edge.
  const auto shownWhole = [&](int row) {
    // visualRect() is measured from the top of the viewport, so a row scrolled off above has a
    // negative top and one below ends past the viewport's bottom.
    const QRect shown = list->visualRect(list->model()->index(row, 0));
    return shown.top() >= 0 && shown.bottom() <= list->viewport()->rect().bottom();
  };
  EXPECT_EQ(last, w.SelectedRow());
  EXPECT_TRUE(shownWhole(last));
  EXPECT_FALSE(shownWhole(0));

  list->setFocus();
  static const struct {
    Qt::Key key;
    int selected;  // from the newest row on
  } kKeys[] = {{Qt::Key_Up, last - 1}, {Qt::Key_Home, 0}, {Qt::Key_Up, 0}, {Qt::Key_Down, 1}, {Qt::Key_End, last},
               {Qt::Key_Down, last}};
  // Each key continues from the row the previous one reached: 200, 199, 0, 0, 1, 200, 200. Up on
  // the first row and Down on the last must stay where they are and not wrap round.
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.key);
    QTest::keyClick(list, k.key);
    EXPECT_EQ(k.selected, w.SelectedRow());
    EXPECT_TRUE(shownWhole(k.selected));
  }
  // A page down moves by the rows the list shows, less than the whole list.
  QTest::keyClick(list, Qt::Key_Home);
  QTest::keyClick(list, Qt::Key_PageDown);
  const int page = w.SelectedRow();
  EXPECT_GT(page, 1);
  EXPECT_LT(page, last);
  EXPECT_TRUE(shownWhole(page));

  // A click selects the row under the mouse, wherever the list has scrolled.
  const QModelIndex clicked = list->model()->index(page - 1, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(clicked).center());
  EXPECT_EQ(page - 1, w.SelectedRow());
  // Row 0 is the loaded line, so row n holds the number n - 1. For the clicked row, page - 1, that
  // is page - 2.
  EXPECT_EQ(Win("(12:34:56) [Vasya] ") + std::to_string(page - 1 - 1), w.Row(page - 1));
}

TEST_F(ChatDlgTest, EnterSendsTheInputLineThroughSay) {
  Activate();
  CChatDlg& w = Window();
  SetConnected(w, true);
  w.Relayout();
  w.InputLine()->setFocus();
  Type(w.InputLine(), Q("привет всем"));
  QTest::keyClick(w.InputLine(), Qt::Key_Return);

  ASSERT_TRUE(http.WaitForUrl("/newmsg_t?"));
  // The login, ticket and channel are empty because SetConnected() opens the session without them.
  // The request number is 7222222 for the first remark and goes up by one for each one sent, which
  // the checks below use to prove that nothing more went out.
  EXPECT_EQ(ComposeSayUrl(kHost, "", "", "", 7222222, Win("привет всем")), http.Urls().back());
  EXPECT_EQ(QString(), Input());
  EXPECT_TRUE(w.InputLine()->hasFocus());
  EXPECT_EQ(7222223u, w.Session().NextRequestNumber());

  // Neither an empty line nor the placeholder is a remark.
  QTest::keyClick(w.InputLine(), Qt::Key_Return);
  w.InputLine()->setText(Q("[Сказать]"));
  w.OnSend();
  EXPECT_EQ(7222223u, w.Session().NextRequestNumber());
  EXPECT_EQ(1, http.CountUrls("/newmsg_t?"));
}

TEST_F(ChatDlgTest, TheMenuBarsLastEntryShowsTheAboutBox) {
  QString title;
  QString button;
  // The dialog's texts are copied while the hook runs, because the dialog exists only during the
  // command and cannot be asked afterwards.
  onDialog = [&](QDialog& dialog) {
    title = dialog.windowTitle();
    button = dialog.findChild<QPushButton*>()->text();
    EXPECT_TRUE(ShowsWholePicture(dialog.findChild<QLabel*>(QStringLiteral("picture")), QSize(68, 238)));
    return static_cast<int>(QDialog::Accepted);
  };
  Window().MenuBar()->actions().back()->trigger();
  EXPECT_EQ(std::vector<std::string>{"CAboutDlg"}, dialogs);
  EXPECT_EQ(Q("О программе"), title);
  EXPECT_EQ(Q("Закрыть"), button);

  Window().OnSysCommand(0xF060, 0);  // a system command of the window system's own
  // One dialog is already on record from the menu entry, and the two system commands together may
  // add only one more.
  Window().OnSysCommand(31, 0);
  EXPECT_EQ(2u, dialogs.size());
}

TEST_F(ChatDlgTest, EscapeTheCloseBoxAndExitAllCloseWithTheChatLog) {
  static const struct {
    const char* name;
    std::function<void(CChatDlg&)> close;
  } kCases[] = {
      {"escape", [](CChatDlg& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
      {"close box", [](CChatDlg& w) { w.close(); }},
      {"menu", [](CChatDlg& w) { w.Action(kCmdCancel)->trigger(); }},
  };
  // 0x98 has no character in Windows-1251: the row must not go through Qt.
  const std::string row = Win("(12:34:56) [Vasya] ") + "\x98" + Win(" привет");
  // The log is not cleared between cases, so the expected content grows by two lines per close,
  // each ended by CR LF, and holds six after the last case.
  std::string want;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    window.reset();
    Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
    Window().AppendRow(row);
    c.close(Window());
    EXPECT_FALSE(Window().isVisible());
    EXPECT_EQ(QDialog::Rejected, Window().result());
    // Each close appends; bytes go out as they were handed over.
    want += kLoadedLine + "\r\n" + row + "\r\n";
    EXPECT_EQ(want, ReadLog());
  }
  // There was no session in these cases, so closing had nothing to wait for and no leave request
  // to send.
  EXPECT_TRUE(closeWaits.empty());
  EXPECT_EQ(0, http.CountUrls("/leave?"));
}

TEST_F(ChatDlgTest, AChatLogThatCannotBeWrittenIsReportedAndClosingGoesOn) {
  // The folder does not exist, so the log cannot be created. The path is set before the first
  // Window() call, and the failure must give one message that names the file without keeping the
  // window open.
  logPath = Path("no-such-folder/ChatLog.txt");
  Window().OnCancel();
  ASSERT_EQ(1u, messages.size());
  EXPECT_TRUE(messages[0].contains(QStringLiteral("ChatLog.txt")));
  EXPECT_EQ(QDialog::Rejected, Window().result());
}

}  // namespace
