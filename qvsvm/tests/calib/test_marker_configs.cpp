// The marker-shape reader (rectangles, polygons, point grids with exclusions, their edges and
// per-point values) and the smart method's marker configurations: the choice of a
// configuration, its pattern and alignment values, and the chequerboard and two markers of
// each camera, held against the layout's formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <duktape.h>

#include "calib/qvsvm_cal_markers.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_script.h"
#include "qvx/image/qvx_corner.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"

namespace {

using P3 = std::array<float, 3>;
using Edge = std::pair<int, int>;

// SetUp gives the core this vehicle length, and checker_at and markers_at add it to the front
// margin. Both sides therefore measure the front targets from the same line: a front margin of 450
// puts it at 4700 + 450 = 5150.
constexpr float kLength = 4700;

// The count comes from the list itself, so an empty list gives an empty vector. A test that
// appends a second shape passes the old length as the start and sees just the new points.
std::vector<P3> positions(const MarkerPoint* points, int32_t from = 0) {
  std::vector<P3> out;
  for (int32_t i = from; i < qv::rcm_length(points); ++i)
    out.push_back({points[i].phy.x, points[i].phy.y, points[i].phy.z});
  return out;
}

std::vector<Edge> edges_of(const int16_t* edges) {
  std::vector<Edge> out;
  // The record keeps its edges as one flat list of index pairs, so four edges are eight values.
  // Testing i + 1 keeps the loop from reading past the end should the length be odd.
  for (int32_t i = 0; i + 1 < qv::rcm_length(edges); i += 2) out.emplace_back(edges[i], edges[i + 1]);
  return out;
}

std::string planes_of(const MarkerPoint* points) {
  std::string s;
  // A plane of zero becomes the character '0', so the text has one readable character per point
  // and its length also checks the count.
  for (int32_t i = 0; i < qv::rcm_length(points); ++i) s += points[i].plane ? (char)points[i].plane : '0';
  return s;
}

// A configuration tree, released with the holder.
struct Tree {
  // The holder owns the tree and passes it to the loaders as a plain value. It must outlive those
  // calls, which is why the tests keep a named Tree rather than a temporary.
  qv::qv_var_t v;
  explicit Tree(const std::string& json) : v(qv::var_parse_json(json.c_str(), -1)) {}
  ~Tree() { qv::var_release(&v); }
  // A copy would hold the same tree and the two destructors would release it twice.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
};

// One core for the suite; each test gives it its own configuration and a fresh selection.
class MarkerConfigs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core_ = new TQVSVM; }
  static void TearDownTestSuite() {
    delete core_;
    core_ = nullptr;
  }
  void SetUp() override {
    // The loaders are given no core, so they can only find the configuration through the global
    // one. If that were another core, every setting made through core_ below would go unseen.
    ASSERT_EQ(g_core.load(), core_);
    core_->marker_config_names.clear();
    // With -1 a configuration is looked for by its name. An index left by an earlier test would
    // win over the name and make results depend on the order of the tests.
    core_->marker_config_selected = -1;
    // The tests on the sample's layout set other lengths on the shared core, so the length has to
    // be put back before each test.
    core_->vehicle->length = kLength;
  }
  // The next UseConfig releases the root again before it assigns a new one, so this relies on
  // var_release leaving a value that can be released once more.
  void TearDown() override { qv::var_release(&core_->root); }

  // Replaces the core's whole tree, releasing the old one first. The assertion stops a mistyped
  // case, whose text did not parse to an object, from passing as a configuration without the
  // wanted section. It returns from this helper only; the calling test still goes on.
  static void UseConfig(const std::string& json) {
    qv::var_release(&core_->root);
    core_->root = qv::var_parse_json(json.c_str(), -1);
    ASSERT_EQ(qv::var_get_type(core_->root), qv::QV_TYPE_OBJ) << json;
  }
  // "cal_panel" -> "Smart" -> smart (an object's text).
  static void UseSmart(const std::string& smart) { UseConfig("{cal_panel: {Smart: " + smart + "}}"); }

  // Created and deleted once for the suite. Whatever a test changes in it stays for the next one
  // unless SetUp or TearDown puts it back.
  static TQVSVM* core_;
};
TQVSVM* MarkerConfigs::core_ = nullptr;

// --- marker shapes ---

TEST_F(MarkerConfigs, ShapeFormsGiveTheirCornersAndClosedOutlines) {
  const std::vector<Edge> square = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  // Lists of coordinates count whole points only: five numbers in "pt2s" are two points with one
  // number dropped, and seven in "pt3s" are also two. An empty list counts as an absent form, so
  // the next form is tried, while "pt2s: [7]" is present and ends the search with no points.
  struct Case {
    const char* shape;
    std::vector<P3> points;
    std::vector<Edge> edges;
  } cases[] = {
      {"{origin: [10, 20], size: [30, 5]}", {{10, 20, 0}, {40, 20, 0}, {40, 15, 0}, {10, 15, 0}}, square},
      {"{xywh: [10, 20, 30, 5]}", {{10, 20, 0}, {40, 20, 0}, {40, 15, 0}, {10, 15, 0}}, square},
      {"{rect: [0, 0, 5, 7]}", {{0, 0, 0}, {5, 0, 0}, {5, 7, 0}, {0, 7, 0}}, square},
      // the first form present wins; an origin without size is no form
      {"{rect: [0, 0, 5, 7], xywh: [1, 1, 1, 1]}", {{1, 1, 0}, {2, 1, 0}, {2, 0, 0}, {1, 0, 0}}, square},
      {"{origin: [1, 2], rect: [0, 0, 5, 7]}", {{0, 0, 0}, {5, 0, 0}, {5, 7, 0}, {0, 7, 0}}, square},
      {"{xywh: [], rect: [0, 0, 5, 7]}", {{0, 0, 0}, {5, 0, 0}, {5, 7, 0}, {0, 7, 0}}, square},
      // short arrays and plain numbers: the missing values are 0
      {"{rect: [1, 2, 3]}", {{1, 2, 0}, {3, 2, 0}, {3, 0, 0}, {1, 0, 0}}, square},
      {"{rect: 5}", {{5, 0, 0}, {0, 0, 0}, {0, 0, 0}, {5, 0, 0}}, square},
      {"{origin: 3, size: [10, 10]}", {{3, 0, 0}, {13, 0, 0}, {13, -10, 0}, {3, -10, 0}}, square},
      {"{origin: [1, 2], size: 4}", {{1, 2, 0}, {5, 2, 0}, {5, 2, 0}, {1, 2, 0}}, square},
      {"{pt2s: [1, 2, 3, 4, 5]}", {{1, 2, 0}, {3, 4, 0}}, {{0, 1}, {1, 0}}},
      {"{pt2s: [1, 2, 3, 4, 5, 6]}", {{1, 2, 0}, {3, 4, 0}, {5, 6, 0}}, {{0, 1}, {1, 2}, {2, 0}}},
      {"{pt3s: [1, 2, 3, 4, 5, 6, 7]}", {{1, 2, 3}, {4, 5, 6}}, {{0, 1}, {1, 0}}},
      {"{pt2s: [], pt3s: [1, 2, 3]}", {{1, 2, 3}}, {{0, 0}}},
      {"{pt2s: [7]}", {}, {}},  // the form is there, with no whole point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const Tree shape(c.shape);
    // A fresh record for every case makes the expected edge indices start at 0, since the reader
    // appends to what a record already holds.
    MasterCalCamera record;
    EXPECT_EQ(cal_load_marker_shapes(&record, shape.v), (int32_t)c.points.size());
    EXPECT_EQ(positions(record.points), c.points);
    EXPECT_EQ(edges_of(record.edges), c.edges);
    // These forms leave the plane at zero, which planes_of shows as '0'. The grids in the next
    // test do set it.
    EXPECT_EQ(planes_of(record.points), std::string(c.points.size(), '0'));
  }
}

// Points are listed with x running fastest, then y, then z, and the indices count kept points
// only. Each point is joined to its predecessor along x, then y, then z, if that neighbour was
// kept. With x = 100 excluded from 0, 100, 200, the points at 0 and 200 are not joined across the
// gap, and only the edges along y remain.
TEST_F(MarkerConfigs, ShapeGridsSortTheirValuesAndDrawEdgesOnlyBetweenKeptNeighbours) {
  // The plane letter in these cases is the first of x, y, z that has a single value, and 'z' if
  // none has. The excluded lists must all match at once: ex_x [100] with ex_y [100] drops just the
  // point (100, 100). In the last case 0.5 is dropped, as 0.50000006 lies about 6e-08 away, while
  // 1.0000001 as a float is exactly 1.1920929e-07 from 1, so 1 stays.
  struct Case {
    const char* shape;
    std::vector<P3> points;
    std::string planes;
    std::vector<Edge> edges;
  } cases[] = {
      {"{x: [0, 100, 200], y: [0, 100], ex_x: [100]}",
       {{0, 0, 0}, {200, 0, 0}, {0, 100, 0}, {200, 100, 0}},
       "zzzz",
       {{0, 2}, {1, 3}}},
      {"{x: [0, 100], y: [0, 100], ex_x: [100], ex_y: [100]}",
       {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}},
       "zzz",
       {{0, 1}, {0, 2}}},
      {"{x: [200, 0]}", {{0, 0, 0}, {200, 0, 0}}, "yy", {{0, 1}}},
      {"{x: 5, y: [10, 0]}", {{5, 0, 0}, {5, 10, 0}}, "xx", {{0, 1}}},
      {"{}", {{0, 0, 0}}, "x", {}},
      {"{x: 'abc', y: []}", {{0, 0, 0}}, "x", {}},
      {"{x: [0, 1], y: [0, 1], z: [0, 1]}",
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}},
       "zzzzzzzz",
       {{0, 1}, {0, 2}, {2, 3}, {1, 3}, {0, 4}, {4, 5}, {1, 5}, {4, 6}, {2, 6}, {6, 7}, {5, 7}, {3, 7}}},
      // "ex_z" narrows the exclusion to its own values; without "ex_x" nothing is excluded
      {"{x: [0, 1], z: [0, 1], ex_x: [1], ex_z: [1]}",
       {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
       "yyy",
       {{0, 1}, {0, 2}}},
      {"{x: [0, 1], ex_y: [0]}", {{0, 0, 0}, {1, 0, 0}}, "yy", {{0, 1}}},
      {"{x: [0, 1], ex_x: []}", {{0, 0, 0}, {1, 0, 0}}, "yy", {{0, 1}}},
      // a match is a difference strictly inside 1.1920929e-07
      {"{x: [0.5, 1], ex_x: [0.50000006, 1.0000001]}", {{1, 0, 0}}, "y", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const Tree shape(c.shape);
    MasterCalCamera record;
    EXPECT_EQ(cal_load_marker_shapes(&record, shape.v), (int32_t)c.points.size());
    EXPECT_EQ(positions(record.points), c.points);
    EXPECT_EQ(planes_of(record.points), c.planes);
    EXPECT_EQ(edges_of(record.edges), c.edges);
  }
}

// A list with at least one value per point is taken point by point and its surplus ignored, so
// five block sizes for four corners use the first four. A shorter list gives its first value to
// all: w [7, 8] makes four weights of 7. A numeric shape is a character code cut to a whole
// number, 66.9 becoming 66 or 'B', whereas the text '5' is the character itself.
TEST_F(MarkerConfigs, ShapeWeightsBlockSizesAndCodesArePerPointOrTheFirstForAll) {
  struct Case {
    const char* extra;  // keys beside "rect"
    std::vector<float> weights, blocks;
    std::string codes;
  } cases[] = {
      {"", {1, 1, 1, 1}, {100, 100, 100, 100}, "\1\1\1\1"},
      {"w: [1, 2, 3, 4], block_size: [5, 6, 7, 8, 9], shape: 'abcd'", {1, 2, 3, 4}, {5, 6, 7, 8}, "abcd"},
      {"w: [7, 8], block_size: [50], shape: 'ab'", {7, 7, 7, 7}, {50, 50, 50, 50}, "aaaa"},
      {"w: 3, block_size: '20', shape: 7", {3, 3, 3, 3}, {20, 20, 20, 20}, "\7\7\7\7"},
      {"w: [], block_size: {a: 1}, shape: ''", {1, 1, 1, 1}, {100, 100, 100, 100}, "\1\1\1\1"},
      {"w: true, shape: true", {1, 1, 1, 1}, {100, 100, 100, 100}, "\1\1\1\1"},
      {"shape: 66.9", {1, 1, 1, 1}, {100, 100, 100, 100}, "BBBB"},
      {"shape: '5'", {1, 1, 1, 1}, {100, 100, 100, 100}, "5555"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    // The separator is added only when there are further keys, because the first case consists of
    // the rectangle alone.
    const Tree shape(std::string("{rect: [0, 0, 1, 1]") + (*c.extra ? ", " : "") + c.extra + "}");
    MasterCalCamera record;
    ASSERT_EQ(cal_load_marker_shapes(&record, shape.v), 4);
    std::vector<float> weights, blocks;
    std::string codes;
    for (int i = 0; i < 4; ++i) {
      weights.push_back(record.points[i].weight), blocks.push_back(record.points[i].block_size);
      codes += (char)record.points[i].shape;
      // The reader fills in the floor side of a point. Its image position starts at zero.
      EXPECT_EQ(record.points[i].img.x, 0);
      EXPECT_EQ(record.points[i].img.y, 0);
      EXPECT_EQ(record.points[i].reserved, 0);
    }
    EXPECT_EQ(weights, c.weights);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(codes, c.codes);
  }
}

// The second shape's own edge 0-1 must be stored as 3-4, because three points lie before it. The
// return value counts only what the call added, 3 and then 2, not the length of the list.
TEST_F(MarkerConfigs, ShapesAppendBehindTheRecordsPointsWithAbsoluteEdgeIndices) {
  MasterCalCamera record;
  const Tree first("{pt2s: [0, 0, 1, 0, 1, 1]}"), second("{x: [0, 10], y: 5}");
  ASSERT_EQ(cal_load_marker_shapes(&record, first.v), 3);
  // A mark set between the two calls, to show that reading a shape leaves the layout fields of the
  // record alone.
  record.marker_block_size = 77;
  ASSERT_EQ(cal_load_marker_shapes(&record, second.v), 2);
  EXPECT_EQ(positions(record.points, 3), (std::vector<P3>{{0, 5, 0}, {10, 5, 0}}));
  EXPECT_EQ(edges_of(record.edges), (std::vector<Edge>{{0, 1}, {1, 2}, {2, 0}, {3, 4}}));
  EXPECT_EQ(record.marker_block_size, 77) << "nothing else changes";
  // Values that are no object add nothing and return 0. The lengths checked after the loop, five
  // points and four edges of two indices, show that the lists were not touched either.
  for (const char* not_a_shape : {"5", "[1, 2]", "'rect'"}) {
    const Tree v(not_a_shape);
    EXPECT_EQ(cal_load_marker_shapes(&record, v.v), 0) << not_a_shape;
  }
  EXPECT_EQ(cal_load_marker_shapes(&record, qv::QV_UNDEFINED), 0);
  EXPECT_EQ(qv::rcm_length(record.points), 5);
  EXPECT_EQ(qv::rcm_length(record.edges), 8);
}

// Writes n multiples of step as a JSON list: number_list(3, 2) gives "[0, 2, 4]".
std::string number_list(int n, int step) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i * step);
  return s + "]";
}

// Edges hold int16 indices: a record takes points up to index 32767 and a shape that would
// pass it appends nothing.
TEST_F(MarkerConfigs, ShapesStopAtThePointsInt16EdgesCanIndex) {
  MasterCalCamera record;
  // 200 times 200 is 40000 points, beyond the 32768 that can be indexed. The whole shape is
  // refused instead of being cut off at the limit, so the edges stay empty as well.
  const Tree huge("{x: " + number_list(200, 1) + ", y: " + number_list(200, 1) + "}");
  EXPECT_EQ(cal_load_marker_shapes(&record, huge.v), 0);
  EXPECT_EQ(qv::rcm_length(record.points), 0);
  EXPECT_EQ(qv::rcm_length(record.edges), 0);

  // 8 times 4095 is 32760 points, which leaves room for exactly two rectangles of four. They bring
  // the list to 32768 points with 32767 as the last index.
  const Tree grid("{x: " + number_list(8, 1) + ", y: " + number_list(4095, 1) + "}");
  ASSERT_EQ(cal_load_marker_shapes(&record, grid.v), 32760);
  const Tree rect("{rect: [0, 0, 1, 1]}"), point("{pt2s: [0, 0]}");
  EXPECT_EQ(cal_load_marker_shapes(&record, rect.v), 4);
  EXPECT_EQ(cal_load_marker_shapes(&record, rect.v), 4);
  const int32_t edges = qv::rcm_length(record.edges);
  // The last rectangle starts at 32764, so its closing edge 3-0 is stored as 32767-32764. A signed
  // 16-bit index that had overflowed would show up as a negative value here.
  EXPECT_EQ(record.edges[edges - 2], 32767);
  EXPECT_EQ(record.edges[edges - 1], 32764);
  // The list is now full, so even a single point has to be refused, and neither list may grow.
  EXPECT_EQ(cal_load_marker_shapes(&record, point.v), 0);
  EXPECT_EQ(qv::rcm_length(record.points), 32768);
  EXPECT_EQ(qv::rcm_length(record.edges), edges);
}

// --- marker configurations ---

// The layout of one configuration as its keys give it.
struct Layout {
  // json() writes every one of these fields into the text, so a test that uses a Layout does not
  // lean on the loader's own defaults.
  double bs = 1000, cb = 200;
  int nx = 6, ny = 4;
  double F = 500, R = 500, lm = 1500, rm = 1500, ly = 0, ry = 0, lc = 3000, rc = 3000;
  bool triangle = false;
  // The triangle is equilateral, so its height follows from the side: for 800 it is the root of
  // 800² - 400², about 692.8. A rectangle is a square and as high as it is wide.
  double h() const { return triangle ? std::sqrt(bs * bs - (bs / 2) * (bs / 2)) : bs; }
  std::string json() const {
    // snprintf cuts off what does not fit, which would lose the closing braces, so a longer layout
    // needs a larger buffer. %g keeps six significant digits; a value with more would reach the
    // loader rounded while the expectations use it in full.
    char b[640];
    snprintf(
        b, sizeof b,
        "{pattern: {marker_shape: '%s', marker_blocksize: %g, checker_dims: [%d, %d], checker_blocksize: %g},"
        " align: {front_margin: %g, rear_margin: %g, left_marker: %g, right_marker: %g,"
        " left_marker_y_offset: %g, right_marker_y_offset: %g, left_marker_to_checker: %g,"
        " right_marker_to_checker: %g}}",
        triangle ? "triangle" : "rect", bs, nx, ny, cb, F, R, lm, rm, ly, ry, lc, rc);
    return b;
  }
};

// An upright rectangle on the floor with x0 < x1 and y0 < y1. x grows to the car's right and y
// forwards, with 0 at the rear end of the car and its length at the front. vertex relies on this
// order to tell the near side from the far one.
struct Box {
  double x0, x1, y0, y1;
};

// The index is the camera number that checker_at, markers_at and vertex switch on. Numbers below 2
// look along the car and the other two look sideways, which expected_layout uses to choose edges
// and triangles.
const char* const kCameraNames[4] = {"front", "rear", "left", "right"};

// The table of positions: chequerboard crossing (c, r) and the first and second marker.
std::array<double, 2> checker_at(int camera, const Layout& l, int c, int r) {
  // The shift that centres the columns uses whole-number division: five columns give -2 and run
  // from -2 to 2, six give -2.5 and run from -2.5 to 2.5.
  const double s = l.nx % 2 ? -(l.nx / 2) : -(l.nx / 2 - 0.5), front = kLength + l.F;
  switch (camera) {
    // The first crossing lies one block beyond the margin, because only inner crossings are
    // points. With a margin of 450 and blocks of 250, row 0 is at 4700 + 450 + 250 = 5400.
    case 0:
      return {(c + s) * l.cb, front + (r + 1) * l.cb};
    // The rear camera looks backwards, so its right is the car's left: x changes sign for the
    // columns to run left to right in its picture.
    case 1:
      return {-(c + s) * l.cb, -(l.R + (r + 1) * l.cb)};
    // For the side cameras rows lead away from the car and columns run along it. On the left, five
    // columns of 250 with a distance of 2100 start at 5150 - 2100 - 1250 = 1800 and run forwards
    // to 2800.
    case 2:
      return {-(l.lm + (r + 1) * l.cb), front - l.lc - (l.nx - c) * l.cb};
    // Seen from the right camera, columns run towards the rear: with a distance of 2300 the first
    // is at 5150 - 2300 - 250 = 2600 and the fifth at 1600.
    default:
      return {l.rm + (r + 1) * l.cb, front - l.rc - (c + 1) * l.cb};
  }
}

std::array<Box, 2> markers_at(int camera, const Layout& l) {
  const double front = kLength + l.F, bs = l.bs, h = l.h();
  // The left and right settings are those of the picture, not of the car: behind the car the left
  // values place the marker on the car's right. A positive y offset moves a marker away from the
  // car at either end, so a front margin of 450 with an offset of -150 starts at 5000.
  const Box front_left = {-(l.lm + bs), -l.lm, front + l.ly, front + l.ly + h},
            front_right = {l.rm, l.rm + bs, front + l.ry, front + l.ry + h},
            rear_right = {l.lm, l.lm + bs, -(l.R + l.ly + h), -(l.R + l.ly)},
            rear_left = {-(l.rm + bs), -l.rm, -(l.R + l.ry + h), -(l.R + l.ry)};
  switch (camera) {
    case 0:
      return {front_left, front_right};
    case 1:
      return {rear_right, rear_left};
    // The left camera's rear marker is written out because it is not the rear camera's box: its x
    // comes from left_marker and its y from the right offset. With 1300 and 1400 it covers x from
    // -2100 to -1300, while rear_left covers -2200 to -1400. The right camera's rear marker mixes
    // the settings in the mirrored way.
    case 2:
      return {Box{-(l.lm + bs), -l.lm, -(l.R + l.ry + h), -(l.R + l.ry)}, front_left};
    default:
      return {front_right, Box{l.rm, l.rm + bs, -(l.R + l.ly + h), -(l.R + l.ly)}};
  }
}

// A marker's vertex named in the camera's frame (u to the camera's right, v away from the
// car): u and v each 0 (left, near), 0.5 (middle) or 1 (right, far).
std::array<double, 2> vertex(int camera, const Box& b, double u, double v) {
  // A straight blend from a to c. Passing the ends in reverse order turns an axis round, which is
  // how the cases below express a camera whose right or far side lies towards smaller coordinates.
  const auto mix = [](double a, double c, double t) { return a + (c - a) * t; };
  switch (camera) {
    case 0:  // u = x, v = y
      return {mix(b.x0, b.x1, u), mix(b.y0, b.y1, v)};
    // Behind the car the near side is the larger y, so v starts from y1, and u starts from x1
    // because the camera's left is the car's right.
    case 1:  // u = -x, v = -y
      return {mix(b.x1, b.x0, u), mix(b.y1, b.y0, v)};
    case 2:  // u = y, v = -x
      return {mix(b.x1, b.x0, v), mix(b.y0, b.y1, u)};
    default:  // u = -y, v = x
      return {mix(b.x0, b.x1, v), mix(b.y1, b.y0, u)};
  }
}

struct Expected {
  std::vector<std::array<double, 2>> points;
  std::vector<Edge> edges;
};

// Builds the points in the order the loader must store them, the chequerboard row by row and then
// the two markers, so both points and edges can be compared index by index.
Expected expected_layout(int camera, const Layout& l) {
  Expected e;
  const bool across = camera < 2;
  for (int r = 0; r < l.ny; ++r)
    for (int c = 0; c < l.nx; ++c) {
      // The index this crossing is about to get, taken before it is added. The crossing to its
      // left is then self - 1 and the one in the row before it self - nx. A board of 5 by 3 gets
      // 12 edges along its rows and 10 between them, each joined to the later point.
      const int self = (int)e.points.size();
      e.points.push_back(checker_at(camera, l, c, r));
      if (across && c > 0) e.edges.emplace_back(self - 1, self);
      if (across && r > 0) e.edges.emplace_back(self - l.nx, self);
    }
  using UV = std::array<double, 2>;
  // The order is near left, near right, far left, far right, not a walk round the outline. The
  // edges for rectangles therefore join 0-1, 0-2, 2-3 and 1-3; consecutive indices would draw a
  // diagonal.
  const std::vector<UV> rect = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  // Indexed by front and rear against sides, then by first or second marker. The start vertex is
  // part of the expected order. A side camera sees the triangles lying on their side: the base of
  // its first marker is at u = 1 and that of its second at u = 0, both towards the middle of the
  // car.
  const std::vector<UV> triangles[2][2] = {
      {{{1, 0}, {0, 0}, {0.5, 1}}, {{0, 0}, {0.5, 1}, {1, 0}}},   // front and rear
      {{{1, 0}, {0, 0.5}, {1, 1}}, {{0, 0}, {0, 1}, {1, 0.5}}}};  // sides
  const std::array<Box, 2> boxes = markers_at(camera, l);
  for (int m = 0; m < 2; ++m) {
    // The first index of this marker, added to its edges. After 15 crossings the markers start at
    // 15 and 19 as rectangles, or at 15 and 18 as triangles.
    const int p = (int)e.points.size();
    for (const UV& uv : l.triangle ? triangles[across ? 0 : 1][m] : rect)
      e.points.push_back(vertex(camera, boxes[(size_t)m], uv[0], uv[1]));
    if (l.triangle)
      e.edges.insert(e.edges.end(), {{p, p + 1}, {p + 1, p + 2}, {p + 2, p}});
    else
      e.edges.insert(e.edges.end(), {{p, p + 1}, {p, p + 2}, {p + 2, p + 3}, {p + 1, p + 3}});
  }
  return e;
}

// A triangle's base lies across the car on the marker's edge nearer to it, its apex h away
// along the car over the base's middle.
void expect_triangle_points_away(const MarkerPoint* t, const Layout& l) {
  // Tries each vertex as the apex, because the order of the vertices differs between cameras. The
  // right one is found when the other two share the same y; a real triangle has only one such
  // side, so the function returns after it.
  for (int apex = 0; apex < 3; ++apex) {
    const MarkerPoint &a = t[(apex + 1) % 3], &b = t[(apex + 2) % 3], &c = t[apex];
    if (std::fabs(a.phy.y - b.phy.y) > 0.01f) continue;
    EXPECT_NEAR(std::fabs(a.phy.x - b.phy.x), l.bs, 0.01);
    EXPECT_NEAR(c.phy.x, (a.phy.x + b.phy.x) / 2, 0.01);
    EXPECT_NEAR(std::fabs(c.phy.y - a.phy.y), l.h(), 0.01);
    // Comparing distances from the middle of the car, here 2350, lets one test serve the markers
    // ahead of it and those behind.
    const double mid = kLength / 2;
    EXPECT_GT(std::fabs(c.phy.y - mid), std::fabs(a.phy.y - mid)) << "the apex points away from the car";
    return;
  }
  ADD_FAILURE() << "no side of the triangle lies across the car";
}

TEST_F(MarkerConfigs, EachCameraGetsItsChequerboardAndMarkersAtTheTablesPositions) {
  Layout l;
  // Paired settings differ, such as 1300 and 1400 for the markers or 2100 and 2300 for the
  // chequerboards, so a loader that takes the left value for the right moves a point by far more
  // than the tolerance.
  l.bs = 800, l.cb = 250, l.nx = 5, l.ny = 3, l.F = 450, l.R = 550, l.lm = 1300, l.rm = 1400, l.ly = 100,
  l.ry = -150, l.lc = 2100, l.rc = 2300;
  for (bool triangle : {false, true}) {
    l.triangle = triangle;
    UseSmart(l.json());
    for (int camera = 0; camera < 4; ++camera) {
      SCOPED_TRACE(std::string(kCameraNames[camera]) + (triangle ? ", triangles" : ", rectangles"));
      MasterCalCamera record;
      const Expected e = expected_layout(camera, l);
      ASSERT_EQ(cal_load_marker_configs(&record, "Smart", kCameraNames[camera]), (int32_t)e.points.size());
      EXPECT_EQ(record.checker_points, 15);
      EXPECT_EQ(record.marker_points, triangle ? 6 : 8);
      for (size_t i = 0; i < e.points.size(); ++i) {
        const MarkerPoint& p = record.points[i];
        // The expectations are computed in double and the record holds floats, and a triangle's
        // height is irrational, so positions are compared within a hundredth.
        EXPECT_NEAR(p.phy.x, e.points[i][0], 0.01) << "point " << i;
        EXPECT_NEAR(p.phy.y, e.points[i][1], 0.01) << "point " << i;
        EXPECT_EQ(p.phy.z, 0);
        EXPECT_EQ(p.shape, 1);
        EXPECT_EQ(p.plane, 'z');
        EXPECT_EQ(p.block_size, 800);
        EXPECT_EQ(p.weight, 1.0f);
        EXPECT_EQ(p.img.x, 0);
        EXPECT_EQ(p.img.y, 0);
      }
      EXPECT_EQ(edges_of(record.edges), e.edges);
      if (triangle) {
        // The first triangle follows the 15 crossings and the second comes three points later.
        expect_triangle_points_away(record.points + 15, l);
        expect_triangle_points_away(record.points + 18, l);
      }
    }
  }
}

TEST_F(MarkerConfigs, ColumnsAreCentredOnTheCentreLine) {
  struct Case {
    int columns;
    std::vector<float> x;  // of the front camera's first row, in checker blocks
  } cases[] = {
      {6, {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f}}, {5, {-2, -1, 0, 1, 2}}, {1, {0}}, {2, {-0.5f, 0.5f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    // With a single row the first points of the record are exactly that row, and the other eight
    // are the corners of two rectangles. Dividing x by the block size of 300 turns -750 into -2.5,
    // which a float holds exactly, so the comparison needs no tolerance.
    UseSmart("{pattern: {checker_dims: [" + std::to_string(c.columns) + ", 1], checker_blocksize: 300}}");
    MasterCalCamera record;
    ASSERT_EQ(cal_load_marker_configs(&record, "Smart", "front"), c.columns + 8);
    std::vector<float> x;
    for (int i = 0; i < c.columns; ++i) x.push_back(record.points[i].phy.x / 300);
    EXPECT_EQ(x, c.x);
  }
}

TEST_F(MarkerConfigs, LayoutNumbersTakeArraysTextAndBooleansAndObjectsLeaveTheDefault) {
  // Each case names the record's field to look at. A list gives its first value, and text the
  // number it starts with, so '70mm' is 70 and 'abc' is 0. An object, null, an empty list or a
  // nested one leaves the default of 500. Of the block sizes used in these tests only 1125 is
  // replaced, by 1056. The last case shows that front_pattern_offset is not read from the section
  // but stays 300.
  struct Case {
    const char* keys;  // of the section, which holds its configuration itself
    float MasterCalCamera::*field;
    float value;
  } cases[] = {
      {"pattern: {marker_blocksize: 1125}", &MasterCalCamera::marker_block_size, 1056},
      {"pattern: {marker_blocksize: 1124}", &MasterCalCamera::marker_block_size, 1124},
      {"pattern: {marker_blocksize: [1125, 3]}", &MasterCalCamera::marker_block_size, 1056},
      {"pattern: {marker_blocksize: '1125'}", &MasterCalCamera::marker_block_size, 1056},
      {"pattern: {checker_blocksize: 250}", &MasterCalCamera::checker_block_size, 250},
      {"align: {front_margin: [600, 1]}", &MasterCalCamera::front_margin, 600},
      {"align: {front_margin: '650.5'}", &MasterCalCamera::front_margin, 650.5f},
      {"align: {front_margin: '70mm'}", &MasterCalCamera::front_margin, 70},
      {"align: {front_margin: 'abc'}", &MasterCalCamera::front_margin, 0},
      {"align: {front_margin: 'nan'}", &MasterCalCamera::front_margin, 0},
      {"align: {front_margin: true}", &MasterCalCamera::front_margin, 1},
      {"align: {front_margin: [false]}", &MasterCalCamera::front_margin, 0},
      {"align: {front_margin: {a: 1}}", &MasterCalCamera::front_margin, 500},
      {"align: {front_margin: []}", &MasterCalCamera::front_margin, 500},
      {"align: {front_margin: [[600]]}", &MasterCalCamera::front_margin, 500},
      {"align: {front_margin: null}", &MasterCalCamera::front_margin, 500},
      {"align: {rear_margin: 1}", &MasterCalCamera::rear_margin, 1},
      {"align: {left_marker: 2}", &MasterCalCamera::left_marker, 2},
      {"align: {right_marker: 3}", &MasterCalCamera::right_marker, 3},
      {"align: {left_marker_y_offset: -4}", &MasterCalCamera::left_marker_y_offset, -4},
      {"align: {right_marker_y_offset: 5}", &MasterCalCamera::right_marker_y_offset, 5},
      {"align: {left_marker_to_checker: 6}", &MasterCalCamera::left_marker_to_checker, 6},
      {"align: {right_marker_to_checker: 7}", &MasterCalCamera::right_marker_to_checker, 7},
      {"align: 5, pattern: [1]", &MasterCalCamera::front_margin, 500},
      {"align: {front_pattern_offset: 9}", &MasterCalCamera::front_pattern_offset, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Without "selected_marker" the loader reads pattern and align from the section itself, so
    // each case needs no list of configurations.
    UseSmart(std::string("{") + c.keys + "}");
    MasterCalCamera record;
    record.front_pattern_offset = 1;  // reset on every call
    ASSERT_GT(cal_load_marker_configs(&record, "Smart", "front"), 0);
    EXPECT_EQ(record.*c.field, c.value);
  }
}

TEST_F(MarkerConfigs, CheckerDimsGiveColumnsThenRowsTruncatedAndHeldInRange) {
  // Each value is cut to a whole number and then held between 0 and 128, so 3.9 gives 3, -2 gives
  // 0 and 1000 gives 128. What is absent or an object keeps its own default, 6 for columns and 4
  // for rows: "[{}, 2]" is 6 by 2.
  struct Case {
    const char* dims;
    int32_t columns, rows;
  } cases[] = {
      {"[7, 2]", 7, 2},       {"[7]", 7, 4},     {"5", 5, 4},           {"[3.9, 2.2]", 3, 2},
      {"['8', true]", 8, 1},  {"[-2, 3]", 0, 3}, {"[1000, 2]", 128, 2}, {"[]", 6, 4},
      {"{x: 1, y: 1}", 6, 4}, {"'3'", 3, 4},     {"[{}, 2]", 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dims);
    UseSmart(std::string("{pattern: {checker_dims: ") + c.dims + "}}");
    MasterCalCamera record;
    const int32_t n = cal_load_marker_configs(&record, "Smart", "rear");
    EXPECT_EQ(record.checker_columns, c.columns);
    EXPECT_EQ(record.checker_rows, c.rows);
    // No columns means no crossings, yet the markers are still made: [-2, 3] returns 0 + 8 points
    // and [1000, 2] returns 256 + 8.
    EXPECT_EQ(record.checker_points, c.columns * c.rows);
    EXPECT_EQ(record.marker_points, 8);
    EXPECT_EQ(n, c.columns * c.rows + 8);
  }
}

TEST_F(MarkerConfigs, OnlyTheShapeTriangleGivesTriangles) {
  // The record keeps whatever text was given, so 'square' stays "square" although it produces the
  // same corners as "rect". The comparison is case-sensitive, and a value that is no text falls
  // back to "rect".
  struct Case {
    const char* shape;  // null: absent
    const char* name;
    int32_t marker_points;
  } cases[] = {
      {"'triangle'", "triangle", 6},
      {"'square'", "square", 8},
      {"'Triangle'", "Triangle", 8},
      {"''", "rect", 8},
      {"5", "rect", 8},
      {nullptr, "rect", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape ? c.shape : "(absent)");
    UseSmart(c.shape ? std::string("{pattern: {marker_shape: ") + c.shape + "}}" : "{pattern: {}}");
    MasterCalCamera record;
    // The old name is the one that would give triangles, so a loader that kept it would fail on
    // both the name and the number of points.
    qv::rcm_strdup(&record.marker_shape, "triangle");  // reset on every call
    EXPECT_EQ(cal_load_marker_configs(&record, "Smart", "left"), 24 + c.marker_points);
    EXPECT_STREQ(record.marker_shape, c.name);
    EXPECT_EQ(record.marker_points, c.marker_points);
    // the side cameras draw no chequerboard edges, only the markers'
    EXPECT_EQ(qv::rcm_length(record.edges), 2 * (c.marker_points == 6 ? 6 : 8));
  }
}

TEST_F(MarkerConfigs, SetMarkerDistanceOverridesReplaceTheMargins) {
  // Only the marker value means that no distance was set. Zero and -999998 are distances like
  // others and replace the margin, while values that are not finite are ignored. Each side is
  // decided on its own.
  struct Case {
    float front, rear;  // overrides
    float front_margin, rear_margin;
  } cases[] = {
      {kMarkerDistanceNotSet, kMarkerDistanceNotSet, 600, 700},
      {750, kMarkerDistanceNotSet, 750, 700},
      {kMarkerDistanceNotSet, 0, 600, 0},
      {-999998, 1e-3f, -999998, 1e-3f},
      {NAN, INFINITY, 600, 700},  // no distance: the configuration's stay
  };
  UseSmart("{align: {front_margin: 600, rear_margin: 700}}");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.front) + ", " + std::to_string(c.rear));
    MasterCalCamera record;
    record.front_marker_override = c.front, record.rear_marker_override = c.rear;
    ASSERT_GT(cal_load_marker_configs(&record, "Smart", "front"), 0);
    EXPECT_EQ(record.front_margin, c.front_margin);
    EXPECT_EQ(record.rear_margin, c.rear_margin);
    // The 200 is the default checker block: with an override of 750 the first row lies at 4700 +
    // 750 + 200 = 5650, which shows that the override reaches the points and not just the field.
    EXPECT_FLOAT_EQ(record.points[0].phy.y, kLength + c.front_margin + 200) << "the first row moves with it";
  }
}

// Configurations A (block 1100), B (1200) and C (1300); the section's own pattern (900) is
// read only without "selected_marker".
const char kThreeConfigs[] =
    "pattern: {marker_blocksize: 900}, marker_configs: {A: {pattern: {marker_blocksize: 1100}},"
    " B: {pattern: {marker_blocksize: 1200}}, C: {pattern: {marker_blocksize: 1300}}}";

TEST_F(MarkerConfigs, TheSelectedIndexNamesAListedConfigurationOrEntryZeroIsTaken) {
  const std::vector<std::string> abc = {"A", "B", "C"};
  // A valid index wins over the name, and the name is looked up for -1. Other indices outside the
  // list take entry 0 without a look at the name: both 3 and -3 give A although 'B' is selected.
  // Without a text in "selected_marker" the section itself is used under a single name. With a
  // name but no configurations the defaults apply, and the section's own pattern of 9 is not read.
  struct Case {
    const char* what;
    std::string smart;
    int32_t index_before, index_after;
    std::vector<std::string> names;
    float block_size;
  } cases[] = {
      {"the first name that matches", std::string("{selected_marker: 'B', ") + kThreeConfigs + "}", -1, 1,
       abc, 1200},
      {"an index chosen before wins over the name",
       std::string("{selected_marker: 'B', ") + kThreeConfigs + "}", 2, 2, abc, 1300},
      {"no name matches", std::string("{selected_marker: 'Z', ") + kThreeConfigs + "}", -1, 0, abc, 1100},
      {"an index past the list", std::string("{selected_marker: 'B', ") + kThreeConfigs + "}", 3, 0, abc,
       1100},
      {"a negative index", std::string("{selected_marker: 'B', ") + kThreeConfigs + "}", -3, 0, abc, 1100},
      {"no selected_marker", std::string("{") + kThreeConfigs + "}", 2, 0, {"Delvora-7730"}, 900},
      {"a selected_marker that is no text",
       std::string("{selected_marker: 1, ") + kThreeConfigs + "}",
       2,
       0,
       {"Delvora-7730"},
       900},
      {"no configurations: the defaults",
       "{selected_marker: 'A', marker_configs: {}, pattern: {marker_blocksize: 9}}",
       1,
       -1,
       {},
       1000},
      {"configurations that are no object",
       "{selected_marker: 'A', marker_configs: ['A']}",
       -1,
       -1,
       {},
       1000},
      {"a configuration that is no object",
       "{selected_marker: 'A', marker_configs: {A: 5}}",
       -1,
       0,
       {"A"},
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseSmart(c.smart);
    // A leftover name shows whether the list is rebuilt; without it, appending to an empty list
    // would look the same.
    core_->marker_config_names = {"stale"};
    core_->marker_config_selected = c.index_before;
    MasterCalCamera record;
    // The default board of 6 by 4 crossings and two rectangles make 24 + 8 points in every case,
    // so the block size is what tells the chosen configurations apart.
    EXPECT_EQ(cal_load_marker_configs(&record, "Smart", "front"), 32);
    EXPECT_EQ(core_->marker_config_selected, c.index_after);
    EXPECT_EQ(core_->marker_config_names, c.names);
    EXPECT_EQ(record.marker_block_size, c.block_size);
    // the next call finds the index it left, and the list rebuilt, not grown
    EXPECT_EQ(cal_load_marker_configs(&record, "Smart", "front"), 32);
    EXPECT_EQ(core_->marker_config_selected, c.index_after);
    EXPECT_EQ(core_->marker_config_names, c.names);
  }
}

TEST_F(MarkerConfigs, WithoutItsSectionNothingChanges) {
  const char* configs[] = {"{}", "{cal_panel: 5}", "{cal_panel: {Smart: [1]}}", "{cal_panel: {Ox4: {}}}"};
  for (const char* config : configs) {
    SCOPED_TRACE(config);
    UseConfig(config);
    // The selection is given values no case would produce, so both a reset and a rebuilt list
    // would be noticed.
    core_->marker_config_names = {"kept"};
    core_->marker_config_selected = 4;
    MasterCalCamera record;
    const Tree shape("{rect: [0, 0, 1, 1]}");
    // The record starts with real points, edges and counts. A return of 0 alone would not show
    // that the loader left them in place when the section is missing or is no object.
    ASSERT_EQ(cal_load_marker_shapes(&record, shape.v), 4);
    record.marker_block_size = 77, record.checker_points = 3;
    EXPECT_EQ(cal_load_marker_configs(&record, "Smart", "front"), 0);
    EXPECT_EQ(qv::rcm_length(record.points), 4);
    EXPECT_EQ(qv::rcm_length(record.edges), 8);
    EXPECT_EQ(record.marker_block_size, 77);
    EXPECT_EQ(record.checker_points, 3);
    EXPECT_EQ(record.marker_shape, nullptr);
    EXPECT_EQ(core_->marker_config_names, std::vector<std::string>{"kept"});
    EXPECT_EQ(core_->marker_config_selected, 4);
  }
  UseSmart("{}");
  MasterCalCamera record;
  // Here the section exists but its name is null, which also returns 0.
  EXPECT_EQ(cal_load_marker_configs(&record, nullptr, "front"), 0);
}

// Another camera name generates nothing: the list stays, and the counts claim none of it.
TEST_F(MarkerConfigs, AnotherCameraNameLeavesThePointsAndCountsNone) {
  UseSmart("{pattern: {marker_blocksize: 1200}}");
  for (const char* name : {"Front", "", "centre", (const char*)nullptr}) {
    SCOPED_TRACE(name ? name : "(null)");
    MasterCalCamera record;
    const Tree shape("{pt2s: [0, 0, 1, 1, 2, 2]}");
    ASSERT_EQ(cal_load_marker_shapes(&record, shape.v), 3);
    // The return value is the length of the record's list, not the number of points generated, so
    // the three points from before are counted. Camera names are compared exactly, which is why
    // "Front" matches none.
    EXPECT_EQ(cal_load_marker_configs(&record, "Smart", name), 3);
    EXPECT_EQ(positions(record.points), (std::vector<P3>{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}));
    EXPECT_EQ(record.checker_points, 0);
    EXPECT_EQ(record.marker_points, 0);
    EXPECT_EQ(record.marker_block_size, 1200) << "the layout is read all the same";
  }
}

// The points are replaced, and the edges with them: every edge indexes the new list.
TEST_F(MarkerConfigs, ACallReplacesThePointsAndTheirEdges) {
  UseSmart("{pattern: {checker_dims: [2, 2]}}");
  MasterCalCamera record;
  // The old grid holds 40 points, so its edges reach up to index 39. Left in place they would
  // point outside the new list of 12.
  const Tree shape("{x: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], y: [0, 1, 2, 3]}");
  ASSERT_EQ(cal_load_marker_shapes(&record, shape.v), 40);
  ASSERT_EQ(cal_load_marker_configs(&record, "Smart", "front"), 12);
  const std::vector<Edge> once = edges_of(record.edges);
  // A board of 2 by 2 crossings has four edges and two rectangles have eight.
  EXPECT_EQ(once.size(), 4u + 8u);
  for (const Edge& e : once) EXPECT_TRUE(e.first < 12 && e.second < 12) << e.first << ", " << e.second;
  ASSERT_EQ(cal_load_marker_configs(&record, "Smart", "front"), 12);
  // The second call must give the same list, not one twice as long, which would happen if the
  // edges were appended.
  EXPECT_EQ(edges_of(record.edges), once);
}

// --- the sample's layout ---

// The configuration as the core evaluates it ("svm=" + the text in its script heap).
qv::qv_var_t evaluate(const std::string& text) {
  duk_hthread* ctx = CreateScriptHeap();
  const std::string script = "svm=" + text;
  // An ASSERT would need a function without a return value, so a script that fails is reported
  // here and the function carries on.
  EXPECT_TRUE(EvaluateScript(ctx, script.data(), script.size()));
  duk_get_global_string(ctx, "svm");
  // The value is converted while the heap still exists, and it is used after the heap is gone, so
  // it must not refer to anything inside it.
  qv::qv_var_t v = ConfigValueFromDuk(ctx, -1);
  DestroyScriptHeap(ctx);
  return v;
}

// The scene's feature drawn at the floor point, null when it drew none there (none outside
// the camera's picture).
const qvx_scene::Feature* drawn_at(const std::vector<qvx_scene::Feature>& features, const MarkerPoint& p) {
  for (const qvx_scene::Feature& f : features)
    if (std::hypot(f.world_x - p.phy.x, f.world_y - p.phy.y) < 1e-3) return &f;
  return nullptr;
}

// The part of a camera's picture around its targets: gray pixels, window origin and size.
struct Picture {
  std::vector<uint8_t> gray;
  int x0 = 0, y0 = 0, width = 0, height = 0;
  qv::size2_i16 size() const { return {(int16_t)width, (int16_t)height}; }
  qv::vec2_i16 stride() const { return {1, (int16_t)width}; }
};

// Renders the window of the picture that holds the points' projections with a border, so
// that the test draws a fraction of the whole image.
Picture render_around(const TQVCamera& camera, const MarkerPoint* points, const qvx_scene::Floor& floor,
                      qvx_scene::Scene* scene) {
  constexpr int kW = qvsvm_sample::kDeviceWidth, kH = qvsvm_sample::kDeviceHeight, kBorder = 24;
  // The bounds start reversed, the minimum at the far edge and the maximum at 0, so the first
  // projection inside the picture sets both.
  double x0 = kW, y0 = kH, x1 = 0, y1 = 0;
  for (int32_t k = 0; k < qv::rcm_length(points); ++k) {
    vec2_f32 p;
    camera.MapPhyToStdCoord(&p.x, sizeof p, &points[k].phy.x, sizeof points[k].phy, 1, 3);
    x0 = std::min(x0, (double)p.x), y0 = std::min(y0, (double)p.y);
    x1 = std::max(x1, (double)p.x), y1 = std::max(y1, (double)p.y);
  }
  Picture pic;
  // Clamping keeps the window inside the picture and at least one pixel wide and high, even when
  // projections fall outside. The border leaves room around the outermost points for the
  // refinement and the search for corners.
  pic.x0 = std::clamp((int)x0 - kBorder, 0, kW - 1), pic.y0 = std::clamp((int)y0 - kBorder, 0, kH - 1);
  pic.width = std::clamp((int)x1 + kBorder, pic.x0 + 1, kW) - pic.x0;
  pic.height = std::clamp((int)y1 + kBorder, pic.y0 + 1, kH) - pic.y0;
  // This image stands for the whole picture, so the camera keeps its full geometry while the
  // options limit the drawing to the window.
  QVX_IMAGE image = qvx_scene::size_only_image(kW, kH);
  qvx_scene::RenderOptions options;
  options.window_x = pic.x0, options.window_y = pic.y0;
  options.window_width = pic.width, options.window_height = pic.height;
  EXPECT_TRUE(qvx_scene::render(qvsvm_sample::SceneCameraOf(camera, &image), floor, scene, options));
  pic.gray = scene->gray();
  return pic;
}

// The picture shows an X-corner there: the corner refinement, started a pixel off, settles
// within half a pixel and the ring test accepts it.
bool shows_crossing(const Picture& pic, double x, double y) {
  x -= pic.x0, y -= pic.y0;
  // The start is shifted by 0.7 and -0.6, about 0.92 of a pixel. The refinement has to find the
  // corner itself and cannot pass by staying where it began. Positions and pixel indices are
  // different scales, hence the conversion here and back again below.
  qv::vec2_f32 at = {PositionToPixelIndex((float)x) + 0.7f, PositionToPixelIndex((float)y) - 0.6f};
  const qv::term_criteria eps = {qv::QV_TERM_EPS, 0, 1e-4f};
  int8_t status = 0;
  qv::FindCornerSubPix(pic.gray.data(), pic.size(), pic.stride(), &at, 1, {4, 4}, {4, 4}, &eps, &status);
  // The refinement may fail, or settle on some other structure nearby. Requiring it to end within
  // half a pixel of the expected place rules out both.
  if (status <= 0 || std::hypot(PixelIndexToPosition(at.x) - x, PixelIndexToPosition(at.y) - y) > 0.5)
    return false;
  // The ring test is tried with 3 and then with 4, and one acceptance is enough.
  return qv::check_xcorner_ring(nullptr, pic.gray.data(), pic.size(), pic.stride(), &at, 3) ||
         qv::check_xcorner_ring(nullptr, pic.gray.data(), pic.size(), pic.stride(), &at, 4);
}

// The picture shows the dark marker (25) and the floor beside it (the sample's quadrants, 135
// to 170 grey) within two pixels of the point; a corner the perspective makes acute covers
// little of a pixel.
bool shows_marker_corner(const Picture& pic, double x, double y) {
  int darkest = 255, brightest = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int v =
          pic.gray[(size_t)((int)y - pic.y0 + dy) * (size_t)pic.width + (size_t)((int)x - pic.x0 + dx)];
      darkest = std::min(darkest, v), brightest = std::max(brightest, v);
    }
  // The limits leave room between the marker's 25 and the floor's 135 and up, so a pixel only
  // partly covered still counts. Both must be found, which a point in the middle of a marker or
  // out on the floor does not give.
  return darkest < 60 && brightest > 120;
}

// The sample's smart layout on the sample floor, rendered for the sample's four cameras: every
// point a camera's record holds lies well inside its picture, where the core's camera maps it,
// on a crossing of a board or a corner of a marker that the picture shows.
TEST_F(MarkerConfigs, TheSamplesLayoutLiesInsideEachCamerasPicture) {
  constexpr int kW = qvsvm_sample::kDeviceWidth, kH = qvsvm_sample::kDeviceHeight;
  constexpr double kMargin = 12;
  core_->root = evaluate(qvsvm_sample::ConfigText());
  // The sample has its own car length, and the loader places everything ahead of the car by it, so
  // it must be set before the records are filled.
  core_->vehicle->length = qvsvm_sample::kVehicleLength;
  MasterCalCamera records[qvsvm_sample::kCameraCount];
  const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  for (int i = 0; i < qvsvm_sample::kCameraCount; ++i)
    ASSERT_EQ(cal_load_marker_configs(&records[i], "Smart", qvsvm_sample::kCameras[i].name), 15 + 8);
  EXPECT_EQ(core_->marker_config_names, std::vector<std::string>{"sample"});
  qvsvm_test::SizedDevice device(kW, kH);
  for (int i = 0; i < qvsvm_sample::kCameraCount; ++i) {
    SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
    const MasterCalCamera& r = records[i];
    TQVCamera camera;
    qvsvm_sample::PoseCamera(&camera, i, &device.device);
    qvx_scene::Scene scene;
    const Picture pic = render_around(camera, r.points, floor, &scene);
    for (int32_t k = 0; k < qv::rcm_length(r.points); ++k) {
      const MarkerPoint& p = r.points[k];
      SCOPED_TRACE("point " + std::to_string(k) + " at " + std::to_string(p.phy.x) + ", " +
                   std::to_string(p.phy.y));
      // The record lists the crossings first, so the count separates them from the marker corners,
      // which are drawn and checked differently.
      const bool crossing = k < r.checker_points;
      const qvx_scene::Feature* f = drawn_at(crossing ? scene.checker_corners : scene.marker_corners, p);
      ASSERT_NE(f, nullptr) << "drawn inside the picture";
      // An assertion, because the pixel checks below read around this position and need it to be
      // inside.
      ASSERT_TRUE(f->image_x > kMargin && f->image_x < kW - kMargin && f->image_y > kMargin &&
                  f->image_y < kH - kMargin)
          << f->image_x << ", " << f->image_y;
      vec2_f32 mapped;
      // Two independent ways to the same pixel: the core's camera maps the floor point, and the
      // renderer has noted where it drew the feature. They must agree to a twentieth of a pixel.
      camera.MapPhyToStdCoord(&mapped.x, sizeof mapped, &p.phy.x, sizeof p.phy, 1, 3);
      EXPECT_NEAR(mapped.x, f->image_x, 0.05);
      EXPECT_NEAR(mapped.y, f->image_y, 0.05);
      if (crossing)
        EXPECT_TRUE(shows_crossing(pic, f->image_x, f->image_y));
      else
        EXPECT_TRUE(shows_marker_corner(pic, f->image_x, f->image_y));
    }
  }
}

// Whether a floor point is an interior crossing of one of the floor's boards or a corner of
// one of its markers.
bool on_target(const qvx_scene::Floor& floor, double x, double y) {
  // True for a whole number from 1 to below - 1. A board with a given number of squares has one
  // crossing fewer inside, and its outer border does not count.
  const auto whole = [](double v, int below) {
    return std::fabs(v - std::round(v)) < 1e-6 && std::round(v) >= 1 && std::round(v) < below;
  };
  for (const qvx_scene::Checkerboard& b : floor.boards) {
    // Turns the point into the board's own axes and measures it in squares from the board's
    // origin. For an unturned board at (0, 0) with squares of 250, the point (500, 250) gives 2
    // and 1, a crossing if the board has more than that many columns and rows.
    const double a = b.angle_deg * M_PI / 180, dx = x - b.x, dy = y - b.y;
    const double i = (dx * std::cos(a) + dy * std::sin(a)) / b.square,
                 j = (-dx * std::sin(a) + dy * std::cos(a)) / b.square;
    if (whole(i, b.cols) && whole(j, b.rows)) return true;
  }
  // A corner is half the width and half the height away from the centre at once. The tolerance is
  // far finer than a float's step at these distances, so the sample's targets need coordinates
  // that a float holds exactly.
  for (const qvx_scene::FilledRect& r : floor.rects)
    if (std::fabs(std::fabs(x - r.cx) - r.width / 2) < 1e-6 &&
        std::fabs(std::fabs(y - r.cy) - r.height / 2) < 1e-6)
      return true;
  return false;
}

// The floor's extra length moves what lies ahead of the car, as the layout of a car that
// much longer puts it; what lies beside and behind the car stays.
TEST_F(MarkerConfigs, TheSampleFloorsExtraLengthMovesTheTargetsAheadOfTheCar) {
  constexpr double L = qvsvm_sample::kVehicleLength;
  core_->root = evaluate(qvsvm_sample::ConfigText());
  for (const double extra : {0.0, 120.0, 400.0}) {
    SCOPED_TRACE(extra);
    const qvx_scene::Floor floor = qvsvm_sample::SampleFloor(extra);
    int ahead = 0;
    for (int i = 0; i < qvsvm_sample::kCameraCount; ++i) {
      SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
      // The same layout is read for the real car and for one longer by the extra length. The
      // length is set just before each call because the loader reads it then.
      MasterCalCamera configured, longer;
      core_->vehicle->length = (float)L;
      ASSERT_EQ(cal_load_marker_configs(&configured, "Smart", qvsvm_sample::kCameras[i].name), 23);
      core_->vehicle->length = (float)(L + extra);
      ASSERT_EQ(cal_load_marker_configs(&longer, "Smart", qvsvm_sample::kCameras[i].name), 23);
      for (int32_t k = 0; k < 23; ++k) {
        // Lying beyond the front end decides which record a point is taken from. The side cameras'
        // boards are measured back from the front and would also shift for a longer car, but on
        // the floor they stay beside it, so they come from the configured record.
        const bool is_ahead = configured.points[k].phy.y > L;
        const MarkerPoint& p = is_ahead ? longer.points[k] : configured.points[k];
        ahead += is_ahead;
        EXPECT_TRUE(on_target(floor, p.phy.x, p.phy.y))
            << "point " << k << " at " << p.phy.x << ", " << p.phy.y;
      }
    }
    // The count makes sure that the choice above was really exercised: 15 crossings and 8 corners
    // from the front camera and 4 corners from each side camera, 31 in all.
    EXPECT_EQ(ahead, 15 + 8 + 4 + 4) << "the front board, both front markers of the front and side cameras";
  }
}

}  // namespace
