// The marker search on the sample's cameras: exact pictures leave pose and lens where they
// are, a start one crossing off is found and moved back rather than fitted, a lattice that
// the picture cannot place fails with a reason, and starts across the mounting scatter on
// spoiled pictures end right or as a reported failure, never wrong with a passing score.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cal_sweep.h"
#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_search.h"
#include "log_capture.h"
#include "sample.h"

namespace {

using qvsvm_sweep::Outcome;
using qvsvm_sweep::Picture;
using qvsvm_sweep::SampleRig;

// The camera type's scatter of the curve terms (the sample's "lens_std", in units).
constexpr double kCurveNoise[4] = {3, 0.5, 0.1, 0.02};

// The camera at the truth's pose, to half a millimetre and a hundredth of a degree, and its curve
// terms within the camera type's scatter of the truth's.
void ExpectPoseAndCurveOfTheTruth(SampleRig& rig) {
  const qvsvm_sweep::Error error = qvsvm_sweep::ErrorOf(rig.camera(), rig.truth());
  EXPECT_LT(error.mm, 0.5);
  EXPECT_LT(error.deg, 0.01);
  const float* k = &rig.camera().lens.crv.x;
  const float* t = &rig.truth().lens.crv.x;
  for (int j = 0; j < 4; ++j) EXPECT_LE(std::fabs(k[j] - t[j]), kCurveNoise[j]) << "k" << j;
}

// "Search Markers" of the calibration panel runs under the panel's mask: position, angles and
// the four curve terms. The crossings of a board ahead of the camera do not reach the picture's
// edge, where the higher terms shape the curve.
TEST(MarkerSearchOnExactPictures, LeavesPoseAndCurveWhereTheyWere) {
  for (int c = 0; c < qvsvm_sample::kCameraCount; ++c) {
    SCOPED_TRACE(qvsvm_sample::kCameras[c].name);
    SampleRig rig(c, Picture{});
    rig.reset();
    CalParamMaskScope panel(CAL_MASK_DEFAULT);
    srand(5);
    const float e = cal_research_markers(&rig.camera());
    EXPECT_TRUE(cal_inline_fit_good(e)) << e;
    ExpectPoseAndCurveOfTheTruth(rig);
  }
}

// The panel's "Cal only" on the crossings the search matched: the same bounds.
TEST(MarkerSearchOnExactPictures, FitOfTheMatchedCrossingsHoldsTheCurve) {
  SampleRig rig(0, Picture{});
  rig.reset();
  CAL_V0* record = GetCAL_V0(&rig.camera());
  const int32_t n = qv::rcm_length(record->points);
  ASSERT_GT(n, 8);
  {
    CalParamMaskScope pose(0xFF);
    ASSERT_TRUE(cal_inline_fit_good(search_markers(&rig.camera())));
  }
  // the points' image positions at the crossings the search found (the truth's, to 0.05 px)
  rig.camera().MapPhyToStdCoord(&record->points[0].img.x, sizeof(MarkerPoint), &record->points[0].phy.x,
                                sizeof(MarkerPoint), n, 3);
  CalParamMaskScope panel(CAL_MASK_DEFAULT);
  cal_fit_drop_outliers(&rig.camera(), record->points, n);
  ExpectPoseAndCurveOfTheTruth(rig);
}

// Points far out in the lens bound the curve: the terms are fitted there.
TEST(LensSupport, PointsOutToThePicturesEdgeKeepTheCurveTerms) {
  SampleRig rig(0, Picture{});
  rig.reset();
  TQVCamera& camera = rig.camera();
  std::vector<MarkerPoint> points;
  // floor points seen all across the picture, out to its corners
  for (float x = -6000; x <= 6000; x += 600)
    for (float y = 4700; y <= 12000; y += 600) {
      MarkerPoint p{};
      p.phy = {x, y, 0};
      camera.MapPhyToStdCoord(&p.img.x, 8, &p.phy.x, 12, 1, 3);
      if (p.img.x > 10 && p.img.y > 10 && p.img.x < 1270 && p.img.y < 790) points.push_back(p);
    }
  CalFitContext wide;
  wide.camera = &camera;
  cal_pairs_append(&wide, points.data(), (int32_t)points.size());
  EXPECT_EQ(cal_supported_mask(&wide, CAL_MASK_DEFAULT), CAL_MASK_DEFAULT);
  cal_pairs_release(&wide);
  // the board's crossings alone: the highest terms go, position and angles stay
  CalFitContext board;
  board.camera = &camera;
  CAL_V0* record = GetCAL_V0(&camera);
  cal_pairs_append(&board, record->points, qv::rcm_length(record->points));
  const uint32_t kept = cal_supported_mask(&board, CAL_MASK_DEFAULT);
  EXPECT_EQ(kept & 0xFF, 0xFFu & CAL_MASK_DEFAULT);
  EXPECT_FALSE(kept & CAL_K3);
  cal_pairs_release(&board);
  CalFitContext none;
  none.camera = &camera;
  EXPECT_EQ(cal_supported_mask(&none, CAL_MASK_DEFAULT), 0xFFu) << "no pair bounds no term";
}

struct Slip {
  int camera;
  double dx, dy;  // mm along the floor: the start stands one crossing off the truth
};

// Started exactly one crossing off, the search's fit agrees with the crossings it finds; the
// picture beyond the board tells, and the camera is moved back.
TEST(LatticeSlip, AStartOneCrossingOffIsMovedBack) {
  const Slip slips[] = {
      {0, 300, 0}, {0, 0, -300}, {1, -300, 0}, {1, 0, 300}, {1, 300, 300}, {3, 300, 0}, {3, 0, -300},
  };
  for (const Slip& s : slips) {
    SCOPED_TRACE(std::string(qvsvm_sample::kCameras[s.camera].name) + " off by " + std::to_string(s.dx) +
                 ", " + std::to_string(s.dy));
    SampleRig rig(s.camera, Picture{0.7, 2, false, 7});
    rig.reset();
    CalParamMaskScope pose(0xFF);
    // what a search from the truth matches in this picture
    ASSERT_TRUE(cal_inline_fit_good(cal_research_markers(&rig.camera())));
    const int32_t found_at_truth = GetCAL_V0(&rig.camera())->outcome.found;
    rig.reset();
    const double along[3] = {1, 0, 0}, across[3] = {0, 1, 0}, none[3] = {0, 0, 0};
    rig.offset(along, s.dx, none, 0);
    rig.offset(across, s.dy, none, 0);
    srand(3);
    const float e = cal_research_markers(&rig.camera());
    const CalOutcome& o = GetCAL_V0(&rig.camera())->outcome;
    const qvsvm_sweep::Error error = qvsvm_sweep::ErrorOf(rig.camera(), rig.truth());
    EXPECT_TRUE(o.success) << o.reason;
    EXPECT_TRUE(cal_inline_fit_good(e)) << e;
    EXPECT_LT(error.mm, qvsvm_sweep::kRightMm);
    EXPECT_LT(error.deg, qvsvm_sweep::kRightDeg);
    EXPECT_GE(4 * o.found, 3 * found_at_truth) << "most of the crossings found from the truth";
  }
}

// A board larger than the marker points on every side: each neighbouring assignment finds as
// many crossings as the right one, so the search cannot place its points and says so.
TEST(LatticeSlip, ABoardThatCannotBePlacedFailsWithAReason) {
  SampleRig rig(0, Picture{0, 0, false, 1, 2});
  rig.reset();
  const CAM_POS start = rig.camera().pos;
  CalParamMaskScope pose(0xFF);
  qvx_test::LogCapture log;
  const float e = cal_research_markers(&rig.camera());
  EXPECT_EQ(e, kCalNoResult);
  const CalOutcome& o = GetCAL_V0(&rig.camera())->outcome;
  EXPECT_FALSE(o.success);
  EXPECT_STREQ(o.method, "marker search");
  EXPECT_NE(std::string(o.reason).find("does not tell"), std::string::npos) << o.reason;
  EXPECT_TRUE(log.contains_text('!', "marker search: 15 of 15 markers, score 10000.000, failed: the picture"))
      << log.dump();
  EXPECT_EQ(memcmp(&start, &rig.camera().pos, sizeof start), 0) << "the camera is where it started";
}

// A few runs of the sweep: the scatter's edge on the cameras whose crossings lie closest
// together (rear and right), on spoiled pictures. With the whole board most starts end right;
// a third hidden leaves too few crossings to be sure of the accuracy.
TEST(ScatterSweep, RunsEndRightOrReportFailure) {
  const struct {
    int camera;
    Picture picture;
    int least_right;  // of 4 starts
  } cases[] = {
      {1, {1.2, 4, false, 11}, 2},
      {3, {0.7, 2, true, 12}, 0},
      {1, {0.7, 0, true, 13}, 0},
      {3, {1.2, 4, false, 14}, 2},
      // a third of the front board hidden: its nine crossings fit within 0.05 px and still
      // left the camera 0.05 to 0.08 degrees off
      {0, {1.2, 2, true, 16}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(qvsvm_sample::kCameras[c.camera].name) + " noise " +
                 std::to_string(c.picture.noise));
    SampleRig rig(c.camera, c.picture);
    int right = 0;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      const qvsvm_sweep::Run run = qvsvm_sweep::SearchFrom(rig, seed * 7919u + c.picture.seed, 50, 3);
      EXPECT_NE(run.outcome, Outcome::kSilentWrong)
          << "seed " << seed << ": " << run.error.mm << " mm " << run.error.deg << " deg " << run.error.rms_px
          << " px, score " << run.score;
      right += run.outcome == Outcome::kRight;
    }
    EXPECT_GE(right, c.least_right);
  }
}

// Starts at corners of the mounting scatter (50 mm on each axis and 3 degrees on every angle)
// on whole boards: where the first search finds no fit, the further starts across the scatter
// do; every run ends right.
TEST(ScatterSweep, StartsAtTheScattersCornersEndRight) {
  const struct {
    int camera;
    Picture picture;
    double sign[3];  // of the offset along each axis and on yaw, pitch and roll alike
  } cases[] = {
      {2, {0.7, 0, false, 21}, {1, -1, 1}},
      // one angle turned back at a time does not bring this start in: all three do
      {3, {0.7, 2, false, 22}, {-1, -1, 1}},
      {0, {1.2, 4, false, 23}, {1, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(qvsvm_sample::kCameras[c.camera].name) + " signs " + std::to_string(c.sign[0]) +
                 " " + std::to_string(c.sign[1]) + " " + std::to_string(c.sign[2]));
    SampleRig rig(c.camera, c.picture);
    rig.reset();
    rig.offset(c.sign, 50, c.sign, 3);
    srand(11);
    CalParamMaskScope pose(0xFF);
    cal_research_markers(&rig.camera());
    const CalOutcome& o = GetCAL_V0(&rig.camera())->outcome;
    const qvsvm_sweep::Error error = qvsvm_sweep::ErrorOf(rig.camera(), rig.truth());
    EXPECT_TRUE(o.success) << o.reason;
    EXPECT_LE(error.mm, qvsvm_sweep::kRightMm);
    EXPECT_LE(error.deg, qvsvm_sweep::kRightDeg);
    EXPECT_LE(error.rms_px, qvsvm_sweep::kRightRmsPx);
  }
}

// Each search's outcome is in the camera's record and in the log: found of expected, the
// score, success or the reason.
TEST(CalibrationOutcome, SearchTellsFoundOfExpectedTheScoreAndTheReason) {
  {
    SampleRig rig(0, Picture{});
    rig.reset();
    CalParamMaskScope pose(0xFF);
    qvx_test::LogCapture log;
    const float e = cal_research_markers(&rig.camera());
    const CalOutcome& o = GetCAL_V0(&rig.camera())->outcome;
    EXPECT_TRUE(o.success) << o.reason;
    EXPECT_EQ(o.score, e);
    EXPECT_EQ(o.found, 15);
    EXPECT_EQ(o.expected, 15);
    EXPECT_STREQ(o.reason, "");
    EXPECT_TRUE(log.contains_text('#', "marker search: 15 of 15 markers, score ")) << log.dump();
  }
  SampleRig rig(2, Picture{0.7, 0, true, 3});
  rig.reset();
  CalParamMaskScope pose(0xFF);
  qvx_test::LogCapture log;
  cal_research_markers(&rig.camera());
  const CalOutcome& o = GetCAL_V0(&rig.camera())->outcome;
  EXPECT_FALSE(o.success) << "a third of the board hidden: too few crossings to be sure";
  EXPECT_EQ(o.expected, 12);
  EXPECT_LT(o.found, o.expected);
  EXPECT_NE(std::string(o.reason).find("fix the camera only to"), std::string::npos) << o.reason;
  EXPECT_TRUE(log.contains_text('!', "marker search: " + std::to_string(o.found) + " of 12 markers"))
      << log.dump();
  const qvsvm_sweep::Error error = qvsvm_sweep::ErrorOf(rig.camera(), rig.truth());
  EXPECT_LT(error.mm, 5) << "the camera keeps its fit";
}

}  // namespace
