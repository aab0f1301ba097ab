/*
 * Checks the pure layout calculation, with no window involved: a state, the connected flag, the
 * last height and the new client size go in, and an ordered list of placements comes out with the
 * height to remember. The order of the placements is part of the result, because the controls are
 * moved one after the other.
 */
#include "window/qt/layout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

constexpr LayoutControl kList = LayoutControl::kLineList;
constexpr LayoutControl kInput = LayoutControl::kInputLine;

}  // namespace

// Lets GoogleTest print a readable placement when a comparison fails. It stands outside the
// unnamed namespace because it is found by argument-dependent lookup, in the namespace of
// Placement.
void PrintTo(const Placement& p, std::ostream* os) {
  *os << (p.control == kList ? "list" : "input") << " at (" << p.x << ", " << p.y << ") " << p.width
      << " x " << p.height;
}

TEST(LayoutTest, PlacesTheControlsForEachStateAndSizeChange) {
  // When the window grows, the input line moves down before the list extends; otherwise the list
  // shrinks first, so the two do not overlap on the way. Negative sizes become 0: a width of 5
  // gives 5 - 7 = -2, hence 0. Positions are not clamped: a height of 8 puts the input line at 8 -
  // 33 = -25.
  static const struct {
    const char* name;
    bool connected;
    int lastHeight;
    int cx;
    int cy;
    std::vector<Placement> want;
  } kCases[] = {
      {"not connected, 600 x 400", false, 400, 600, 400,
       {{kInput, -20, -20, 0, 0}, {kList, 4, 4, 593, 392}}},
      {"connected, same height: list first", true, 400, 600, 400,
       {{kList, 4, 4, 593, 359}, {kInput, 4, 367, 593, 30}}},
      {"connected, grown: input line first", true, 300, 600, 400,
       {{kInput, 4, 367, 593, 30}, {kList, 4, 4, 593, 359}}},
      {"connected, shrunk: list first", true, 500, 600, 400,
       {{kList, 4, 4, 593, 359}, {kInput, 4, 367, 593, 30}}},
      {"connected, 30 high: the list has no height", true, 30, 600, 30,
       {{kList, 4, 4, 593, 0}, {kInput, 4, -3, 593, 30}}},
      {"connected, tiny: widths below zero count as zero", true, 100, 5, 8,
       {{kList, 4, 4, 0, 0}, {kInput, 4, -25, 0, 30}}},
      {"not connected, tiny", false, 100, 5, 6, {{kInput, -20, -20, 0, 0}, {kList, 4, 4, 0, 0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const LayoutResult got = ComputeLayout(LayoutState::kRunning, c.connected, c.lastHeight, c.cx, c.cy);
    EXPECT_EQ(c.want, got.placements);
    EXPECT_EQ(c.cy, got.lastHeight);
    EXPECT_TRUE(got.defaultHandling);
  }
}

TEST(LayoutTest, BeforeSetUpOnlyRecordsTheHeight) {
  // The connected flag is set, yet no placement may come out in this state.
  const LayoutResult got = ComputeLayout(LayoutState::kBeforeSetUp, true, 10, 600, 400);
  EXPECT_TRUE(got.placements.empty());
  EXPECT_EQ(400, got.lastHeight);
  EXPECT_TRUE(got.defaultHandling);
}

TEST(LayoutTest, TheFirstLayoutSkipsTheDefaultHandling) {
  const LayoutResult got = ComputeLayout(LayoutState::kFirstLayout, false, 0, 600, 400);
  EXPECT_FALSE(got.defaultHandling);
  ASSERT_EQ(2u, got.placements.size());
  EXPECT_EQ(kInput, got.placements[0].control);
}
