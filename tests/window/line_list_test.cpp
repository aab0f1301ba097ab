// The line list draws and measures its rows itself. What it shows must be
// what Qt's own list view shows for the same rows (panel, text, selection,
// focus frame, hover), and a row's width what the item delegate asks for.
#include "window/qt/line_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHoverEvent>
#include <QImage>
#include <QListView>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cp1251.h"
#include "qt/qt_text.h"
#include "tests/support/sanitizers.h"

namespace {

const std::vector<std::string> kRows = {
    Win("(12:34:56) [Vasya] привет всем"),
    Win(">(12:34:57) [Маша] тсс, это личное"),
    Win("[Вход на канал Общий]"),
    Win("(12:35:00) [user3] ") + std::string(90, 'w'),
    Win("(12:35:01) [Petya] ok ? ? ?"),
};

// The largest difference of one colour channel between two images of one
// size (-1 when the sizes differ).
int LargestDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  int largest = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      largest = std::max({largest, std::abs(qRed(p[col]) - qRed(q[col])),
                          std::abs(qGreen(p[col]) - qGreen(q[col])), std::abs(qBlue(p[col]) - qBlue(q[col]))});
    }
  }
  return largest;
}

// Both lists in one window side by side, so both are active alike.
class LineListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(620, 200);
    list = new CLineList(&window);
    list->setGeometry(0, 0, 300, 200);
    QStringList texts;
    for (const std::string& row : kRows) texts << QtFromWin(row);
    model.setStringList(texts);
    view = new QListView(&window);
    view->setGeometry(310, 0, 300, 200);
    view->setModel(&model);
    view->setUniformItemSizes(true);
    view->setTextElideMode(Qt::ElideNone);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (const std::string& row : kRows) list->Append(row);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // Selects (and makes current) row in both lists, or none for -1, and
  // gives the keyboard to one of them or to neither.
  void Select(int row, QWidget* focus) {
    list->SelectRow(row);
    if (row >= 0) {
      view->selectionModel()->setCurrentIndex(model.index(row), QItemSelectionModel::ClearAndSelect);
    } else {
      view->selectionModel()->clear();
    }
    if (focus != nullptr) {
      focus->setFocus();
    } else {
      window.setFocus();
    }
  }

  int RowsHeight() const { return static_cast<int>(kRows.size()) * view->sizeHintForRow(0); }

  QWidget window;
  QStringListModel model;
  CLineList* list = nullptr;
  QListView* view = nullptr;
};

TEST_F(LineListTest, RowsLookAsTheListViewDrawsThem) {
  static const struct {
    const char* name;
    int selected;
    bool focus;
  } kCases[] = {
      {"nothing selected", -1, false},
      {"a row selected", 1, false},
      {"a row selected, the list focused", 1, true},
      {"the wide row selected, focused", 3, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Select(c.selected, nullptr);
    // The focus frame is drawn for a keyboard focus change only.
    if (c.focus) {
      QTest::keyClick(&window, Qt::Key_Tab);
      list->setFocus(Qt::TabFocusReason);
    }
    const QImage ours = list->viewport()->grab().toImage();
    if (c.focus) view->setFocus(Qt::TabFocusReason);
    const QImage theirs = view->viewport()->grab().toImage();
    // The rows (the views' scroll bars may differ), but for the last
    // column: the list view's rows end there, the line list's reach as far
    // as its widest row. Drawn apart and then laid over each other, the
    // focus frame's soft edge may round a shade differently.
    const QRect rows(0, 0, std::min(ours.width(), theirs.width()) - 1, RowsHeight());
    const int difference = LargestDifference(ours.copy(rows), theirs.copy(rows));
    EXPECT_GE(difference, 0);
    EXPECT_LE(difference, 2);
  }
}

TEST_F(LineListTest, ARowIsAsWideAsTheDelegateAsks) {
  QStyleOptionViewItem option;
  option.initFrom(view);
  option.font = view->font();
  option.features = QStyleOptionViewItem::HasDisplay;
  option.decorationPosition = QStyleOptionViewItem::Left;
  int widest = 0;
  for (int row = 0; row < model.rowCount(); ++row)
    widest = std::max(widest, view->itemDelegate()->sizeHint(option, model.index(row)).width());
  ASSERT_GT(widest, list->viewport()->width());
  EXPECT_EQ(widest, list->horizontalScrollBar()->maximum() + list->viewport()->width());
  EXPECT_EQ(widest, list->visualRect(list->model()->index(0, 0)).width());
}

// The vertical scroll bar repaints only when its handle moves: as the
// window shows it (its backing store), it is what a fresh drawing of it is,
// as rows come and as the keys move through them.
TEST_F(LineListTest, TheScrollBarShowsWhereTheListIs) {
  if (kThreadSanitizer) {
    // Scrolling a painted window moves its pixels on Qt's own pool threads,
    // which sync inside Qt's uninstrumented code.
    GTEST_SKIP() << "Qt's image threads under ThreadSanitizer";
  }
  QScrollBar* down = list->verticalScrollBar();
  const auto shownAsDrawn = [&] {
    QTest::qWait(20);
    const QRect at(down->mapTo(&window, QPoint(0, 0)), down->size());
    const QImage shown = window.screen()->grabWindow(window.winId(), at.x(), at.y(), at.width(), at.height()).toImage();
    return LargestDifference(shown, down->grab().toImage()) == 0;
  };
  for (int i = 0; i < 300; ++i) {
    list->Append(Win("(12:34:56) [Vasya] ") + std::to_string(i));
    list->SelectRow(list->Count() - 1);
    if (i % 50 == 0) QTest::qWait(1);  // painted now and then on the way
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return down->isVisible(); }));
  EXPECT_TRUE(shownAsDrawn());
  list->setFocus();
  for (Qt::Key key : {Qt::Key_Home, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Up}) {
    SCOPED_TRACE(key);
    QTest::keyClick(list, key);
    EXPECT_TRUE(shownAsDrawn());
  }
}

// A style that remembers which rows it was asked to draw under the mouse.
class CHoverRecorder : public QProxyStyle {
 public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_PanelItemViewItem && (option->state & State_MouseOver)) hovered.push_back(option->rect.top());
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
  mutable std::vector<int> hovered;
};

TEST_F(LineListTest, TheRowUnderTheMouseIsDrawnAsHovered) {
  auto* recorder = new CHoverRecorder;
  list->setStyle(recorder);
  const QRect row = list->visualRect(list->model()->index(2, 0));
  QHoverEvent move(QEvent::HoverMove, row.center(), list->viewport()->mapToGlobal(row.center()), QPoint(-1, -1));
  QApplication::sendEvent(list->viewport(), &move);
  recorder->hovered.clear();
  list->viewport()->repaint();
  EXPECT_EQ(std::vector<int>{row.top()}, recorder->hovered);

  QHoverEvent leave(QEvent::HoverLeave, QPoint(-1, -1), QPoint(-1, -1), row.center());
  QApplication::sendEvent(list->viewport(), &leave);
  recorder->hovered.clear();
  list->viewport()->repaint();
  EXPECT_TRUE(recorder->hovered.empty());
  list->setStyle(nullptr);
  delete recorder;
}

}  // namespace
