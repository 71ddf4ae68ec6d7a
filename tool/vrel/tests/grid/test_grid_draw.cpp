/*
 * Checks the axis indicator of a grid in two stages: grid_axis_orientation turns the directions of
 * the x and y lines and the "axis" flag into a number from 0 to 7, and grid_axis_outline turns
 * that number into twelve points around a centre. Grids are given as JSON text and parsed for each
 * case. The arrow tips, points 3 and 9, stand for the whole outline. The last test covers
 * grid_axes, which reads extents and directions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json.h"
#include "vrel_grid.h"

namespace {

// Owns the parsed value and frees it. Copying is deleted because two copies would free the same
// value.
struct Json {
  var_t v;
  explicit Json(const std::string& text) : v(var_json_(text.c_str(), text.size(), false)) {}
  ~Json() { var_free(&v); }
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;
};

struct OrientationCase {
  const char* grid;
  int orientation;
};

TEST(GridEditingDraw, AxisIndicatorOrientationByDirectionsAndAxisFlag) {
  // Direction depends on where the largest and smallest lines stand, not on the end lines: [100,
  // 300, 100] has its first minimum at index 0 and its maximum at 1, so it ascends. A numeric flag
  // of 3 counts as set, 2 as not set.
  const std::vector<OrientationCase> cases = {
      {R"({"x": [100, 200, 300], "y": [0, 10]})", 6},
      {R"({"x": [300, 200, 100], "y": [0, 10]})", 2},
      {R"({"x": [100, 300], "y": [10, 0]})", 0},
      {R"({"x": [300, 100], "y": [10, 0]})", 4},
      {R"({"x": [100, 300], "y": [0, 10], "axis": true})", 3},
      {R"({"x": [100, 300], "y": [10, 0], "axis": true})", 7},
      {R"({"x": [300, 100], "y": [0, 10], "axis": true})", 5},
      {R"({"x": [300, 100], "y": [10, 0], "axis": true})", 1},
      {R"({"x": [100, 300], "y": [0, 10], "axis": null})", 6},
      {R"({"x": [100, 300], "y": [0, 10], "axis": false})", 6},
      {R"({"x": [100, 300], "y": [0, 10], "axis": 3})", 3},
      {R"({"x": [100, 300], "y": [0, 10], "axis": 2})", 6},
      // the first maximum before the first minimum
      {R"({"x": [200, 300, 100], "y": [0, 10]})", 2},
      {R"({"x": [100, 300, 100], "y": [0, 10]})", 6},
      {R"({"x": [300, 100, 300], "y": [0, 10]})", 2},
  };
  for (const auto& c : cases) {
    Json grid(c.grid);
    EXPECT_EQ(grid_axis_orientation(&grid.v), c.orientation) << c.grid;
  }
}

// The x arrow's tip (outline point 3) and the y arrow's (point 9) around a centre at (500, 400).
TEST(GridEditingDraw, AscendingAndDescendingXPointTheXArrowApart) {
  // These are orientations 6 and 2 of the first test.
  Json up(R"({"x": [100, 200, 300], "y": [0, 10]})"), down(R"({"x": [300, 200, 100], "y": [0, 10]})");
  ImVec2 a[12], b[12];
  grid_axis_outline(grid_axis_orientation(&up.v), ImVec2(500, 400), a);
  grid_axis_outline(grid_axis_orientation(&down.v), ImVec2(500, 400), b);
  EXPECT_EQ(a[3].x, 572);  // 36 units of scale 2 to the right
  EXPECT_EQ(a[3].y, 400);
  EXPECT_EQ(b[3].x, 428);  // reversed
  EXPECT_EQ(b[3].y, 400);
  EXPECT_EQ(a[9].x, 500);  // the y arrow points down the texture's rows in both
  EXPECT_EQ(a[9].y, 472);
  EXPECT_EQ(b[9].x, 500);
  EXPECT_EQ(b[9].y, 472);
}

struct OutlineCase {
  int orientation;
  ImVec2 x_tip, y_tip;  // offsets from the centre
};

TEST(GridEditingDraw, OutlineTurnsByQuarterAndMirrorsFromFour) {
  // Each step within 0 to 3 and within 4 to 7 is a quarter turn counter-clockwise on screen,
  // taking (x, y) to (y, -x): the x tip goes from (72, 0) to (0, -72). Orientation 4 is 0 with x
  // mirrored.
  const std::vector<OutlineCase> cases = {
      {0, {72, 0}, {0, -72}},  {1, {0, -72}, {-72, 0}}, {2, {-72, 0}, {0, 72}}, {3, {0, 72}, {72, 0}},
      {4, {-72, 0}, {0, -72}}, {5, {0, 72}, {-72, 0}},  {6, {72, 0}, {0, 72}},  {7, {0, -72}, {72, 0}},
  };
  for (const auto& c : cases) {
    ImVec2 p[12];
    grid_axis_outline(c.orientation, ImVec2(0, 0), p);
    EXPECT_EQ(p[3].x, c.x_tip.x) << c.orientation;
    EXPECT_EQ(p[3].y, c.x_tip.y) << c.orientation;
    EXPECT_EQ(p[9].x, c.y_tip.x) << c.orientation;
    EXPECT_EQ(p[9].y, c.y_tip.y) << c.orientation;
  }
}

TEST(GridEditingDraw, AxesOfAGrid) {
  // In x the maximum 30 stands before the minimum 1, so the axis descends although 5 to 30 rises.
  // In y the text reads 0, which comes before -4 and is the maximum.
  Json x("[5, 30, 1]"), y("[\"a\", -4]");
  const GridAxes a = grid_axes(&x.v, &y.v);
  EXPECT_EQ(a.x_min, 1);
  EXPECT_EQ(a.x_max, 30);
  EXPECT_TRUE(a.x_descending);
  EXPECT_EQ(a.y_min, -4);  // a line that is no number reads 0
  EXPECT_EQ(a.y_max, 0);
  EXPECT_TRUE(a.y_descending);
}

}  // namespace
