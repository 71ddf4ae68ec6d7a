// Bad and mismatched input: every entry point answers its failure value and stays inside the
// arrays it is given (the sanitiser build holds it to that); and the known-positions hook.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mevra.h"
#include "mevra_rect_check.h"
#include "mevra_truth.h"

namespace {

// Each test starts with a new handle that has no picture. The pixels sit in a member, so they
// outlive the call that hands them over and are freed only after the handle is closed.
class Input : public ::testing::Test {
 protected:
  void SetUp() override { h_ = qvx_cal_smart_open(); }
  void TearDown() override { qvx_cal_smart_close(h_); }
  void show(int width, int height, uint8_t fill) {
    pixels_.assign((size_t)width * (size_t)height, fill);
    const QVX_CAL_SMART_IMAGE image = {pixels_.data(), height, width, 1};
    // A failed ASSERT in a helper leaves only the helper; the calling test runs on with the
    // failure recorded.
    ASSERT_EQ(qvx_cal_smart_set_image(h_, 0, &image, 0), MEVRA_OK);
  }
  mevra_context* h_ = nullptr;
  std::vector<uint8_t> pixels_;
};

TEST_F(Input, ImagesThatCannotBeKeptAreRefused) {
  // The tall image claims 9000 bytes and the three-channel one 12, while px holds 4, so the
  // refusal has to come before the pixels are read.
  static const uint8_t px[4] = {1, 2, 3, 4};
  const struct {
    QVX_CAL_SMART_IMAGE image;
    const char* what;
  } cases[] = {
      {{nullptr, 2, 2, 1}, "no pixels"}, {{px, 0, 2, 1}, "no rows"},     {{px, 2, -1, 1}, "negative width"},
      {{px, 2, 2, 3}, "three channels"}, {{px, 9000, 1, 1}, "too tall"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qvx_cal_smart_set_image(h_, 0, &c.image, 0), MEVRA_BAD_ARGUMENT) << c.what;
  EXPECT_EQ(qvx_cal_smart_set_image(h_, 0, nullptr, 0), MEVRA_BAD_ARGUMENT);
  const QVX_CAL_SMART_IMAGE good = {px, 2, 2, 1};
  for (int camera : {-1, (int)MEVRA_CAMERAS})
    EXPECT_EQ(qvx_cal_smart_set_image(h_, camera, &good, 0), MEVRA_BAD_ARGUMENT);
  EXPECT_EQ(qvx_cal_smart_set_image(nullptr, 0, &good, 0), MEVRA_BAD_ARGUMENT);
}

TEST_F(Input, BoardSearchesWithBadArgumentsAnswerErrorAndWriteNothing) {
  std::vector<mevra_marker_point> points(24);
  // -7 is no possible count, so finding it unchanged at the end shows that the refused calls did
  // not write it.
  int32_t found = -7;
  // no picture yet
  EXPECT_EQ(qvx_cal_smart_findchessboard(h_, 0, {6, 4}, points.data(), &found, 0), MEVRA_BOARD_ERROR);
  // With a picture in place, the rows below have to fail through their own bad argument. The 65 x
  // 2 board would need 130 points where 24 are supplied, so its size must be refused before the
  // points are read.
  show(64, 48, 128);
  const struct {
    mevra_context* h;
    int32_t camera;
    mevra_grid_dims dims;
    bool points, count;
  } cases[] = {
      {nullptr, 0, {6, 4}, true, true}, {h_, -1, {6, 4}, true, true}, {h_, 8, {6, 4}, true, true},
      {h_, 0, {1, 4}, true, true},      {h_, 0, {6, 0}, true, true},  {h_, 0, {65, 2}, true, true},
      {h_, 0, {6, -4}, true, true},     {h_, 0, {6, 4}, false, true}, {h_, 0, {6, 4}, true, false},
  };
  for (const auto& c : cases)
    for (bool estimate : {false, true}) {
      auto* call = estimate ? qvx_cal_smart_estimate_chessboard : qvx_cal_smart_findchessboard;
      EXPECT_EQ(
          call(c.h, c.camera, c.dims, c.points ? points.data() : nullptr, c.count ? &found : nullptr, 0),
          MEVRA_BOARD_ERROR);
    }
  EXPECT_EQ(found, -7);
}

TEST_F(Input, BoardsThatAreNotThereAreNotFound) {
  show(200, 120, 90);  // flat grey: no crossings
  const struct {
    float x, y;
    const char* what;
  } given[] = {{50, 50, "inside"},
               {-1e9f, 3e9f, "far outside"},
               {NAN, 4, "not a number"},
               {0, 0, "all at the origin"}};
  for (const auto& g : given) {
    std::vector<mevra_marker_point> points(12);
    // Slot k is column k % 4 of row k / 4, so slot 6 of the first case lies at (70, 60). Near -1e9
    // neighbouring floats are 64 apart, so the offsets vanish and the points of that case
    // coincide.
    for (size_t k = 0; k < points.size(); ++k)
      points[k].img_x = g.x + (float)(k % 4) * 10, points[k].img_y = g.y + (float)(k / 4) * 10;
    // Without this the origin case would be an ordinary grid with 10 px spacing. It is picked by
    // its label, so the two strings must stay equal.
    if (std::strcmp(g.what, "all at the origin") == 0)
      for (mevra_marker_point& p : points) p.img_x = p.img_y = 0;
    int32_t found = -1;
    EXPECT_EQ(qvx_cal_smart_findchessboard(h_, 0, {4, 3}, points.data(), &found, 0), MEVRA_BOARD_SOME)
        << g.what;
    EXPECT_EQ(found, 0) << g.what;
    // the estimate of a board searched with other dimensions searches afresh
    EXPECT_EQ(qvx_cal_smart_estimate_chessboard(h_, 0, {3, 4}, points.data(), &found, 0), MEVRA_BOARD_SOME)
        << g.what;
    EXPECT_EQ(found, 0) << g.what;
  }
}

TEST_F(Input, MarkerCallsOutOfRangeAnswerTheirFailureValues) {
  std::vector<mevra_marker_point> markers(8);
  EXPECT_EQ(qvx_cal_smart_findmarker(h_, 0, markers.data(), 0), MEVRA_BAD_ARGUMENT);
  EXPECT_EQ(qvx_cal_smart_findmarker(h_, 0, markers.data(), 65), MEVRA_BAD_ARGUMENT);
  EXPECT_EQ(qvx_cal_smart_findmarker(h_, 0, nullptr, 8), MEVRA_BAD_ARGUMENT);
  EXPECT_EQ(qvx_cal_smart_findmarker(h_, 0, markers.data(), 8), MEVRA_NOT_FOUND) << "no picture";
  show(30, 30, 200);
  // Only 8 makes whole markers of four vertices, and its points all lie at (0, 0) on a flat
  // picture, so there is nothing to find either.
  for (int32_t count : {1, 3, 6, 7, 8})
    EXPECT_EQ(qvx_cal_smart_findmarker(h_, 0, markers.data(), count), MEVRA_NOT_FOUND) << count;
  EXPECT_EQ(qvx_cal_smart_getCandidateCount(h_, 0), 0);
  // There are no candidates, so even index 0 is out of range here.
  for (auto [k, j] : {std::pair{0, 0}, {-1, 0}, {0, -1}, {10, 0}}) {
    const mevra_vec2 v = qvx_cal_smart_getMappingPoint(h_, 0, k, j);
    EXPECT_EQ(v.x, -1);
    EXPECT_EQ(v.y, -1);
    EXPECT_EQ(qvx_cal_smart_getMappingScore(h_, 0, k), MEVRA_NO_SCORE);
  }
  EXPECT_EQ(qvx_cal_smart_getCandidateCount(nullptr, 0), 0);
}

TEST_F(Input, CloudAndGridCallsStayWithinTheirCounts) {
  show(40, 40, 10);
  EXPECT_EQ(qvx_cal_smart_getCloudMappingPoint(h_, 0), 0);
  float sentinel[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  // Four points at a stride of 32 bytes would overrun the 32 bytes of sentinel, but the cloud is
  // empty, so nothing may be written.
  EXPECT_EQ(qvx_cal_smart_getPhyCloudMappingPoints(h_, 0, sentinel, 32, 4), 0);
  EXPECT_EQ(qvx_cal_smart_getPhyCloudMappingPoints(h_, 0, sentinel, 4, 1), 0) << "stride below one point";
  EXPECT_EQ(sentinel[0], 5);
  mevra_vec2 near[2] = {{7, 7}, {7, 7}};
  int32_t count = -1;
  // Converting -1e30 or NaN to an int is undefined in C++, so such positions have to be caught
  // while they are still floats. count starts at -1, so the first call must write the 0.
  for (mevra_vec2 at : {mevra_vec2{20, 20}, {-1e30f, 5}, {NAN, NAN}}) {
    EXPECT_EQ(qvx_cal_smart_getImgMappingPoints(h_, 0, at, 2, near, &count), 0);
    EXPECT_EQ(count, 0);
  }
  EXPECT_EQ(qvx_cal_smart_getImgMappingPoints(h_, 0, {20, 20}, 2, nullptr, &count), 0);
  EXPECT_EQ(near[0].x, 7);
  // grids whose count does not match their dimensions are not kept
  std::vector<mevra_vec2> grid(1024, {1, 1});
  // Each of these four calls has one flaw: 1000 points for 32 * 32 = 1024, marker -1, three values
  // without an array, and a NaN scale.
  qvx_cal_smart_regRectMarkerContour(h_, 0, 0, 32, 32, grid.data(), 1000);
  qvx_cal_smart_regRectMarkerContour(h_, 0, -1, 32, 32, grid.data(), 1024);
  qvx_cal_smart_updateRectMarker(h_, 0, 0, 32, 32, grid.data(), 1024, nullptr, 3, 1.44f);
  qvx_cal_smart_updateRectMarker(h_, 0, 0, 32, 32, grid.data(), 1024, nullptr, 0, NAN);
  uint64_t results[MEVRA_CAMERAS + 2] = {};
  EXPECT_EQ(qvx_cal_smart_validateRectMarker(h_, results, 2), MEVRA_NOT_FOUND) << "no grid kept";
  EXPECT_EQ(qvx_cal_smart_validateRectMarker(h_, nullptr, 2), MEVRA_BAD_ARGUMENT);
  EXPECT_EQ(qvx_cal_smart_validateRectMarker(h_, results, -1), MEVRA_BAD_ARGUMENT);
  // kept grids without detected corners score 0; entries past the cameras are zeroed, and no
  // more entries are written than asked for
  qvx_cal_smart_regRectMarkerContour(h_, 0, 0, 32, 32, grid.data(), 1024);
  qvx_cal_smart_regRectMarkerContour(h_, 1, 3, 32, 32, grid.data(), 1024);
  // Filling with 99 tells a written zero from an untouched entry. The array is one longer than the
  // count asked for below, and that last entry must keep its 99.
  for (uint64_t& r : results) r = 99;
  EXPECT_EQ(qvx_cal_smart_validateRectMarker(h_, results, MEVRA_CAMERAS + 1), MEVRA_NOT_FOUND);
  for (int k = 0; k <= MEVRA_CAMERAS; ++k) EXPECT_EQ(results[k], 0u) << k;
  EXPECT_EQ(results[MEVRA_CAMERAS + 1], 99u);
}

// The score of a marker's mean corner distance: 1 on the corners, halved each pixel, 0 for no
// distance.
TEST(RectMarkerScore, FallsByHalfEachPixel) {
  // The score is 2 to the power of minus the distance, so 0.5 gives 0.7071. That formula alone
  // would answer 2 for -1 and NaN for NaN, so both need separate handling to reach 0.
  const struct {
    float distance, score;
  } rows[] = {{0, 1}, {1, 0.5f}, {2, 0.25f}, {0.5f, 0.70710678f}, {-1, 0}, {NAN, 0}, {INFINITY, 0}};
  for (const auto& r : rows) EXPECT_FLOAT_EQ(mevra::rect_marker_score(r.distance), r.score) << r.distance;
}

TEST_F(Input, KnownPositionsStandInForDetection) {
  // No camera has a picture in this test, so what camera 2 answers can only be the fed positions,
  // and camera 1, which was fed none, answers an error. The coordinates are exact in binary, so
  // they can be compared for equality.
  std::vector<mevra_vec2> board, markers;
  for (int k = 0; k < 6; ++k) board.push_back({10.5f + k, 20.25f});
  for (int k = 0; k < 4; ++k) markers.push_back({100.0f + k, 50.0f});
  ASSERT_TRUE(mevra::feed_truth(h_, 2, board, markers));
  EXPECT_FALSE(mevra::feed_truth(h_, MEVRA_CAMERAS, board, markers));
  std::vector<mevra_marker_point> points(6), vertices(4);
  int32_t found = 0;
  ASSERT_EQ(qvx_cal_smart_findchessboard(h_, 2, {3, 2}, points.data(), &found, 0), MEVRA_BOARD_ALL);
  EXPECT_EQ(found, 6);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(points[k].img_x, board[k].x);
  ASSERT_EQ(qvx_cal_smart_findmarker(h_, 2, vertices.data(), 4), MEVRA_OK);
  ASSERT_EQ(qvx_cal_smart_getCandidateCount(h_, 2), 1);
  EXPECT_EQ(qvx_cal_smart_getMappingPoint(h_, 2, 0, 3).x, 103.0f);
  EXPECT_EQ(qvx_cal_smart_getMappingScore(h_, 2, 0), 0.0f);
  // the other cameras still detect
  EXPECT_EQ(qvx_cal_smart_findchessboard(h_, 1, {3, 2}, points.data(), &found, 0), MEVRA_BOARD_ERROR);
}

}  // namespace
