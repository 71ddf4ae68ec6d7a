// Detection on rendered pictures of the sample's front camera: the board's crossings, the
// completion of a half-hidden board, the markers, the outline cloud and the marker grids,
// each held against the renderer's truth.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mevra.h"
#include "mevra_rect_check.h"
#include "mevra_state.h"
#include "mevra_test_scene.h"

namespace {

using mevra_test::kBoardPoints;
using mevra_test::kColumns;
using mevra_test::kMarkerPoints;
using mevra_test::kRows;
using mevra_test::Options;
using mevra_test::Picture;

float distance(mevra_vec2 a, float x, float y) { return std::hypot(a.x - x, a.y - y); }

class Detection : public ::testing::Test {
 protected:
  void SetUp() override { h_ = qvx_cal_smart_open(); }
  void TearDown() override { qvx_cal_smart_close(h_); }

  // The picture as the camera's image; the board's records as the caller hands them in.
  const Picture& show(const Options& o) {
    const Picture& p = mevra_test::picture(o);
    const QVX_CAL_SMART_IMAGE image = p.image();
    EXPECT_EQ(qvx_cal_smart_set_image(h_, 0, &image, 0), MEVRA_OK);
    board_ = p.board;
    return p;
  }
  int32_t find_board(int32_t* found) {
    return qvx_cal_smart_findchessboard(h_, 0, {kColumns, kRows}, board_.data(), found, 0);
  }

  mevra_context* h_ = nullptr;
  std::vector<mevra_marker_point> board_;
};

TEST_F(Detection, BoardCrossingsLieWithinATenthOfAPixel) {
  struct Case {
    Options options;
    const char* what;
  };
  const Case cases[] = {
      {{}, "square to the car"},
      {{12, false, 2, 1.5f, 40}, "turned 12 degrees"},
      {{-8, false, -4, 3, -80}, "turned -8 degrees, start further off"},
  };
  for (const Case& c : cases) {
    const Picture& p = show(c.options);
    int32_t found = 0;
    ASSERT_EQ(find_board(&found), MEVRA_BOARD_ALL) << c.what;
    ASSERT_EQ(found, kBoardPoints) << c.what;
    double sum = 0;
    for (int k = 0; k < kBoardPoints; ++k)
      sum += std::pow(distance(p.board_truth[k], board_[k].img_x, board_[k].img_y), 2);
    EXPECT_LT(std::sqrt(sum / kBoardPoints), 0.1) << c.what;
  }
}

TEST_F(Detection, HalfHiddenBoardIsCompletedWithinAPixel) {
  Options o;
  o.hide_right_half = true;
  const Picture& p = show(o);
  int32_t found = 0;
  ASSERT_EQ(find_board(&found), MEVRA_BOARD_SOME);
  EXPECT_EQ(found, kBoardPoints / 2);
  // the found ones are the visible left half, in their slots
  for (int k = 0; k < kBoardPoints; ++k) {
    if (k % kColumns >= kColumns / 2) continue;
    EXPECT_LT(distance(p.board_truth[k], board_[k].img_x, board_[k].img_y), 0.1) << k;
  }
  qvx_cal_smart_estimate_chessboard(h_, 0, {kColumns, kRows}, board_.data(), &found, 0);
  ASSERT_EQ(found, kBoardPoints);
  for (int k = 0; k < kBoardPoints; ++k)
    EXPECT_LT(distance(p.board_truth[k], board_[k].img_x, board_[k].img_y), 1.0) << "crossing " << k;
}

TEST_F(Detection, BestMarkerCandidateLiesWithinAThirdOfAPixelPerVertex) {
  const Picture& p = show({});
  std::vector<mevra_marker_point> markers = p.markers;
  ASSERT_EQ(qvx_cal_smart_findmarker(h_, 0, markers.data(), kMarkerPoints), MEVRA_OK);
  const int32_t n = qvx_cal_smart_getCandidateCount(h_, 0);
  ASSERT_GE(n, 1);
  EXPECT_LE(n, 10);
  for (int j = 0; j < kMarkerPoints; ++j) {
    const mevra_vec2 v = qvx_cal_smart_getMappingPoint(h_, 0, 0, j);
    EXPECT_LT(distance(p.marker_truth[j], v.x, v.y), 0.3f)
        << "vertex " << j << " at " << v.x << " " << v.y << " truth " << p.marker_truth[j].x << " "
        << p.marker_truth[j].y;
  }
  float previous = 0;
  for (int k = 0; k < n; ++k) {
    const float s = qvx_cal_smart_getMappingScore(h_, 0, k);
    EXPECT_GE(s, previous) << "candidates best first";
    EXPECT_LT(s, 1.0f);
    previous = s;
  }
  EXPECT_LT(qvx_cal_smart_getMappingScore(h_, 0, 0), 0.2f) << "a dark square on a bright floor";
}

// A square of the board is dark with a clean outline, but its corners are crossings: given
// exactly where a marker was expected, the search answers no candidate on it.
TEST_F(Detection, BoardSquaresAreNoMarkers) {
  const Picture& p = show({});
  struct Square {
    int column, row;
  };
  const Square kSquares[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 1}};
  for (const Square& q : kSquares) {
    SCOPED_TRACE(testing::Message() << "square " << q.column << " " << q.row);
    std::vector<mevra_marker_point> corners;
    for (int k : {0, 1, kColumns + 1, kColumns}) {
      const mevra_vec2 at = p.board_truth[(size_t)(q.row * kColumns + q.column + k)];
      mevra_marker_point m{};
      m.img_x = at.x, m.img_y = at.y;
      corners.push_back(m);
    }
    if (qvx_cal_smart_findmarker(h_, 0, corners.data(), 4) != MEVRA_OK) continue;
    for (int c = 0; c < qvx_cal_smart_getCandidateCount(h_, 0); ++c)
      for (int j = 0; j < 4; ++j) {
        const mevra_vec2 v = qvx_cal_smart_getMappingPoint(h_, 0, c, j);
        EXPECT_GT(distance(v, corners[(size_t)j].img_x, corners[(size_t)j].img_y), 3.0f)
            << "candidate " << c << " vertex " << j;
      }
  }
}

TEST_F(Detection, CloudPointsMapToEdgePixelsOfTheOutlines) {
  const Picture& p = show({});
  int32_t found = 0;
  ASSERT_EQ(find_board(&found), MEVRA_BOARD_ALL);
  std::vector<mevra_marker_point> markers = p.markers;
  ASSERT_EQ(qvx_cal_smart_findmarker(h_, 0, markers.data(), kMarkerPoints), MEVRA_OK);
  const int32_t n = qvx_cal_smart_getCloudMappingPoint(h_, 0);
  ASSERT_GT(n, 0);
  std::vector<mevra_marker_point> cloud((size_t)n);
  ASSERT_EQ(qvx_cal_smart_getPhyCloudMappingPoints(h_, 0, cloud.data(), sizeof(mevra_marker_point), n), n);
  int near_edge = 0;
  for (const mevra_marker_point& c : cloud) {
    const mevra_vec2 at = p.project(c.phy_x, c.phy_y);
    mevra_vec2 edges[5];
    int32_t count = -1;
    qvx_cal_smart_getImgMappingPoints(h_, 0, at, 5, edges, &count);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 5);
    for (int i = 1; i < count; ++i)
      EXPECT_LE(distance(edges[i - 1], at.x, at.y), distance(edges[i], at.x, at.y)) << "nearest first";
    if (count > 0 && distance(edges[0], at.x, at.y) < 1.5f) ++near_edge;
  }
  // the outlines are real edges: nearly every cloud point has an edge pixel next to it
  EXPECT_GE(near_edge, n * 95 / 100) << near_edge << " of " << n;
}

TEST_F(Detection, MarkerGridsAreValidatedAgainstTheDetectedCorners) {
  const Picture& p = show({});
  std::vector<mevra_marker_point> markers = p.markers;
  ASSERT_EQ(qvx_cal_smart_findmarker(h_, 0, markers.data(), kMarkerPoints), MEVRA_OK);
  // each marker's 32 x 32 floor grid projected by the true camera, as the caller does
  const float values[3] = {0.25f, 0.5f, 0.75f};
  for (int32_t i = 0; i < 2; ++i) {
    const mevra_marker_point* m = &markers[(size_t)(4 * i)];
    const float cx = (m[0].phy_x + m[1].phy_x + m[2].phy_x + m[3].phy_x) / 4;
    const float cy = (m[0].phy_y + m[1].phy_y + m[2].phy_y + m[3].phy_y) / 4;
    for (float scale : {1.8f, 1.44f}) {
      const float h = scale * m[0].block_size / 32;
      std::vector<mevra_vec2> grid;
      for (int j = 0; j < 32; ++j)
        for (int k = 0; k < 32; ++k) grid.push_back(p.project(cx - 16 * h + k * h, cy - 16 * h + j * h));
      if (scale == 1.8f)
        qvx_cal_smart_regRectMarkerContour(h_, 0, i, 32, 32, grid.data(), 1024);
      else
        qvx_cal_smart_updateRectMarker(h_, 0, i, 32, 32, grid.data(), 1024, values, 3, scale);
    }
  }
  // camera 0's two markers: the grid bends with the lens between its points, a few tenths of
  // a pixel, which scores above what the calibration asks of a side camera (0.5)
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_LT(mevra::rect_marker_distance(h_->cameras[0], i, h_->cameras[0].grids[i]), 0.6f) << i;
  uint64_t results[4] = {};
  ASSERT_EQ(qvx_cal_smart_validateRectMarker(h_, results, 4), MEVRA_OK);
  float entry[2];
  memcpy(entry, &results[0], sizeof entry);
  for (float score : entry) {
    EXPECT_GT(score, 0.6f);
    EXPECT_LE(score, 1.0f);
  }
  for (int k = 1; k < 4; ++k) EXPECT_EQ(results[k], 0u) << "no grid of camera " << k;
  // a grid moved 3 px off the corners scores below every camera's bar (0.3)
  std::vector<mevra_vec2> moved = h_->cameras[0].grids[1].points;
  for (mevra_vec2& q : moved) q.x += 3;
  qvx_cal_smart_updateRectMarker(h_, 0, 1, 32, 32, moved.data(), 1024, values, 3, 1.44f);
  ASSERT_EQ(qvx_cal_smart_validateRectMarker(h_, results, 1), MEVRA_OK);
  memcpy(entry, &results[0], sizeof entry);
  EXPECT_GT(entry[0], 0.6f);
  EXPECT_LT(entry[1], 0.3f);
}

// A marker seen edge-on far out in a side camera's lens: a thin slanted parallelogram a few
// pixels from a board's squares, drawn with 8 x 8 supersampling. Whatever finds it (rectangle
// detector, corners, or the dark shape itself) must answer its own corners, refined from its
// sides, not those of the squares beside it, from starts a few pixels off.
struct Sliver {
  static constexpr int kWidth = 200, kHeight = 160;
  std::vector<uint8_t> gray = std::vector<uint8_t>((size_t)kWidth * kHeight);
  // bottom left, bottom right, top left, top right, as the search is given them
  mevra_vec2 corners[4] = {{60.3f, 130.6f}, {74.8f, 129.2f}, {84.1f, 40.35f}, {101.7f, 33.8f}};

  static bool inside(const std::vector<mevra_vec2>& poly, float x, float y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
      if ((poly[i].y > y) != (poly[j].y > y) &&
          x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
        in = !in;
    return in;
  }
  Sliver() {
    const std::vector<mevra_vec2> marker = {corners[0], corners[1], corners[3], corners[2]};
    // Two of a board's dark squares just right of the marker's long side, a light one between.
    const std::vector<mevra_vec2> dark1 = {{80, 128}, {110, 126}, {118, 90}, {90, 92}},
                                  light = {{90, 92}, {118, 90}, {126, 56}, {99, 58}},
                                  dark2 = {{99, 58}, {126, 56}, {134, 22}, {107, 24}};
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        int sum = 0;
        for (int sy = 0; sy < 8; ++sy)
          for (int sx = 0; sx < 8; ++sx) {
            // continuous image coordinates: pixel x spans [x, x + 1)
            const float px = (float)x + (sx + 0.5f) / 8, py = (float)y + (sy + 0.5f) / 8;
            int v = 130;  // floor
            if (inside(light, px, py)) v = 235;
            if (inside(dark1, px, py) || inside(dark2, px, py) || inside(marker, px, py)) v = 25;
            sum += v;
          }
        gray[(size_t)y * kWidth + x] = (uint8_t)(sum / 64);
      }
  }
};

TEST(MarkerSearch, EdgeOnMarkerBesideBoardSquaresKeepsItsOwnCorners) {
  const Sliver s;
  mevra_context* h = qvx_cal_smart_open();
  const QVX_CAL_SMART_IMAGE image = {s.gray.data(), Sliver::kHeight, Sliver::kWidth, 1};
  ASSERT_EQ(qvx_cal_smart_set_image(h, 0, &image, 0), MEVRA_OK);
  struct Start {
    float dx, dy;
    const char* what;
  };
  for (const Start& start :
       {Start{0, 0, "at the corners"}, Start{3, -2, "3 px right, 2 up"}, Start{-4, 3, "4 px left, 3 down"}}) {
    SCOPED_TRACE(start.what);
    std::vector<mevra_marker_point> given(4);
    for (int j = 0; j < 4; ++j)
      given[(size_t)j].img_x = s.corners[j].x + start.dx, given[(size_t)j].img_y = s.corners[j].y + start.dy;
    ASSERT_EQ(qvx_cal_smart_findmarker(h, 0, given.data(), 4), MEVRA_OK);
    ASSERT_GE(qvx_cal_smart_getCandidateCount(h, 0), 1);
    for (int j = 0; j < 4; ++j) {
      const mevra_vec2 v = qvx_cal_smart_getMappingPoint(h, 0, 0, j);
      // the acute corners (about 15 degrees) double the error of the sides that meet there
      EXPECT_LT(distance(s.corners[j], v.x, v.y), 0.45f) << "vertex " << j << " at " << v.x << " " << v.y;
    }
  }
  qvx_cal_smart_close(h);
}

}  // namespace
