// CLineList: the main window's line list, one row per line of the channel,
// every row kept until the window closes (the chat log is written from it).
// Rows are the lines' own Windows-1251 bytes in a small model
// (CLineListModel); the view places row i at i times one row height, so
// appending, selecting and scrolling cost the same at any number of rows.
// Every row is as wide as the widest row so far, measured once when the row
// comes: a line wider than the list is shown whole, never cut with an
// ellipsis, and the horizontal scroll bar reaches its end from the first such
// line on. Vertically the list scrolls a row at a time; the keyboard, the
// mouse, the selection and the double-click are QAbstractItemView's own.
// A row is drawn as the style draws an item view's text item (its panel,
// one line of text, the focus frame), without the item delegate's repeated
// text layouts, and measured with the font's advance; the vertical scroll
// bar is repainted only when its look changes, not for every line.
#ifndef BESEDKA_WINDOW_QT_LINE_LIST_H_
#define BESEDKA_WINDOW_QT_LINE_LIST_H_

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QPixmap>
#include <deque>
#include <string>

class QStyleOptionFocusRect;

class CLineListModel : public QAbstractListModel {
 public:
  explicit CLineListModel(QObject* parent) : QAbstractListModel(parent) {}

  void Append(const std::string& row);
  const std::string& Row(int index) const { return m_rows[static_cast<std::size_t>(index)]; }
  int Count() const { return static_cast<int>(m_rows.size()); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // A deque: a million rows grow it without ever moving them all at once.
  std::deque<std::string> m_rows;
};

class CLineList : public QAbstractItemView {
 public:
  explicit CLineList(QWidget* parent);

  // Appends a row; the view is left at its left edge, so a new line is read
  // from its start.
  void Append(const std::string& row);
  int Count() const { return m_rows->Count(); }
  // The row's bytes as appended; index must be below Count().
  const std::string& Row(int index) const { return m_rows->Row(index); }
  // -1 when no row is selected.
  int SelectedRow() const;
  // Selects row index, makes it current and scrolls it into view; any other
  // index clears the selection and the current row.
  void SelectRow(int index);

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  void initViewItemOption(QStyleOptionViewItem* option) const override;
  bool viewportEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int RowHeight() const { return m_rowHeight > 0 ? m_rowHeight : fontMetrics().height(); }
  // The row at viewport height y (may be past the last row).
  int RowAt(int y) const;
  // Rows that fit whole in the viewport, at least one.
  int WholeRowsShown() const;
  int RowWidth() const;
  // Takes the row height from the item delegate (once there is a row).
  void MeasureRowHeight();
  // The width a row's text needs, margins included: what the style's item
  // delegate would ask for, from the font's advance alone.
  int NaturalWidth(const QString& text) const;
  // Draws one row into option.rect (option's state set for the row).
  void PaintRow(QPainter& painter, QStyleOptionViewItem& option, const QModelIndex& index) const;
  void DrawFocusFrame(QPainter& painter, const QStyleOptionFocusRect& focus) const;

  CLineListModel* m_rows;
  int m_widest = 0;
  int m_rowHeight = 0;  // 0 until the first row
  int m_hoverRow = -1;  // the row under the mouse, -1 for none
  // The focus frame last drawn, and what it was drawn for.
  struct FocusFrameKey {
    QSize size;
    unsigned state = 0;
    qint64 palette = 0;
    QRgb background = 0;
    qreal ratio = 0;
    bool operator==(const FocusFrameKey&) const = default;
  };
  mutable QPixmap m_focusFrame;
  mutable FocusFrameKey m_focusFrameKey;
};

#endif  // BESEDKA_WINDOW_QT_LINE_LIST_H_
