#include "window/qt/line_list.h"

#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>

#include "qt/qt_text.h"

// --- CLineListModel -------------------------------------------------------

void CLineListModel::Append(const std::string& row) {
  const int at = Count();
  beginInsertRows(QModelIndex(), at, at);
  m_rows.push_back(row);
  endInsertRows();
}

int CLineListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

// Rows are shown from their bytes only when drawn or measured, so the list
// holds each line once.
QVariant CLineListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  if (role == Qt::DisplayRole) return QtFromWin(Row(index.row()));
  return {};
}

Qt::ItemFlags CLineListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

// --- CLineList ------------------------------------------------------------

CLineList::CLineList(QWidget* parent) : QAbstractItemView(parent), m_rows(new CLineListModel(this)) {
  setModel(m_rows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setTextElideMode(Qt::ElideNone);
}

void CLineList::Append(const std::string& row) {
  m_rows->Append(row);
  const int last = Count() - 1;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QSize natural = itemDelegate()->sizeHint(option, m_rows->index(last));
  m_widest = std::max(m_widest, natural.width());
  if (natural.height() != m_rowHeight) {
    m_rowHeight = natural.height();
    viewport()->update();
  }
  updateGeometries();
  const QRect shown = visualRect(m_rows->index(last));
  if (shown.intersects(viewport()->rect())) viewport()->update(shown);
  // A new line is read from its start: after the user has scrolled
  // sideways, a short one would otherwise arrive out of view.
  horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

int CLineList::SelectedRow() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.front().row();
}

void CLineList::SelectRow(int index) {
  const QModelIndex row = index >= 0 && index < Count() ? m_rows->index(index) : QModelIndex();
  if (!row.isValid()) {
    selectionModel()->clearSelection();
    selectionModel()->clearCurrentIndex();
    return;
  }
  selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
  scrollTo(row);
}

int CLineList::RowAt(int y) const { return (y + verticalOffset()) / RowHeight(); }

int CLineList::WholeRowsShown() const { return std::max(1, viewport()->height() / RowHeight()); }

// As wide as the widest row, and never narrower than the list.
int CLineList::RowWidth() const { return std::max(m_widest, viewport()->width()); }

QRect CLineList::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != m_rows || index.row() >= Count()) return {};
  return QRect(-horizontalOffset(), index.row() * RowHeight() - verticalOffset(), RowWidth(), RowHeight());
}

void CLineList::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != m_rows) return;
  const int row = index.row();
  const int whole = WholeRowsShown();
  QScrollBar* down = verticalScrollBar();
  const int top = down->value();
  switch (hint) {
    case PositionAtTop: down->setValue(row); break;
    case PositionAtBottom: down->setValue(row - whole + 1); break;
    case PositionAtCenter: down->setValue(row - whole / 2); break;
    case EnsureVisible:
      if (row < top) {
        down->setValue(row);
      } else if (row >= top + whole) {
        down->setValue(row - whole + 1);
      }
      break;
  }
  // A row starts at the list's left edge: one scrolled away sideways is
  // brought back to it.
  horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

QModelIndex CLineList::indexAt(const QPoint& point) const {
  if (point.y() < 0 || point.x() < 0) return {};
  const int row = RowAt(point.y());
  if (row >= Count() || point.x() + horizontalOffset() >= RowWidth()) return {};
  return m_rows->index(row);
}

QModelIndex CLineList::moveCursor(CursorAction action, Qt::KeyboardModifiers /*modifiers*/) {
  const int count = Count();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return m_rows->index(0);
  int row = current.row();
  switch (action) {
    case MoveUp:
    case MovePrevious: --row; break;
    case MoveDown:
    case MoveNext: ++row; break;
    case MovePageUp: row -= WholeRowsShown(); break;
    case MovePageDown: row += WholeRowsShown(); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = count - 1; break;
    case MoveLeft:
    case MoveRight: break;  // one column: nothing beside a row
  }
  return m_rows->index(std::clamp(row, 0, count - 1));
}

int CLineList::horizontalOffset() const { return horizontalScrollBar()->value(); }

int CLineList::verticalOffset() const { return verticalScrollBar()->value() * RowHeight(); }

bool CLineList::isIndexHidden(const QModelIndex& /*index*/) const { return false; }

void CLineList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const QRect area = rect.normalized();
  const int first = std::max(0, RowAt(std::max(0, area.top())));
  const int last = std::min(Count() - 1, RowAt(std::max(0, area.bottom())));
  QItemSelection selection;
  if (area.bottom() >= 0 && first <= last && area.left() + horizontalOffset() < RowWidth())
    selection.select(m_rows->index(first), m_rows->index(last));
  selectionModel()->select(selection, command);
}

QRegion CLineList::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const QRect shown = viewport()->rect();
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid() || range.model() != m_rows) continue;
    const QRect rows(-horizontalOffset(), range.top() * RowHeight() - verticalOffset(), RowWidth(),
                     range.height() * RowHeight());
    region += rows & shown;
  }
  return region;
}

void CLineList::updateGeometries() {
  const int whole = WholeRowsShown();
  QScrollBar* down = verticalScrollBar();
  down->setSingleStep(1);
  down->setPageStep(whole);
  down->setRange(0, std::max(0, Count() - whole));
  QScrollBar* sideways = horizontalScrollBar();
  sideways->setSingleStep(RowHeight());
  sideways->setPageStep(viewport()->width());
  sideways->setRange(0, std::max(0, m_widest - viewport()->width()));
  QAbstractItemView::updateGeometries();
}

// The pixels already drawn move along; only the rows scrolled into view
// are drawn anew. The vertical scroll bar counts rows.
void CLineList::scrollContentsBy(int dx, int dy) { viewport()->scroll(dx, dy * RowHeight()); }

void CLineList::initViewItemOption(QStyleOptionViewItem* option) const {
  QAbstractItemView::initViewItemOption(option);
  const int icon = style()->pixelMetric(QStyle::PM_ListViewIconSize, nullptr, this);
  option->decorationSize = QSize(icon, icon);
  option->decorationPosition = QStyleOptionViewItem::Left;
}

// Only the rows the damaged area crosses are drawn.
void CLineList::paintEvent(QPaintEvent* event) {
  const int count = Count();
  if (count == 0) return;
  const QRect area = event->rect();
  const int first = std::max(0, RowAt(std::max(0, area.top())));
  const int last = std::min(count - 1, RowAt(std::max(0, area.bottom())));
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QStyle::State state = option.state;
  const QModelIndex current = currentIndex();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const bool enabled = (state & QStyle::State_Enabled) != 0;
  QPainter painter(viewport());
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = m_rows->index(row);
    option.rect = visualRect(index);
    option.state = state;
    if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    if (enabled) option.palette.setCurrentColorGroup(QPalette::Normal);
    if (focus && index == current) option.state |= QStyle::State_HasFocus;
    // The row's background, then the row itself, as the item views draw it.
    QStyle::State drawn = option.state;
    option.state &= ~QStyle::State_Selected;
    style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
    option.state = drawn;
    itemDelegate()->paint(&painter, option, index);
  }
}
