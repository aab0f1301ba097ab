// The layout arithmetic of the main window: where a size change of the
// client area puts the line list and the input line. Pure code, so the
// figures can be checked without a window.
#ifndef BESEDKA_WINDOW_QT_LAYOUT_H_
#define BESEDKA_WINDOW_QT_LAYOUT_H_

#include <vector>

enum class LayoutControl { kLineList, kInputLine };

// One control placement: position and size in client-area pixels. Width and
// height are never below zero.
struct Placement {
  LayoutControl control;
  int x;
  int y;
  int width;
  int height;
  bool operator==(const Placement&) const = default;
};

// The window's layout state: kBeforeSetUp records heights only, kFirstLayout
// is the single layout made by set-up, kRunning every later one.
enum class LayoutState { kBeforeSetUp = 0, kFirstLayout = 1, kRunning = 2 };

struct LayoutResult {
  // The platform's own size handling runs before the placements.
  bool defaultHandling = false;
  // The placements, in the order the controls are to be moved.
  std::vector<Placement> placements;
  // The height the window records as its last height.
  int lastHeight = 0;
};

// The effect of a size change to a cx x cy client area. lastHeight is the
// height recorded at the previous size change; when connected, growing
// moves the input line first and shrinking (or an equal height) the list
// first, so the two never overlap on the way.
LayoutResult ComputeLayout(LayoutState state, bool connected, int lastHeight, int cx, int cy);

#endif  // BESEDKA_WINDOW_QT_LAYOUT_H_
