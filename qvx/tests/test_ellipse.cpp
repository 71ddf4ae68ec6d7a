// Ellipses: anti-aliased discs and rotated ellipses drawn from known parameters, the four-circle
// selection, the labeller, arc filtering, clustering, and circle markers in fisheye views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "image_fixture.h"
#include "marker_scene.h"
#include "qvx/image/qvx_ellipse.h"

using detect_test::Plane;
using qv::ellipse_candidate;
using qv::ellipse_list;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The caller's work tables, allocated once for the whole run (80 MB of pair records).
struct WorkTables {
  std::unique_ptr<uint64_t[]> keys{new uint64_t[qv::QV_PAIR_MEMO_SIZE]};
  std::unique_ptr<qv::arc_pair_data[]> records{new qv::arc_pair_data[qv::QV_PAIR_MEMO_SIZE]};
  std::vector<qv::vec2_f32> midpoints = std::vector<qv::vec2_f32>(qv::QV_DEFAULT_MIDPOINTS);
};

class EllipseDetector : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tables_ = new WorkTables; }
  static void TearDownTestSuite() {
    delete tables_;
    tables_ = nullptr;
  }
  void SetUp() override {
    qv::ellipse_detector_state* d = qv::ellipse_detector();
    d->min_arc_length = 8;
    d->min_arc_side = 3.0f;
    d->pair_keys = tables_->keys.get();
    d->pair_records = tables_->records.get();
    d->pair_memo_size = qv::QV_PAIR_MEMO_SIZE;
    d->midpoints = tables_->midpoints.data();
    d->midpoint_capacity = int32_t(tables_->midpoints.size());
  }
  void TearDown() override {
    qv::ellipse_detector_state* d = qv::ellipse_detector();
    d->pair_keys = nullptr;
    d->pair_records = nullptr;
    d->pair_memo_size = 0;
    d->midpoints = nullptr;
    d->midpoint_capacity = 0;
  }

  static std::vector<ellipse_candidate> detect(const Plane& img, int capacity = 20000) {
    std::vector<ellipse_candidate> items(static_cast<size_t>(capacity));
    ellipse_list list{0, capacity, items.data()};
    qv::detect_ellipses(img.px.data(), img.size(), &list);
    EXPECT_GE(list.count, 0);
    EXPECT_LE(list.count, capacity);
    items.resize(size_t(list.count));
    return items;
  }

  static WorkTables* tables_;
};
WorkTables* EllipseDetector::tables_ = nullptr;

// Orientation difference of two axis directions, in degrees within [0, 90].
double axis_angle_error(double rho1, double rho2) {
  double t = std::fmod(std::fabs(rho1 - rho2), kPi);
  return std::min(t, kPi - t) * 180 / kPi;
}

struct Drawn {
  double cx, cy, a, b, rho_deg;
};

// The detected ellipse nearest to a drawn centre, or null beyond max_distance.
const ellipse_candidate* nearest(const std::vector<ellipse_candidate>& found, double x, double y,
                                 double max_distance) {
  const ellipse_candidate* best = nullptr;
  double bd = max_distance;
  for (const auto& e : found) {
    const double d = std::hypot(e.xc - x, e.yc - y);
    if (d <= bd) bd = d, best = &e;
  }
  return best;
}

TEST_F(EllipseDetector, AnalyticEllipsesRecovered) {
  // dark ellipses on a bright floor, radii 20 to 80, axis ratios 0.5 to 1, off-grid centres
  const Drawn cases[] = {
      {100.3, 99.6, 20, 20, 0},   {110.5, 100.2, 30, 30, 0},   {120.7, 119.4, 50, 50, 0},
      {140.2, 139.8, 80, 80, 0},  {100.4, 100.6, 30, 24, 0},   {120.6, 110.3, 40, 30, 30},
      {130.1, 120.9, 60, 36, 60}, {120.8, 130.2, 50, 25, 120}, {140.5, 140.5, 80, 40, 150},
      {110.2, 100.7, 40, 32, 90}, {120.3, 130.6, 70, 56, 45},  {100.9, 110.1, 24, 16, 100},
  };
  double worst_centre = 0, worst_axis = 0, worst_angle = 0;
  for (const Drawn& c : cases) {
    Plane img(280, 280, 220);
    img.fill_ellipse(c.cx, c.cy, c.a, c.b, c.rho_deg * kPi / 180, 30);
    const auto found = detect(img);
    ASSERT_FALSE(found.empty()) << "a " << c.a << " b " << c.b << " rho " << c.rho_deg;
    const ellipse_candidate& e = found[0];  // the best score
    const double centre = std::hypot(e.xc - c.cx, e.yc - c.cy);
    const double axis = std::max(std::fabs(e.a - c.a) / c.a, std::fabs(e.b - c.b) / c.b);
    const double angle = c.b / c.a < 0.9 ? axis_angle_error(e.rho, c.rho_deg * kPi / 180) : 0;
    // nearly round ellipses leave the orientation votes flat
    const double angle_limit = c.b / c.a <= 0.75 ? 7.0 : 20.0;
    std::printf(
        "drawn (%.1f, %.1f) %4.0f x %4.0f at %3.0f deg: centre off %.2f px, axes %.1f %% (%.1f x %.1f), "
        "orientation %.1f deg, score %.2f\n",
        c.cx, c.cy, c.a, c.b, c.rho_deg, centre, 100 * axis, e.a, e.b, angle, e.score);
    EXPECT_LE(centre, 2.0) << "a " << c.a << " b " << c.b << " rho " << c.rho_deg;
    EXPECT_LE(axis, 0.12) << "a " << c.a << " b " << c.b << " rho " << c.rho_deg;
    EXPECT_LE(angle, angle_limit) << "a " << c.a << " b " << c.b << " rho " << c.rho_deg;
    EXPECT_GE(e.rho, 0.0f);
    EXPECT_LT(e.rho, float(kPi));
    worst_centre = std::max(worst_centre, centre);
    worst_axis = std::max(worst_axis, axis);
    worst_angle = std::max(worst_angle, angle);
  }
  std::printf("worst: centre %.2f px, axes %.1f %%, orientation %.1f deg\n", worst_centre, 100 * worst_axis,
              worst_angle);
}

TEST_F(EllipseDetector, DarkCircleOfRadius40) {
  Plane img(200, 160, 230);
  img.fill_ellipse(97.5, 81.25, 40, 40, 0, 20);
  const auto found = detect(img);
  ASSERT_FALSE(found.empty());
  const ellipse_candidate& e = found[0];
  EXPECT_NEAR(e.xc, 97.5, 2.0);
  EXPECT_NEAR(e.yc, 81.25, 2.0);
  EXPECT_NEAR(e.a, 40, 4);  // b = a x the voted ratio, in steps of 0.01
  EXPECT_NEAR(e.b, 40, 4);
  EXPECT_GE(e.score, 0.5f);
  EXPECT_LE(e.score, 1.0f);
  for (size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].score, found[i].score);  // sorted
}

TEST_F(EllipseDetector, NothingOnPlainOrTinyImages) {
  for (auto [w, h] : {std::pair{64, 64}, std::pair{6, 6}, std::pair{1, 1}, std::pair{3, 200}}) {
    Plane img(w, h, 128);
    EXPECT_TRUE(detect(img).empty()) << w << " x " << h;
  }
  // a straight step edge has no arcs of every class
  Plane step(120, 100, 40);
  step.fill_rect(60, 0, 120, 100, 200);
  EXPECT_TRUE(detect(step).empty());
}

TEST_F(EllipseDetector, ListCapacityIsRespected) {
  Plane img(300, 200, 220);
  img.fill_ellipse(80, 100, 40, 40, 0, 30);
  img.fill_ellipse(210, 100, 50, 30, 0.5, 30);
  EXPECT_LE(detect(img, 1).size(), 1u);
  EXPECT_TRUE(detect(img, 0).empty());
}

TEST_F(EllipseDetector, WithoutWorkTablesNothingIsFound) {
  Plane img(200, 160, 230);
  img.fill_ellipse(100, 80, 40, 40, 0, 20);
  qv::ellipse_detector()->pair_keys = nullptr;
  EXPECT_TRUE(detect(img).empty());
  SetUp();
  qv::ellipse_detector()->midpoints = nullptr;
  EXPECT_TRUE(detect(img).empty());
}

// A small memo fills up: detection stops adding pairs and still finds what it can.
TEST_F(EllipseDetector, FullMemoStopsQuietly) {
  Plane img(200, 160, 230);
  img.fill_ellipse(100, 80, 40, 40, 0, 20);
  img.add_noise(6, 3);
  qv::ellipse_detector()->pair_memo_size = 3;
  const auto found = detect(img);
  EXPECT_LE(qv::ellipse_detector()->pair_count, 2);
  (void)found;
}

// A noisy 1280 x 960 picture (four times 640 x 480) has more pairs than the caller's memo
// holds: the rest are kept by the detector and none is dropped. A smaller memo whose room,
// grown with the picture, still holds them all gives the same ellipses; one too small even
// for that counts its drops.
TEST_F(EllipseDetector, MemoRoomGrowsWithThePictureAndDropsAreCounted) {
  Plane img(1280, 960, 215);
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int cell = 0; cell < 12; ++cell) {
    const double a = 30 + 60 * unit(rng), b = a * (0.5 + 0.5 * unit(rng));
    img.fill_ellipse(213 + 427 * (cell % 3), 120 + 240 * (cell / 3), a, b, 3.14159 * unit(rng), 35);
  }
  img.add_noise(3, 8);
  qv::ellipse_detector_state* d = qv::ellipse_detector();
  const auto all = detect(img);
  const int32_t pairs = d->pair_count + d->pairs_spilled;
  EXPECT_EQ(d->pair_count, qv::QV_PAIR_MEMO_SIZE - 1);
  ASSERT_GT(d->pairs_spilled, 0);
  ASSERT_EQ(d->pairs_dropped, 0);
  ASSERT_FALSE(all.empty());

  d->pair_memo_size = pairs / 4 + 2;  // (memo - 1) x 4 areas holds every pair
  const auto spilled = detect(img);
  EXPECT_EQ(d->pair_count, pairs / 4 + 1);
  EXPECT_EQ(d->pairs_spilled, pairs - d->pair_count);
  EXPECT_EQ(d->pairs_dropped, 0);
  ASSERT_EQ(spilled.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(spilled[i].xc, all[i].xc) << i;
    EXPECT_EQ(spilled[i].yc, all[i].yc) << i;
    EXPECT_EQ(spilled[i].a, all[i].a) << i;
    EXPECT_EQ(spilled[i].score, all[i].score) << i;
  }

  d->pair_memo_size = pairs / 8 + 1;  // (memo - 1) x 4 areas holds half of them
  detect(img);
  EXPECT_EQ(d->pair_count + d->pairs_spilled, 4 * (pairs / 8));
  EXPECT_GT(d->pairs_dropped, 0);
}

// Four circles as the calibration's four-circle marker shows them, in several layouts.
TEST_F(EllipseDetector, FourCirclesOrderedLeftTopLeftBottomRightTopRightBottom) {
  struct Layout {
    const char* name;
    Drawn c[4];  // left-top, left-bottom, right-top, right-bottom
  };
  const Layout layouts[] = {
      {"square", {{90, 80, 30, 30, 0}, {90, 220, 30, 30, 0}, {290, 80, 30, 30, 0}, {290, 220, 30, 30, 0}}},
      {"skewed", {{70, 110, 25, 25, 0}, {120, 230, 28, 28, 0}, {250, 60, 25, 25, 0}, {320, 200, 30, 30, 0}}},
      {"ellipses",
       {{80, 90, 36, 24, 20}, {90, 210, 36, 24, 160}, {300, 80, 34, 22, 40}, {310, 220, 40, 26, 140}}},
      {"sizes", {{80, 70, 20, 20, 0}, {85, 200, 45, 45, 0}, {280, 90, 40, 40, 0}, {300, 230, 25, 25, 0}}},
  };
  for (const Layout& l : layouts) {
    Plane img(400, 300, 210);
    for (const Drawn& c : l.c) img.fill_ellipse(c.cx, c.cy, c.a, c.b, c.rho_deg * kPi / 180, 35);
    std::vector<ellipse_candidate> found = detect(img);
    ellipse_list list{int32_t(found.size()), int32_t(found.size()), found.data()};
    ellipse_candidate out[4] = {};
    ASSERT_EQ(qv::select_distinct_ellipses(&list, out), 4) << l.name;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(out[k].xc, l.c[k].cx, 2.0) << l.name << " slot " << k;
      EXPECT_NEAR(out[k].yc, l.c[k].cy, 2.0) << l.name << " slot " << k;
    }
  }
}

ellipse_candidate circle_at(float x, float y, float r, float score) { return {x, y, r, r, 0, score}; }

TEST(EllipseSelection, DistinctBeyondFivePixels) {
  struct Case {
    float dx, dy;
    int32_t expected;
  };
  const Case cases[] = {{5, 5, 1}, {-5, 5, 1}, {6, 0, 2}, {0, 6, 2}, {-6, 0, 2}, {5.5f, 0, 2}, {0, 0, 1}};
  for (const Case& c : cases) {
    ellipse_candidate items[2] = {circle_at(100, 100, 20, 0.9f), circle_at(100 + c.dx, 100 + c.dy, 20, 0.8f)};
    ellipse_list list{2, 2, items};
    ellipse_candidate out[4];
    for (auto& o : out) o = circle_at(-1, -1, 1, 0);
    EXPECT_EQ(qv::select_distinct_ellipses(&list, out), c.expected) << c.dx << ", " << c.dy;
    EXPECT_EQ(out[0].xc, 100);
    EXPECT_EQ(out[1].xc, c.expected == 2 ? 100 + c.dx : -1);
    EXPECT_EQ(out[2].xc, -1);  // missing slots keep their contents
    EXPECT_EQ(out[3].xc, -1);
  }
}

TEST(EllipseSelection, EmptyListReadsNothing) {
  ellipse_candidate out[4];
  for (auto& o : out) o = circle_at(7, 8, 9, 0.5f);
  ellipse_list empty{0, 0, nullptr};
  EXPECT_EQ(qv::select_distinct_ellipses(&empty, out), 0);
  EXPECT_EQ(qv::select_distinct_ellipses(nullptr, out), 0);
  for (const auto& o : out) EXPECT_EQ(o.xc, 7);
}

TEST(EllipseSelection, OnlyAFullSetIsOrdered) {
  // three distinct: kept in list order (the right one first), the fourth slot untouched
  ellipse_candidate items[4] = {circle_at(300, 50, 20, 0.9f), circle_at(100, 200, 20, 0.8f),
                                circle_at(100, 50, 20, 0.7f), circle_at(301, 52, 20, 0.6f)};
  ellipse_list list{4, 4, items};
  ellipse_candidate out[4];
  for (auto& o : out) o = circle_at(-1, -1, 1, 0);
  ASSERT_EQ(qv::select_distinct_ellipses(&list, out), 3);
  EXPECT_EQ(out[0].xc, 300);
  EXPECT_EQ(out[1].xc, 100);
  EXPECT_EQ(out[1].yc, 200);
  EXPECT_EQ(out[2].yc, 50);
  EXPECT_EQ(out[3].xc, -1);
  // a fourth makes the set full: left-top, left-bottom, right-top, right-bottom
  items[3] = circle_at(300, 210, 20, 0.6f);
  ASSERT_EQ(qv::select_distinct_ellipses(&list, out), 4);
  const float expected[4][2] = {{100, 50}, {100, 200}, {300, 50}, {300, 210}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out[k].xc, expected[k][0]) << k;
    EXPECT_EQ(out[k].yc, expected[k][1]) << k;
  }
}

TEST(EllipseSelection, OutsizedFourthGivesWayToTheNext) {
  // mean of the first three larger axes: 20; a fourth of 31 or more (> 1.5 x 20) is passed over
  // for the next ellipse in list order, distinct or not
  ellipse_candidate items[6] = {circle_at(100, 100, 20, 0.9f), circle_at(300, 100, 20, 0.8f),
                                circle_at(100, 300, 20, 0.7f), circle_at(300, 300, 31, 0.6f),
                                circle_at(101, 101, 40, 0.5f), circle_at(302, 298, 30, 0.4f)};
  ellipse_list list{6, 6, items};
  ellipse_candidate out[4];
  ASSERT_EQ(qv::select_distinct_ellipses(&list, out), 4);
  EXPECT_EQ(out[3].xc, 302);
  EXPECT_EQ(out[3].a, 30);
  // nothing small enough: the walk ends on the last ellipse, (101, 101), which sorts third by x
  // and then below (300, 100)
  list.count = 5;
  ASSERT_EQ(qv::select_distinct_ellipses(&list, out), 4);
  EXPECT_EQ(out[3].a, 40);
  EXPECT_EQ(out[2].xc, 300);
}

TEST(EllipseClustering, AxesTenPercentApartBothKept) {
  struct Case {
    ellipse_candidate second;
    int32_t kept;
  };
  const Case cases[] = {
      {{100, 100, 44.5f, 44.5f, 0, 0.8f}, 2},  // both axes 11 % larger
      {{100, 100, 43, 43, 0, 0.8f}, 1},        // 7.5 %: the same
      {{100, 100, 40, 44.5f, 0, 0.8f}, 2},     // b alone 11 % larger
      {{104.5f, 100, 40, 40, 0, 0.8f}, 2},     // centre 4.5 px off: beyond 0.1 x b
      {{103, 102.5f, 40, 40, 0, 0.8f}, 1},     // 3.9 px: within
      {{100, 100, 40, 40, 1.2f, 0.8f}, 1},     // circles: orientation does not count
  };
  for (const Case& c : cases) {
    ellipse_candidate items[2] = {{100, 100, 40, 40, 0, 0.9f}, c.second};
    ellipse_list list{2, 2, items};
    qv::merge_ellipse_candidates(&list);
    EXPECT_EQ(list.count, c.kept) << c.second.xc << " " << c.second.a << " " << c.second.b << " "
                                  << c.second.rho;
    EXPECT_EQ(items[0].score, 0.9f);
  }
  // flattened ellipses: orientations 0.5 rad apart are different, pi apart the same
  ellipse_candidate flat[3] = {
      {50, 50, 40, 20, 0.1f, 0.9f}, {50, 50, 40, 20, 0.6f, 0.8f}, {50, 50, 40, 20, 0.1f + 3.14159f, 0.7f}};
  ellipse_list list{3, 3, flat};
  qv::merge_ellipse_candidates(&list);
  ASSERT_EQ(list.count, 2);
  EXPECT_FLOAT_EQ(flat[1].rho, 0.6f);
}

TEST(EllipseClustering, KeepsOrderAndCompacts) {
  ellipse_candidate items[5] = {circle_at(10, 10, 30, 0.9f), circle_at(100, 10, 30, 0.8f),
                                circle_at(10.5f, 10, 30, 0.7f), circle_at(100, 100, 30, 0.6f),
                                circle_at(100.5f, 10, 31, 0.5f)};
  ellipse_list list{5, 5, items};
  qv::merge_ellipse_candidates(&list);
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(items[0].score, 0.9f);
  EXPECT_EQ(items[1].score, 0.8f);
  EXPECT_EQ(items[2].score, 0.6f);
}

// --- labeller and arcs ---

struct Map {
  int w, h;
  std::vector<uint8_t> px;
  Map(int width, int height) : w(width), h(height), px(size_t(width) * height, 0) {}
  void set(int x, int y) { px[size_t(y) * w + x] = 255; }
  qv::size2_i16 size() const { return {int16_t(w), int16_t(h)}; }
  bool clear() const {
    for (uint8_t v : px)
      if (v) return false;
    return true;
  }
};

// An inverted V of 7 pixels (chord 6, deviation 3), optionally with an eighth at its right end.
void draw_vee(Map& m, int x0, int y0, bool eighth) {
  const int ys[8] = {3, 2, 1, 0, 1, 2, 3, 4};
  for (int i = 0; i < (eighth ? 8 : 7); ++i) m.set(x0 + i, y0 + ys[i]);
}

TEST(EllipseLabeller, PiecesOfSevenIgnoredEightKept) {
  Map m(40, 20);
  draw_vee(m, 2, 2, false);
  draw_vee(m, 20, 10, true);
  qv::edge_piece* list = nullptr;
  qv::label_components(m.px.data(), m.size(), &list, 8);
  EXPECT_TRUE(m.clear());  // the short piece is cleared too
  ASSERT_EQ(qv::rcm_length(list), 1);
  ASSERT_EQ(qv::rcm_length(list[0]), 8);
  // first pixel met row by row, then depth first with the last pushed neighbour next
  EXPECT_EQ(list[0][0], (10 << 16) | 23);  // the peak
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_GE(qv::piece_x(list[0][i]), 20);
    EXPECT_LT(qv::piece_x(list[0][i]), 28);
  }
  qv::release_component_list(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(EllipseLabeller, EightConnectedAndAppending) {
  Map m(10, 10);
  m.set(0, 0);
  m.set(1, 1);
  m.set(2, 2);  // diagonal chain: one piece
  m.set(9, 0);
  m.set(9, 1);  // a second piece
  m.set(5, 9);  // a third, at the corner of the map
  qv::edge_piece* list = nullptr;
  qv::label_components(m.px.data(), m.size(), &list, 1);
  ASSERT_EQ(qv::rcm_length(list), 3);
  EXPECT_EQ(qv::rcm_length(list[0]), 3);
  EXPECT_EQ(list[1][0], 9);  // (0 << 16) | 9
  EXPECT_EQ(qv::rcm_length(list[2]), 1);
  m.set(4, 4);
  qv::label_components(m.px.data(), m.size(), &list, 1);  // appends
  ASSERT_EQ(qv::rcm_length(list), 4);
  EXPECT_EQ(list[3][0], (4 << 16) | 4);
  qv::release_component_list(&list);
  qv::label_components(nullptr, m.size(), &list, 1);
  qv::label_components(m.px.data(), {0, 10}, &list, 1);
  EXPECT_EQ(list, nullptr);
}

TEST(EllipseArcs, ExtentChordAndDeviation) {
  // the inverted V with its eighth pixel: chord (2,5)-(9,6) = 7, deviation of (5,2) = 3.1
  Map m(16, 12);
  draw_vee(m, 2, 2, true);
  qv::edge_piece* list = nullptr;
  qv::label_components(m.px.data(), m.size(), &list, 1);
  ASSERT_EQ(qv::rcm_length(list), 1);
  const qv::arc_extent_t e = qv::arc_extent(list[0], qv::rcm_length(list[0]));
  EXPECT_EQ(e.chord, 7);
  EXPECT_EQ(e.deviation, 3);
  qv::release_component_list(&list);
  // a straight run has no deviation; a vertical one measures from its first point
  const int32_t line[4] = {(1 << 16) | 1, (2 << 16) | 2, (3 << 16) | 3, (4 << 16) | 4};
  EXPECT_EQ(qv::arc_extent(line, 4).deviation, 0);
  EXPECT_EQ(qv::arc_extent(line, 4).chord, 4);
  const int32_t column[3] = {(1 << 16) | 5, (2 << 16) | 5, (6 << 16) | 5};
  EXPECT_EQ(qv::arc_extent(column, 3).chord, 0);
  EXPECT_EQ(qv::arc_extent(column, 3).deviation, 5);
}

TEST_F(EllipseDetector, EightPixelPieceBecomesAnArcSevenDoesNot) {
  qv::ellipse_detector()->working_size = {40, 20};
  for (bool eighth : {false, true}) {
    for (bool map_a : {true, false}) {
      Map m(40, 20);
      draw_vee(m, 10, 5, eighth);
      qv::edge_piece *lo = nullptr, *hi = nullptr;
      if (map_a)
        qv::extract_arcs_13(m.px.data(), &lo, &hi);
      else
        qv::extract_arcs_24(m.px.data(), &lo, &hi);
      EXPECT_TRUE(m.clear());
      EXPECT_EQ(qv::rcm_length(lo) + qv::rcm_length(hi), eighth ? 1 : 0) << map_a;
      if (eighth) {
        // a peak above its ends: class 1 on map A, class 2 on map B; sorted by x
        ASSERT_EQ(qv::rcm_length(lo), 1) << map_a;
        const qv::edge_piece arc = lo[0];
        for (int32_t i = 1; i < qv::rcm_length(arc); ++i)
          EXPECT_LT(qv::piece_x(arc[i - 1]), qv::piece_x(arc[i]));
      }
      qv::release_component_list(&lo);
      qv::release_component_list(&hi);
    }
  }
}

TEST_F(EllipseDetector, EdgeMapsSplitByGradientSign) {
  Plane img(120, 120, 220);
  img.fill_ellipse(60, 60, 30, 30, 0, 30);
  qv::ellipse_detector()->working_size = img.size();
  std::vector<uint8_t> a(img.px.size(), 0), b(img.px.size(), 0);
  qv::ellipse_edge_maps(img.px.data(), a.data(), b.data());
  // a dark disc: gx and gy have opposite signs on the upper-right and lower-left quarters
  int a_quarters[4] = {}, b_quarters[4] = {};
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) {
      const int q = (x >= 60) + 2 * (y >= 60);  // 0 upper-left, 1 upper-right, 2 lower-left, 3 lower-right
      ASSERT_FALSE(a[size_t(y) * 120 + x] && b[size_t(y) * 120 + x]);
      a_quarters[q] += a[size_t(y) * 120 + x] == 255;
      b_quarters[q] += b[size_t(y) * 120 + x] == 255;
    }
  EXPECT_GT(a_quarters[1], 20);
  EXPECT_GT(a_quarters[2], 20);
  EXPECT_EQ(a_quarters[0] + a_quarters[3], 0);
  EXPECT_GT(b_quarters[0], 20);
  EXPECT_GT(b_quarters[3], 20);
  EXPECT_EQ(b_quarters[1] + b_quarters[2], 0);
}

// --- centre estimation and voting ---

// Points of a circle's arc, as the labeller and the sort would leave them.
std::vector<int32_t> circle_arc(double cx, double cy, double r, double from_deg, double to_deg) {
  std::vector<int32_t> pts;
  for (double t = from_deg; t <= to_deg; t += 0.25) {
    const int x = int(std::lround(cx + r * std::cos(t * kPi / 180))),
              y = int(std::lround(cy - r * std::sin(t * kPi / 180)));
    const int32_t p = (y << 16) | x;
    if (std::find(pts.begin(), pts.end(), p) == pts.end()) pts.push_back(p);
  }
  std::sort(pts.begin(), pts.end(), [](int32_t u, int32_t v) {
    return qv::piece_x(u) != qv::piece_x(v) ? qv::piece_x(u) < qv::piece_x(v)
                                            : qv::piece_y(u) < qv::piece_y(v);
  });
  return pts;
}

// The arcs of a dark disc: one per class, class 1 the upper-right quarter, 2 the upper-left,
// 3 the lower-left, 4 the lower-right; each pair the passes use gives the disc's centre.
TEST_F(EllipseDetector, DiscArcsByClassAndPairCentres) {
  Plane img(200, 200, 220);
  img.fill_ellipse(100.4, 99.7, 40, 40, 0, 30);
  qv::ellipse_detector()->working_size = img.size();
  std::vector<uint8_t> a(img.px.size(), 0), b(img.px.size(), 0);
  qv::ellipse_edge_maps(img.px.data(), a.data(), b.data());
  qv::edge_piece* c[4] = {};
  qv::extract_arcs_13(a.data(), &c[0], &c[2]);
  qv::extract_arcs_24(b.data(), &c[1], &c[3]);
  const int right[4] = {1, 0, 0, 1}, below[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(qv::rcm_length(c[k]), 1) << "class " << k + 1;
    double mx = 0, my = 0;
    const int32_t n = qv::rcm_length(c[k][0]);
    for (int32_t i = 0; i < n; ++i)
      mx += qv::piece_x(c[k][0][i]) / double(n), my += qv::piece_y(c[k][0][i]) / double(n);
    EXPECT_EQ(mx > 100.4, right[k] == 1) << "class " << k + 1;
    EXPECT_EQ(my > 99.7, below[k] == 1) << "class " << k + 1;
    EXPECT_GT(n, 60) << "class " << k + 1;
  }
  const auto fwd = [](qv::edge_piece p) { return qv::arc_view{p, qv::rcm_length(p), false}; };
  const auto rev = [](qv::edge_piece p) { return qv::arc_view{p, qv::rcm_length(p), true}; };
  struct Pair {
    const char* name;
    qv::arc_view e1, e2;
  };
  const Pair pairs[] = {{"1,2", fwd(c[1][0]), rev(c[0][0])},
                        {"1,4", fwd(c[0][0]), fwd(c[3][0])},
                        {"2,3", rev(c[1][0]), rev(c[2][0])},
                        {"3,4", fwd(c[2][0]), rev(c[3][0])}};
  for (const Pair& pr : pairs) {
    qv::arc_pair_data p{};
    qv::estimate_arc_pair_centre(pr.e1, pr.e2, &p);
    ASSERT_EQ(p.valid, 1) << pr.name;
    EXPECT_NEAR(p.centre.x, 100.4, 1.5) << pr.name;
    EXPECT_NEAR(p.centre.y, 99.7, 1.5) << pr.name;
    EXPECT_GT(p.na, 1) << pr.name;
    EXPECT_LE(p.na, 16) << pr.name;
    // the arguments swapped: the same centre, the two directions exchanged
    qv::arc_pair_data q{};
    qv::estimate_arc_pair_centre(pr.e2, pr.e1, &q);
    ASSERT_EQ(q.valid, 1) << pr.name;
    EXPECT_FLOAT_EQ(q.ta, p.tb) << pr.name;
    EXPECT_NEAR(q.centre.x, p.centre.x, 1e-3) << pr.name;
    EXPECT_NEAR(q.centre.y, p.centre.y, 1e-3) << pr.name;
  }
  // an arc of one point samples nothing
  const int32_t single = (5 << 16) | 5;
  qv::arc_pair_data p{};
  p.valid = 1;
  qv::estimate_arc_pair_centre({&single, 1, false}, fwd(c[0][0]), &p);
  EXPECT_EQ(p.valid, 0);
  for (auto& list : c) qv::release_component_list(&list);
}

TEST(EllipseStages, SortAndMedianSlope) {
  float v[6] = {3, -1, 2, 2, NAN, 0};
  qv::sort_floats(v, 4);
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[3], 3);
  qv::sort_floats(v, 6);  // NaN may land anywhere but stays in the array
  int nans = 0;
  for (float x : v) nans += std::isnan(x);
  EXPECT_EQ(nans, 1);
  // midpoints of a line of slope 2 plus one point with the same x as its partner
  const qv::vec2_f32 m[5] = {{0, 0}, {1, 2}, {2, 4}, {3, 6}, {9, 9}};
  float slope = 0, slopes[4];
  qv::vec2_f32 median{};
  int32_t n = 0;
  ASSERT_TRUE(qv::median_slope(m, 5, &slope, &median, slopes, &n));
  EXPECT_EQ(n, 2);
  EXPECT_FLOAT_EQ(slope, 2);
  EXPECT_FLOAT_EQ(median.x, 2);
  EXPECT_FLOAT_EQ(median.y, 4);
  const qv::vec2_f32 same_x[2] = {{4, 0}, {4, 1}};
  ASSERT_TRUE(qv::median_slope(same_x, 2, &slope, &median, slopes, &n));
  EXPECT_FLOAT_EQ(slope, 1 / 0.00001f);
  EXPECT_FALSE(qv::median_slope(m, 1, &slope, &median, slopes, &n));
  EXPECT_EQ(n, 0);
}

// Slopes that are NaN, infinite or huge must never turn into an accumulator index.
TEST_F(EllipseDetector, NonFiniteSlopesCastNoVotes) {
  const auto arc = circle_arc(100, 100, 40, 10, 80);
  const qv::arc_view arcs[3] = {{arc.data(), int32_t(arc.size()), false},
                                {arc.data(), int32_t(arc.size()), false},
                                {arc.data(), int32_t(arc.size()), false}};
  qv::ellipse_detector()->working_size = {200, 200};
  const float bad[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 3e38f, 1e-30f};
  for (float x : bad) {
    qv::arc_pair_data p{};
    p.ra = p.rb = x;
    p.na = p.nb = 3;
    for (int i = 0; i < 3; ++i) p.sa[i] = p.sb[i] = x;
    ellipse_candidate e{};
    EXPECT_FALSE(qv::fit_ellipse_from_arcs({100, 100}, arcs, p, p, &e)) << x;
    // a centre far outside the image: every axis vote is out of range
    p.ra = 1, p.rb = -1, p.sa[0] = 0.5f, p.sb[0] = -2;
    EXPECT_FALSE(qv::fit_ellipse_from_arcs({x, x}, arcs, p, p, &e)) << x;
  }
}

// --- fisheye views ---

// Every circle the lens shows at least 20 px across its short axis is found with the default
// settings; the four-circle targets come out of the selection in their order. The default
// floor's far circles are flat ellipses (semi-axes 18 to 29 by 2 to 8.5 px): a quarter of one
// deviates from its chord by less than the default minimum arc side of 3 px, so that floor is
// searched with the setting at 1 px, which finds every circle at least 10 px across its short
// axis; the thinner ones are searched at a higher resolution below. The lens moves
// the image ellipse's centre a little away from the projected centre of the floor circle, so
// the ellipse is matched to the centre of the drawn outline.
TEST_F(EllipseDetector, FisheyeViewsCircleMarkersFound) {
  int markers = 0, found_markers = 0, small = 0;
  double worst = 0;
  for (int cam = 0; cam < 4; ++cam)
    for (int floor = 0; floor < 2; ++floor) {
      const qvx_scene::Floor fl = floor ? detect_test::circles_for_camera(cam) : qvx_scene::default_floor();
      const qvx_scene::Scene scene = detect_test::render_view(cam, fl);
      Plane img(scene.width, scene.height);
      img.px = scene.gray();
      const double min_minor = floor ? 10 : 5;  // semi-minor axis, px
      qv::ellipse_detector()->min_arc_side = floor ? 3.0f : 1.0f;
      std::vector<ellipse_candidate> found = detect(img);
      std::vector<detect_test::Outline> truth;
      for (const auto& c : scene.circle_centres) {
        const detect_test::Outline o = detect_test::circle_outline(cam, fl.circles[size_t(c.object)]);
        if (o.minor < min_minor) {
          ++small;
          continue;
        }
        ++markers;
        truth.push_back(o);
        const ellipse_candidate* e = nearest(found, o.x, o.y, 4.0);
        EXPECT_NE(e, nullptr) << "camera " << cam << " floor " << floor << " circle " << c.object << " at "
                              << o.x << ", " << o.y << ", axes " << o.major << ", " << o.minor;
        if (!e) continue;
        ++found_markers;
        worst = std::max(worst, std::hypot(e->xc - o.x, e->yc - o.y));
      }
      if (floor == 0) continue;
      ASSERT_EQ(truth.size(), 4u) << "camera " << cam;
      std::sort(truth.begin(), truth.end(),
                [](const detect_test::Outline& u, const detect_test::Outline& v) { return u.x < v.x; });
      for (int pair : {0, 2})
        if (truth[size_t(pair)].y > truth[size_t(pair) + 1].y)
          std::swap(truth[size_t(pair)], truth[size_t(pair) + 1]);
      ellipse_list list{int32_t(found.size()), int32_t(found.size()), found.data()};
      ellipse_candidate out[4];
      ASSERT_EQ(qv::select_distinct_ellipses(&list, out), 4) << "camera " << cam;
      for (int k = 0; k < 4; ++k)
        EXPECT_LT(std::hypot(out[k].xc - truth[size_t(k)].x, out[k].yc - truth[size_t(k)].y), 4.0)
            << "camera " << cam << " slot " << k;
    }
  std::printf(
      "fisheye circles: %d of %d found (%d narrower than 10 px left out), worst centre offset %.2f px\n",
      found_markers, markers, small, worst);
}

// The default floor's flattest far circles (semi-axes 22 by 3.1 and 18 by 2 px at 1280 x 800)
// are not found at the views' own resolution with any setting: their arcs are there, but the
// votes from chords across a 4 to 6 px band give wrong axes, and with a semi-minor axis of 2 px
// the contour test's tolerance of 0.3 on the normalised equation is a band of 0.6 px. A camera
// with three times the resolution shows them: a 400 x 250 window of such a view around each is
// enough (the window must stay large, the centre-distance limit is a fraction of its diagonal).
TEST_F(EllipseDetector, FlattestFarCirclesFoundAtThreeTimesTheResolution) {
  constexpr int kScale = 3, kWindowW = 400, kWindowH = 250;
  const qvx_scene::Floor fl = qvx_scene::default_floor();
  qv::ellipse_detector()->min_arc_side = 1.0f;
  int flat = 0;
  for (int cam = 0; cam < 4; ++cam)
    for (size_t c = 0; c < fl.circles.size(); ++c) {
      const detect_test::Outline o = detect_test::circle_outline(cam, fl.circles[c]);
      if (!(o.minor > 0 && o.minor < 5)) continue;
      ++flat;
      const detect_test::Outline big = detect_test::circle_outline(cam, fl.circles[c], kScale);
      const int x0 = int(big.x) - kWindowW / 2, y0 = int(big.y) - kWindowH / 2;
      const qvx_scene::Scene scene = detect_test::render_window(cam, fl, kScale, x0, y0, kWindowW, kWindowH);
      Plane img(scene.width, scene.height);
      img.px = scene.gray();
      const std::vector<ellipse_candidate> found = detect(img);
      const ellipse_candidate* e = nearest(found, big.x - x0, big.y - y0, 2.0 * kScale);
      ASSERT_NE(e, nullptr) << "camera " << cam << " circle " << c << ", axes " << o.major << ", " << o.minor;
      std::printf("camera %d circle %zu (axes %.1f, %.1f px): centre off by %.2f px of the view\n", cam, c,
                  o.major, o.minor, std::hypot(e->xc - (big.x - x0), e->yc - (big.y - y0)) / kScale);
    }
  EXPECT_EQ(flat, 4);
}

}  // namespace
