/*
 * Keeps row reads and the selection in range: a bad index gives an empty row or -1.
 */
#include "window/core/chat_view.h"

std::string CLineListView::Row(int index) const {
  if (index < 0 || index >= RowCount()) return {};
  return m_rows[static_cast<std::size_t>(index)];
}

void CLineListView::SelectRow(int index) {
  m_selected = (index >= 0 && index < RowCount()) ? index : -1;
}
