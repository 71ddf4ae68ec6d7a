// The single-camera 2D views of the view modes: the diagonal intersection and the row offset,
// the tuned offsets by slot, and on the sample the metrics, the fit of the ground band into
// view 1 (every candidate of the grid evaluated here with the test's own projection
// arithmetic), the front view's scale limit and the unfitted wide front view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "calib/qvsvm_cal_record.h"
#include "render/qvsvm_view_2d.h"
#include "scene/qvsvm_camera.h"
#include "view_mode_test_support.h"
#include "view_test_support.h"
#include "render_test_support.h"
#include "render/qvsvm_vehicle_renderer.h"

namespace {

using qvsvm_test::SampleCoreBase;

// --- pure arithmetic ------------------------------------------------------------------------

TEST(SingleCameraSetup, DiagonalIntersection) {
  // The wanted point is where the line p0-p3 crosses the line p1-p2, so the corners are listed row
  // by row, not around the outline. In the parallel row both lines run in direction (1, 1), and
  // the mean of the four points is (0.5, 1).
  const struct {
    Vec2 p0, p1, p2, p3, want;
  } cases[] = {
      {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {5, 5}},
      {{0, 0}, {0, 2}, {4, 0}, {4, 2}, {2, 1}},
      {{100, 50}, {300, 60}, {110, 250}, {320, 240}, {0, 0}},  // computed below
      {{0, 0}, {0, 1}, {1, 2}, {1, 1}, {0.5f, 1}},             // parallel lines: the mean
      {{3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}},                // one point: the mean
  };
  for (const auto& c : cases) {
    Vec2 want = c.want;
    if (want.x == 0 && want.y == 0 && c.p0.x == 100) {
      // the line p0-p3 meets p1-p2 where both parametric forms agree
      const double ax = c.p3.x - c.p0.x, ay = c.p3.y - c.p0.y, bx = c.p2.x - c.p1.x, by = c.p2.y - c.p1.y;
      // Crossing both sides with the direction of p1-p2 removes that line's own parameter and
      // leaves t along p0-p3. For this row t = 39900 / 77900, about 0.512, which puts the point
      // near (212.68, 147.32).
      const double t = ((c.p1.x - c.p0.x) * by - (c.p1.y - c.p0.y) * bx) / (ax * by - ay * bx);
      want = {(float)(c.p0.x + t * ax), (float)(c.p0.y + t * ay)};
    }
    const Vec2 got = DiagonalIntersection(c.p0, c.p1, c.p2, c.p3);
    EXPECT_NEAR(got.x, want.x, 1e-3) << c.p0.x << "," << c.p0.y;
    EXPECT_NEAR(got.y, want.y, 1e-3) << c.p0.x << "," << c.p0.y;
  }
}

struct SingleCameraSetupRowOffset : qvsvm_test::BareViewCore, ::testing::WithParamInterface<int> {
  void SetUp() override {
    BareViewCore::SetUp();
    SetUiStyle((uint32_t)GetParam(), true);
  }
  // The cases change the display scale as they go, so it is put back to 1 here whichever case ran
  // last.
  void TearDown() override {
    SetDisplayScale(1.0f);
    BareViewCore::TearDown();
  }
};

TEST_P(SingleCameraSetupRowOffset, Compute2DViewOffsetByStyleRowAndDisplayScale) {
  const int style = GetParam();
  // Thresholds in rows, indexed by UI style 0 to 3. Style 3 has 0, so there a row inside the 1080
  // gives no offset, while row 1200 still does.
  const float with_flag[4] = {409.5f, 409.5f, 529.5f, 0}, without[4] = {323.1f, 409.5f, 443.1f, 0};
  const struct {
    float row, scale_y;
    bool flag;
    float display_scale;
  } cases[] = {{1080, 1, true, 1.5f},   {1080, 1, true, 1.0f},    {1080, 1, false, 1.5f},
               {900, 1.2f, true, 1.5f}, {900, 1.2f, false, 1.0f}, {500, 1, true, 1.5f},
               {0, 2, true, 1.0f},      {1200, 1, true, 1.0f}};
  for (const auto& c : cases) {
    SetDisplayScale(c.display_scale);
    const float T = c.flag ? with_flag[style] : without[style];
    // The scaled distance of the row from row 1080. Row 900 at scale 1.2 gives 216, and row 1200
    // gives -120, which lies under every threshold in the tables.
    float d = (1080 - c.row) * c.scale_y;
    float want = 0;
    // The offset is what the distance lacks to the threshold, as a negative fraction of 960, and a
    // display scale below 1.5 divides it by a further 1.5. Style 0 with the flag, d = 216 and
    // display scale 1.5 gives (216 - 409.5) / 960, about -0.2016. At d = 580 every threshold is
    // passed and the offset is 0.
    if (T > d) want = (d - T) / (c.display_scale < 1.5f ? 1.5f : 1.0f) / 960;
    // The 123 and the 7 are x inputs that must have no effect: the result's x is expected to be
    // exactly 0.
    const Vec2 got = Compute2DViewOffset({123, c.row}, {7, c.scale_y}, c.flag);
    EXPECT_EQ(got.x, 0);
    EXPECT_NEAR(got.y, want, 1e-6) << "row " << c.row << " flag " << c.flag << " scale " << c.display_scale;
  }
  // row 1080: -T / 960 at display scale 1.5, -T / 1440 at 1
  SetDisplayScale(1.5f);
  EXPECT_NEAR(Compute2DViewOffset({0, 1080}, {1, 1}, true).y, -with_flag[style] / 960, 1e-6);
  SetDisplayScale(1.0f);
  EXPECT_NEAR(Compute2DViewOffset({0, 1080}, {1, 1}, true).y, -with_flag[style] / 1440, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Styles, SingleCameraSetupRowOffset, ::testing::Values(0, 1, 2, 3));

// Translation (0.1, 0.2), direction (1, 0) and scale (0.8, 0.9): the sums expected in the offset
// test start from these numbers, so changing one here changes them too.
SingleCamViewParams some_params() {
  return {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0.1f, 0.2f}, {1, 0}, {0.8f, 0.9f}, 0};
}

// Floats are compared exactly, which holds for parameters left alone and for those that had zero
// added. Of the three leading vectors only the centre's second component takes part.
bool same(const SingleCamViewParams& a, const SingleCamViewParams& b) {
  return a.translation[0] == b.translation[0] && a.translation[1] == b.translation[1] &&
         a.scale[0] == b.scale[0] && a.scale[1] == b.scale[1] && a.direction[0] == b.direction[0] &&
         a.direction[1] == b.direction[1] && a.centre[1] == b.centre[1] && a.mode == b.mode;
}

TEST(SingleCameraSetup, OffsetsBySlot) {
  InitViewOriginTables();
  ASSERT_EQ(ViewOffsets().size(), 4u);
  const int32_t slot_modes[4] = {0, 1, 8, 9};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(ViewOffsets().at(s).id, slot_modes[s]);
    EXPECT_EQ(ViewOffsetSlotMode(s), slot_modes[s]);
  }
  EXPECT_EQ(ViewOffsetSlotMode(4), -1);
  const SingleCamViewParams in = some_params();
  // With all offsets zero the result equals the input for each mode, including -1 and the modes
  // that own no slot.
  for (int32_t mode = -1; mode <= 99; ++mode) EXPECT_TRUE(same(ApplyViewOffsets(mode, in), in)) << mode;
  // slot 2 belongs to V2D_REAR; every mode without a slot (45 among them) takes slot 0's
  ViewOffsets()[2].vp_origin[1] = 0.25f;
  // Slots 0 and 2 get offsets in different fields, so each result shows which slot it was built
  // from.
  ViewOffsets()[0].scale[0] = 0.5f;
  ViewOffsets()[0].direction[1] = -1;
  // 0.2 + 0.25 from slot 2. The scale stays 0.8 on the next line, so slot 0's 0.5 is not added on
  // top for a mode that has its own slot.
  EXPECT_FLOAT_EQ(ApplyViewOffsets(8, in).translation[1], 0.45f);
  EXPECT_FLOAT_EQ(ApplyViewOffsets(8, in).scale[0], 0.8f);
  for (int32_t mode : {0, 45, 12, 99}) {
    const SingleCamViewParams out = ApplyViewOffsets(mode, in);
    // 0.8 + 0.5 from slot 0, while the translation keeps its 0.2 because slot 2 has no part in
    // these modes.
    EXPECT_FLOAT_EQ(out.scale[0], 1.3f) << mode;
    EXPECT_FLOAT_EQ(out.direction[1], -1) << mode;
    EXPECT_FLOAT_EQ(out.translation[1], 0.2f) << mode;
  }
  InitViewOriginTables();
  EXPECT_TRUE(same(ApplyViewOffsets(45, in), in)) << "the table starts at zero again";
}

TEST(SingleCameraSetup, PrintViewOriginTableListsEverySlot) {
  InitViewOriginTables();
  ViewOffsets()[3].vp_origin[0] = 0.25f;
  testing::internal::CaptureStdout();
  PrintViewOriginTable();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  key      : 3\n  view id  : 9\n  vp_origin: x = 0.25, y = 0.00\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  direction : x = 0.00, y = 0.00\n\n"), std::string::npos) << out;
  // The table outlives the test, so it is zeroed again for whichever test runs next.
  InitViewOriginTables();
}

// Without cameras every setup leaves the parameters as they were and says why.
struct SingleCameraSetupBare : qvsvm_test::BareViewCore {};

TEST_F(SingleCameraSetupBare, WithoutCamerasEveryViewKeepsItsParameters) {
  QV_VEHICLE_SPEC spec = qvsvm_test::SmallCarSpec();
  // The stand-alone spec lives on this test's stack, so the core's own pointer must be back in
  // place before teardown. The checks in between are EXPECT, not ASSERT, so that a failure still
  // reaches the line that restores it.
  QV_VEHICLE_SPEC* const own = core->vehicle;  // the core frees its own
  core->vehicle = &spec;
  CamView2D() = CamView2DState{};
  CamView2D().main = some_params();
  qvx_test::LogCapture log;
  SetupFront2DView();
  SetupRear2DView();
  SetupWideFront2DView(4000);
  SetupWideRear2DView(4000);
  SetupMirror2DView();
  EXPECT_TRUE(same(CamView2D().main, some_params()));
  // The camera name still has its default value, so none of the five setups got as far as choosing
  // a camera.
  EXPECT_STREQ(CamView2D().camera, CamView2DState{}.camera);
  EXPECT_TRUE(log.contains_text('!', "no camera \"front\"")) << log.dump();
  core->vehicle = own;
  CamView2D() = CamView2DState{};
}

// --- on the sample ----------------------------------------------------------------------------

struct SingleCameraSetupSample : SampleCoreBase {
  void SetUp() override {
    StartCore(0, qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight);
    front = CameraNamed(&core, "front");
    rear = CameraNamed(&core, "rear");
    ASSERT_TRUE(front && rear);
    L = core.vehicle->length;
  }
  TQVCamera* front = nullptr;
  TQVCamera* rear = nullptr;
  float L = 0;
};

// Clip coordinates of an image point in pixels, by the test's own arithmetic: the picture
// quad's coordinates, the view matrix, then the orthographic half extents f and e of view 1.
struct Clip {
  float x, y;
};
// The image row is flipped: row 0 maps to +a and row H to -a, while x runs from -1 to 1. The
// matrix is read column by column with z taken as 0, and dividing by f and e makes the view's
// edges -1 and 1.
Clip clip_of(const mat4_t& m, float x, float y, float W, float H, float f, float e) {
  const float a = 765.0f / 1280.0f;
  const float qx = x * 2 / W - 1, qy = ((H - y) * 2 / H - 1) * a;
  return {(m.m[0] * qx + m.m[4] * qy + m.m[12]) / f, (m.m[1] * qx + m.m[5] * qy + m.m[13]) / e};
}

// Projects a world point through the camera and scales the result by inv_area to get a pixel row.
// A smaller row is higher in the picture.
float image_row(const TQVCamera* c, float x, float y, float z) {
  const float in[3] = {x, y, z};
  float out[2];
  c->MapPhyToStdCoord(out, 8, in, 12, 1, 3);
  return out[1] * c->inv_area[1];
}

TEST_F(SingleCameraSetupSample, MetricsFromTheFrontAndRearPoints) {
  CamCalMetrics m;
  BindCameraCalRecords(m);
  ASSERT_TRUE(m.front_valid && m.rear_valid);
  CAL_V0* rec = GetCAL_V0(front);
  // Index 14 is the highest one read below, so a shorter list has to stop the test here.
  ASSERT_GE(qv::rcm_length(rec->points), 15);
  float img[15][2];
  for (int i : {4, 6, 12, 14}) front->MapPhyToStdCoord(img[i], 8, &rec->points[i].phy.x, 32, 1, 3);
  // The spans are plain distances in the camera's standard coordinates, without the inv_area
  // factor that gives pixels: points 4 to 12 for x, 4 to 6 for y.
  EXPECT_NEAR(m.front_span_x, std::hypot(img[4][0] - img[12][0], img[4][1] - img[12][1]), 1e-3);
  EXPECT_NEAR(m.front_span_y, std::hypot(img[4][0] - img[6][0], img[4][1] - img[6][1]), 1e-3);
  const float gx =
      (rec->points[4].phy.x + rec->points[6].phy.x + rec->points[12].phy.x + rec->points[14].phy.x) / 4;
  EXPECT_NEAR(m.front_ground_centre.x, gx, 1e-3);
  EXPECT_TRUE(std::isfinite(m.front_image_centre.x) && std::isfinite(m.rear_image_centre.y));
}

// The fit's winner qualifies and no candidate of the grid lies nearer to the edges; the
// horizontal fit keeps both sides of the band inside the view, one step wider does not.
TEST_F(SingleCameraSetupSample, FitTakesTheBestCandidateOfTheGrid) {
  const SingleCamViewParams p = {
      {0, L, 0}, {-3000, L + 2000, 0}, {3000, L + 2000, 0}, {0, -0.3f}, {1, 0}, {0.8f, 0.8f}, 0};
  SingleCamViewParams q = p;
  // The fit works on q in place, and p keeps the start values from which the grid below is
  // rebuilt. The 2000, 1000000 and 100 return in the band's top row.
  Fit2DViewToCamera(front, L, 2000, 1000000, 100, q);

  float W = 0, H = 0;
  SingleCamImageSize(front, &W, &H);
  const rect_i16 vp = view(1)->viewport;
  const float vw = vp.right - vp.left, vh = vp.bottom - vp.top;
  const float f = vw / W, e = f * vh / vw;
  // The higher of the two projected points, moved 100 rows up but not above row 40. Rows 180 and
  // 150 give 50; rows 180 and 120 would give 20 and so become 40.
  const float r_top = std::max(
      40.0f, std::min(image_row(front, 0, L + 2000, 1602), image_row(front, 0, L + 1000000, 3000)) - 100);
  // The ground at the distance L, 50 rows further down, kept at least 10 rows above the image's
  // lower end.
  const float r_bottom = std::min(H - 10, image_row(front, 0, L, 0) + 50);
  auto distance = [&](const SingleCamViewParams& c, bool* ok) {
    mat4_t m = Mat4Identity();
    BuildSingleCamViewMatrix(&m, front, &c);
    const float S = clip_of(m, W / 2, r_top, W, H, f, e).y, U = clip_of(m, W / 2, r_bottom, W, H, f, e).y;
    *ok = S > 1.05f && U < -1.05f;
    // A candidate qualifies when the band reaches past both edges by more than 0.05, and the
    // nearest to that limit wins. S = 1.08 and U = -1.09 give hypot(-0.04, 0.03) = 0.05.
    return std::hypot(U + 1.05f, S - 1.05f);
  };
  float best = std::numeric_limits<float>::infinity();
  int candidates = 0;
  const float s0 = p.scale[1] + 0.4f, t0 = p.translation[1];
  // The scale goes from 1.2 down to just above 0.36 in steps of 0.01, with about eight
  // translations from -0.3 downwards for each. That makes some 670 candidates, so the count check
  // of 500 shows that the grid really ran.
  for (int i = 0; s0 - 0.01f * i > 0.3f * s0; ++i)
    for (int j = 0; t0 - 0.05f * j > t0 - 0.4f; ++j) {
      SingleCamViewParams c = p;
      c.scale[1] = s0 - 0.01f * i;
      c.translation[1] = t0 - 0.05f * j;
      bool ok = false;
      const float d = distance(c, &ok);
      ++candidates;
      if (ok) best = std::min(best, d);
    }
  EXPECT_GT(candidates, 500);
  ASSERT_TRUE(std::isfinite(best)) << "some candidate qualifies on the sample";
  // Only the two vertical values are taken from the fit, so the winner is measured on the same
  // base as the candidates, without the fitted x scale.
  SingleCamViewParams winner = p;
  winner.scale[1] = q.scale[1];
  winner.translation[1] = q.translation[1];
  bool ok = false;
  // Distances are compared rather than the scale and translation themselves, so two candidates
  // that are equally near both pass.
  EXPECT_NEAR(distance(winner, &ok), best, 1e-4);
  EXPECT_TRUE(ok) << "S > 1.05 and U < -1.05";

  // horizontal: the band's sides at y0 inside (-1, 1); at scale x + 0.01 one of them outside
  auto inside = [&](float g) {
    // Starts from q, not p: the x scale is tried on top of the vertical fit already found.
    SingleCamViewParams c = q;
    c.scale[0] = g;
    mat4_t m = Mat4Identity();
    BuildSingleCamViewMatrix(&m, front, &c);
    bool in = true;
    for (float x : {-2800.0f, 2800.0f}) {
      const float pt[3] = {x, L, 0};
      float px[2];
      front->MapPhyToStdCoord(px, 8, pt, 12, 1, 3);
      const Clip k = clip_of(m, px[0] * front->inv_area[0], px[1] * front->inv_area[1], W, H, f, e);
      in = in && k.x > -1 && k.x < 1;
    }
    return in;
  };
  // A changed x scale must be the largest step that fits. An unchanged one means that the band
  // fitted at once, or that it still does not fit at 0.31, near the lower end of the steps.
  if (q.scale[0] != p.scale[0]) {
    EXPECT_TRUE(inside(q.scale[0]));
    EXPECT_FALSE(inside(q.scale[0] + 0.01f));
  } else {
    EXPECT_TRUE(inside(q.scale[0]) || !inside(0.31f)) << "kept: fits at once or never within the steps";
  }
  EXPECT_LE(q.scale[0], p.scale[0]);
  // The small tolerance allows for float rounding at the lower limit of 0.3.
  EXPECT_GE(q.scale[0], 0.3f - 1e-6f);
}

// Calibration points close together give a large scale: limited to 1 before the fit.
TEST_F(SingleCameraSetupSample, TheFrontScaleIsLimitedToOne) {
  CAL_V0* rec = GetCAL_V0(front);
  // Points 6 and 12 move to 5 units from point 4 along each axis, which shrinks both spans and
  // drives the scale computed from them above 1.
  for (int i : {6, 12}) rec->points[i].phy = {rec->points[4].phy.x + 5, rec->points[4].phy.y + 5, 0};
  CamCalMetrics m;
  BindCameraCalRecords(m);
  ASSERT_TRUE(m.front_valid);
  ASSERT_GT(532.3f / m.front_span_x, 1) << "the points are close enough";
  SetupFront2DView();
  // The expected view starts at scale (1, 1) and goes through the same fit with the same
  // arguments, so the results can be compared exactly.
  SingleCamViewParams want = {
      {0, L, 0}, {-3000, L + 2000, 0}, {3000, L + 2000, 0}, {0, -0.3f}, {1, 0}, {1, 1}, 0};
  Fit2DViewToCamera(front, L, 2000, 1000000, 100, want);
  EXPECT_EQ(CamView2D().main.scale[0], want.scale[0]);
  EXPECT_EQ(CamView2D().main.scale[1], want.scale[1]);
  EXPECT_EQ(CamView2D().main.translation[1], want.translation[1]);
  EXPECT_STREQ(CamView2D().camera, "front");
}

// L 5000 with an anchor block elsewhere: no fit, the row offset of the image centre.
TEST_F(SingleCameraSetupSample, TheWideFrontViewAtL5000IsNotFitted) {
  core.vehicle->anchor_block[1] = 0;
  // The scales must be set before the setup runs, because the expected values below are computed
  // from the same set.
  ResetViewScales(0);
  SetupWideFront2DView(5000);
  CamCalMetrics m;
  BindCameraCalRecords(m);
  const CamView2DState& st = CamView2D();
  const ViewScaleSet& vs = ViewScales();
  const float sx = 532.3f / m.front_span_x * vs.wide_base[0], sy = 202 / m.front_span_y * vs.wide_base[1];
  // Each axis is first raised to the minimum, then the smaller of the two serves both, so the
  // picture keeps its proportions. Axis scales of 0.9 and 0.7 over a minimum of 0.5 would give
  // 0.7.
  const float s = std::min(std::max(sx, vs.wide_min), std::max(sy, vs.wide_min));
  EXPECT_FLOAT_EQ(st.main.scale[0], s);
  EXPECT_FLOAT_EQ(st.main.scale[1], s);
  EXPECT_FLOAT_EQ(st.main.translation[1], Compute2DViewOffset({0, m.front_image_centre.y}, {s, s}, true).y);
  EXPECT_FLOAT_EQ(st.main.centre[0], m.front_ground_centre.x);
  EXPECT_FLOAT_EQ(st.main.centre[1], m.front_ground_centre.y + 200);
  EXPECT_EQ(st.active, 1);
  EXPECT_FLOAT_EQ(st.preset, ViewPresetValue(0));
  // at 6000 the view is fitted from the front's centre
  SetupWideFront2DView(6000);
  // The centre is now the length passed in, no longer the calibrated ground centre plus 200.
  EXPECT_EQ(CamView2D().main.centre[1], 6000);
  EXPECT_LE(CamView2D().main.scale[0], 1.3f);
}

// A camera under 15 points keeps its views as they were, with a warning.
TEST_F(SingleCameraSetupSample, AShortPointListKeepsTheView) {
  CAL_V0* rec = GetCAL_V0(rear);
  // 14 is one short of the required 15, the nearest count that must be refused.
  qv::rcm_resize(&rec->points, 14, sizeof(MarkerPoint));
  CamView2D().main = some_params();
  qvx_test::LogCapture log;
  SetupRear2DView();
  SetupMirror2DView();
  SetupWideRear2DView(L);
  EXPECT_TRUE(same(CamView2D().main, some_params()));
  EXPECT_TRUE(log.contains_text('!', "has 14 calibration points")) << log.dump();
  // The shortened list belongs to the rear camera alone, so the front setup still replaces the
  // parameters kept above.
  SetupFront2DView();
  EXPECT_STREQ(CamView2D().camera, "front") << "the front camera still serves";
}

}  // namespace
