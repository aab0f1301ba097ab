#include "window/qt/line_list.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHoverEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <cmath>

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

// --- The vertical scroll bar -----------------------------------------------

namespace {

// A scroll bar that repaints only when what it shows changes: its handle's
// place and size, and whether there is anything to scroll. A list of
// thousands of rows moves its handle by a pixel only every few lines, and a
// style may draw a scroll bar whole at some cost, so most lines leave it as
// it is. The look is compared once the changes of the moment are over (from
// an event posted at the first): a new row first stretches the range, then
// the list scrolls to it, and the handle's place in between is never seen.
class CRowScrollBar : public QScrollBar {
 public:
  CRowScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

 protected:
  void sliderChange(SliderChange change) override {
    if (change == SliderOrientationChange) {
      QScrollBar::sliderChange(change);
      return;
    }
    if (m_checkPosted) return;
    m_checkPosted = true;
    QMetaObject::invokeMethod(this, [this] { CheckLook(); }, Qt::QueuedConnection);
  }

  void paintEvent(QPaintEvent* event) override {
    // Only a paint of the whole bar shows the handle wherever it is.
    if (event->rect().contains(rect())) m_shown = Current();
    QScrollBar::paintEvent(event);
  }

 private:
  struct Look {
    QRect handle;
    bool scrolls = false;
    bool operator==(const Look&) const = default;
  };

  Look Current() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            minimum() < maximum()};
  }

  void CheckLook() {
    m_checkPosted = false;
    const Look now = Current();
    if (now == m_shown) return;
    m_shown = now;
    update();
  }

  Look m_shown;  // what the last paint showed (or the one asked for since)
  bool m_checkPosted = false;
};

}  // namespace

// --- CLineList ------------------------------------------------------------

CLineList::CLineList(QWidget* parent) : QAbstractItemView(parent), m_rows(new CLineListModel(this)) {
  setModel(m_rows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setTextElideMode(Qt::ElideNone);
  // The item views follow their scroll bar's moves (the row under the mouse
  // after a scroll); the replacement is wired to them as the first one was.
  auto* down = new CRowScrollBar(Qt::Vertical, this);
  setVerticalScrollBar(down);
  connect(down, &QScrollBar::actionTriggered, this, &CLineList::verticalScrollbarAction);
  connect(down, &QScrollBar::valueChanged, this, &CLineList::verticalScrollbarValueChanged);
  // Hover events, so the row under the mouse is drawn as such.
  viewport()->setAttribute(Qt::WA_Hover);
}

void CLineList::Append(const std::string& row) {
  m_rows->Append(row);
  const int last = Count() - 1;
  if (m_rowHeight == 0) MeasureRowHeight();
  m_widest = std::max(m_widest, NaturalWidth(QtFromWin(row)));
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

// What QStyledItemDelegate's size hint gives a row of plain text: the text's
// advance rounded up, and the style's text margin on either side.
int CLineList::NaturalWidth(const QString& text) const {
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  return static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text))) + 2 * margin;
}

bool CLineList::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove: {
      const QModelIndex under = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
      m_hoverRow = under.isValid() ? under.row() : -1;
      break;
    }
    case QEvent::HoverLeave:
    case QEvent::Leave: m_hoverRow = -1; break;
    default: break;
  }
  // The base class repaints the rows the mouse left and entered.
  return QAbstractItemView::viewportEvent(event);
}

// Rows are single lines of one font, so all are as high as the item
// delegate makes the first one.
void CLineList::MeasureRowHeight() {
  if (Count() == 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  m_rowHeight = itemDelegate()->sizeHint(option, m_rows->index(0)).height();
  updateGeometries();
  viewport()->update();
}

void CLineList::changeEvent(QEvent* event) {
  QAbstractItemView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) MeasureRowHeight();
}

// As the style draws an item view's item of text alone (its control
// element for view items, which lays the text out several times over):
// the panel, the text at the style's margin, centred vertically, then the
// focus frame.
void CLineList::PaintRow(QPainter& painter, QStyleOptionViewItem& option, const QModelIndex& index) const {
  option.text = QtFromWin(Row(index.row()));
  option.features |= QStyleOptionViewItem::HasDisplay;
  QStyle* look = style();
  look->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, &painter, this);
  QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
  if (group == QPalette::Normal && !(option.state & QStyle::State_Active)) group = QPalette::Inactive;
  painter.setPen(option.palette.color(
      group, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
  painter.setFont(option.font);
  const int margin = look->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  painter.drawText(option.rect.adjusted(margin, 0, -margin, 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, option.text);
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.rect = look->subElementRect(QStyle::SE_ItemViewItemFocusRect, &option, this);
    focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
    const QPalette::ColorGroup frame = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    focus.backgroundColor =
        option.palette.color(frame, (option.state & QStyle::State_Selected) ? QPalette::Highlight : QPalette::Window);
    DrawFocusFrame(painter, focus);
  }
}

// The style's focus frame may be a soft, rounded outline across the whole
// row, costly to draw for every line; it is drawn once into a transparent
// pixmap and then copied while its size, state and colours stay.
void CLineList::DrawFocusFrame(QPainter& painter, const QStyleOptionFocusRect& focus) const {
  const qreal ratio = viewport()->devicePixelRatioF();
  const FocusFrameKey key{focus.rect.size(), static_cast<unsigned>(focus.state), focus.palette.cacheKey(),
                          focus.backgroundColor.rgba(), ratio};
  if (m_focusFrame.isNull() || !(key == m_focusFrameKey)) {
    QPixmap frame(focus.rect.size() * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);
    QPainter into(&frame);
    QStyleOptionFocusRect at = focus;
    at.rect.moveTopLeft(QPoint(0, 0));
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &at, &into, this);
    into.end();
    m_focusFrame = frame;
    m_focusFrameKey = key;
  }
  painter.drawPixmap(focus.rect.topLeft(), m_focusFrame);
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
    if (row == m_hoverRow) option.state |= QStyle::State_MouseOver;
    // The row's background, then the row itself, as the item views draw it.
    QStyle::State drawn = option.state;
    option.state &= ~QStyle::State_Selected;
    style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
    option.state = drawn;
    PaintRow(painter, option, index);
  }
}
