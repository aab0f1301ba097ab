/*
 * Computes control rectangles from the client size without keeping state; the caller passes the
 * returned lastHeight back at the next size change.
 */
#include "window/qt/layout.h"

#include <algorithm>

namespace {

Placement Place(LayoutControl control, int x, int y, int width, int height) {
  // A small client area gives negative sizes: cy = 30 makes the connected list -11 high, stored as
  // 0.
  return {control, x, y, std::max(width, 0), std::max(height, 0)};
}

}  // namespace

LayoutResult ComputeLayout(LayoutState state, bool connected, int lastHeight, int cx, int cy) {
  LayoutResult result;
  result.defaultHandling = state != LayoutState::kFirstLayout;
  result.lastHeight = cy;
  if (state == LayoutState::kBeforeSetUp) return result;

  if (!connected) {
    // The input line keeps its focus out of sight, with no area.
    result.placements = {Place(LayoutControl::kInputLine, -20, -20, -10, -10),
                         Place(LayoutControl::kLineList, 4, 4, cx - 7, cy - 8)};
    return result;
  }
  const Placement list = Place(LayoutControl::kLineList, 4, 4, cx - 7, cy - 41);
  const Placement input = Place(LayoutControl::kInputLine, 4, cy - 33, cx - 7, 30);
  if (cy > lastHeight) {
    result.placements = {input, list};
  } else {
    result.placements = {list, input};
  }
  return result;
}
