// The camera fit's contract: the residuals, one fit, the restart loops and the outlier fit,
// mostly on scripted residuals whose every fit gives a chosen mean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_record.h"
#include "log_capture.h"
#include "qvsvm_operator_settings.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"

namespace {

using qvsvm_test::SizedDevice;

// A camera with exact pairs (three by default, not in a line) in front of it.
struct Fixture {
  SizedDevice dev{1280, 800};
  TQVCamera camera;
  CalFitContext context;
  // The image side of each pair comes from the camera's own projection, so the unmoved camera fits
  // them with almost no error. A test that needs an error has to move the camera or overwrite the
  // measured positions.
  explicit Fixture(int pairs = 3) {
    qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
    // A scale other than 1 lets a lost scale show up. Tests that build a second camera to compare
    // with must copy it after posing.
    camera.scale = {1.02f, 0.98f};
    camera.Update();
    context.camera = &camera;
    std::vector<MarkerPoint> points((size_t)pairs);
    for (int i = 0; i < pairs; ++i) {
      points[(size_t)i] = {};
      // Odd entries sit 200 further out, which keeps three pairs off one line: (-600, 5300),
      // (-100, 5500), (400, 5300). Each further three start a row 400 behind.
      points[(size_t)i].phy = {-600.0f + 500.0f * (float)(i % 3),
                               5300.0f + 400.0f * (float)(i / 3) + 200.0f * (float)(i % 2), 0};
      camera.MapPhyToStdCoord(&points[(size_t)i].img.x, 8, &points[(size_t)i].phy.x, 12, 1, 3);
    }
    cal_pairs_append(&context, points.data(), pairs);
  }
  ~Fixture() { cal_pairs_release(&context); }
};

// The bytes are compared, so a restore has to bring back the very same floats, not close ones.
// Area and view matrix are left out.
bool same_camera(const TQVCamera& a, const TQVCamera& b) {
  return memcmp(&a.pos, &b.pos, sizeof a.pos) == 0 && memcmp(&a.lens, &b.lens, sizeof a.lens) == 0 &&
         memcmp(&a.scale, &b.scale, sizeof a.scale) == 0;
}

// Every fit of the script gives its next value: lmdif evaluates a fit's start once with
// iflag 1, and a residual that does not change with x ends the fit right after.
struct Script {
  std::vector<float> means;
  // fits counts the evaluations with iflag 1, calls counts all of them, and m and n hold the sizes
  // of the latest call.
  int fits = 0, m = 0, n = 0, calls = 0;
} g_script;

int scripted(void*, int m, int n, const double*, double* fvec, int iflag) {
  if (iflag == 1) ++g_script.fits;
  ++g_script.calls;
  g_script.m = m, g_script.n = n;
  // The last value repeats once the list is used up, so {0.3f} gives 0.3 for every fit. The list
  // must hold at least one value, as size() - 1 would wrap on an empty one.
  const size_t k = std::min(g_script.means.size() - 1, (size_t)std::max(0, g_script.fits - 1));
  for (int i = 0; i < m; ++i) fvec[i] = g_script.means[k];
  return iflag;
}

// Assigning a fresh Script also sets the counters back to zero, so this has to come before each
// run that is counted.
void script(std::vector<float> means) { g_script = {std::move(means)}; }

TEST(CameraFit, CentrePenaltyBeyondSixtyPixels) {
  // The limit itself is still free of penalty. At 70 the expected 1300 equals 70 * 70 - 60 * 60.
  struct Case {
    float move, penalty;
  } cases[] = {{0, 0}, {59, 0}, {60, 0}, {70, 1300}};
  for (const Case& k : cases) {
    Fixture f;
    CalParamMaskScope centre(CAL_CENTER_X | CAL_CENTER_Y);
    f.context.reference_centre = f.camera.lens.center;
    const double x[2] = {f.camera.lens.center.x + k.move, f.camera.lens.center.y};
    std::vector<double> fvec(6);
    cal_residual_pairs(&f.context, 6, 2, x, fvec.data(), 1);
    for (int i = 0; i < 3; ++i) {
      // Moving the centre along x shifts only the x residuals, while the penalty goes onto both:
      // at 70 this gives 1370 in x and 1300 in y.
      EXPECT_NEAR(std::fabs(fvec[2 * i]), k.move + k.penalty, 1e-3) << k.move;
      EXPECT_NEAR(std::fabs(fvec[2 * i + 1]), k.penalty, 1e-3) << k.move;
    }
  }
}

TEST(CameraFit, FewPairsFitTheFirstEntriesOnly) {
  Fixture f;
  f.camera.pos.coord.x += 40;
  f.camera.lens.crv.y -= 0.5f;
  f.camera.Update();
  const vec4_f32 crv = f.camera.lens.crv;
  script({0.5f});
  EXPECT_EQ(cal_lmdif(&f.context, scripted), 0.5f);
  EXPECT_EQ(g_script.m, 6);
  EXPECT_EQ(g_script.n, 6);  // of the ten entries of 0xF0FF, the lens stays
  // Six residuals against six free parameters can be brought almost to zero although the curve is
  // still wrong; the pose takes up the difference. A small error here therefore says nothing about
  // the lens.
  EXPECT_LT(cal_lmdif(&f.context, cal_residual_pairs), 0.01f);
  EXPECT_EQ(memcmp(&crv, &f.camera.lens.crv, sizeof crv), 0);
}

// A residual that falls a little with every evaluation never meets a tolerance.
int ever_falling(void*, int m, int, const double*, double* fvec, int iflag) {
  ++g_script.calls;
  for (int i = 0; i < m; ++i) fvec[i] = 1 + 1000.0 / g_script.calls + 0.001 * i;
  return iflag;
}

TEST(CameraFit, EvaluationsStopAt200PerParameterPlusOne) {
  Fixture f;
  script({0});
  cal_lmdif(&f.context, ever_falling);
  // Three pairs leave six parameters, so the limit is 200 * (6 + 1) = 1400. It is tested between
  // steps: after 1399 evaluations a Jacobian of six and one trial step may still follow, which
  // makes 1406.
  EXPECT_GE(g_script.calls, 1400);
  EXPECT_LE(g_script.calls, 1400 + 6);
}

TEST(CameraFit, NoActivePairOrNoFiniteResult) {
  {
    Fixture f(0);
    qvx_test::LogCapture log;
    script({1});
    EXPECT_EQ(cal_lmdif(&f.context, scripted), kCalNoResult);
    EXPECT_EQ(g_script.calls, 0);
    EXPECT_EQ(log.size(), 1u) << log.dump();
  }
  {
    Fixture f;
    TQVCamera start;
    qvsvm_sample::PoseCamera(&start, 0, &f.dev.device);
    start.scale = f.camera.scale;
    start.Update();
    qvx_test::LogCapture log;
    // A NaN mean counts as no result, and the camera must return to its start, which is rebuilt
    // here the way the fixture builds it.
    script({NAN});
    EXPECT_EQ(cal_lmdif(&f.context, scripted), kCalNoResult);
    EXPECT_TRUE(same_camera(f.camera, start));
    EXPECT_EQ(log.size(), 1u) << log.dump();
  }
}

TEST(CameraFit, RestartKeepsTheFirstFitBelowThreshold) {
  Fixture f;
  // An impossible value, so that any write to the best error would show.
  f.context.best_error = -7;
  script({0.3f});
  EXPECT_EQ(cal_lmdif_restart_with(&f.context, 0.5f, 30, scripted), 0.3f);
  EXPECT_EQ(g_script.fits, 1);
  EXPECT_EQ(f.context.best_error, -7) << "the early answer leaves the best error alone";
}

TEST(CameraFit, RestartWithoutResultRestoresTheCameraWhole) {
  Fixture f;
  srand(3);
  TQVCamera start;
  qvsvm_sample::PoseCamera(&start, 0, &f.dev.device);
  start.scale = f.camera.scale;
  start.Update();
  // A mean this large is not accepted as a result, so all five tries run and none of them leaves a
  // pose behind.
  script({20000});
  EXPECT_EQ(cal_lmdif_restart_with(&f.context, 0.5f, 5, scripted), kCalNoResult);
  EXPECT_EQ(g_script.fits, 5);
  EXPECT_EQ(f.context.best_error, kCalNoResult);
  EXPECT_TRUE(same_camera(f.camera, start)) << "scale.x too, which the parameter vector does not carry";
}

TEST(CameraFit, LinearLensSelectionClearsTheCurve) {
  Fixture f;
  // Only the first curve term is selected, and the others are expected to be zeroed rather than
  // kept at the sample's values.
  CalParamMaskScope scope(CAL_YAW | CAL_PITCH | CAL_K0);
  script({0.1f});
  cal_lmdif_restart_with(&f.context, 0.5f, 1, scripted);
  EXPECT_EQ(f.camera.lens.crv.y, 0);
  EXPECT_EQ(f.camera.lens.crv.z, 0);
  EXPECT_EQ(f.camera.lens.crv.w, 0);
  EXPECT_NE(f.camera.lens.crv.x, 0);
}

struct SmartCase {
  const char* what;
  std::vector<float> means;
  float want;
  int fits;
};

TEST(CameraFit, SmartRestartExits) {
  // In the first case four fits under 0.4 do not stop the loop, the fifth does, and 0.1 is never
  // reached. In the second, three repeats of the best end it after four fits. In the third, 0.5,
  // 0.55 and 0.6 are worse than 0.2 yet do not count as stalls. The last list has 31 values, of
  // which the thirtieth, 0.85, is the answer.
  const SmartCase cases[] = {
      {"the threshold counts from the fifth fit", {0.39f, 0.38f, 0.37f, 0.36f, 0.35f, 0.1f}, 0.35f, 5},
      {"three stalls end the loop with the best", {0.3f}, 0.3f, 4},
      {"a threshold fit worse than the best gives the best", {0.2f, 0.5f, 0.55f, 0.6f, 0.35f}, 0.2f, 5},
      {"thirty fits at most",
       {5,     4,     3,    2.5f,  2,     1.9f,  1.8f,  1.7f,  1.6f,  1.5f,  1.4f,
        1.3f,  1.2f,  1.1f, 1,     0.99f, 0.98f, 0.97f, 0.96f, 0.95f, 0.94f, 0.93f,
        0.92f, 0.91f, 0.9f, 0.89f, 0.88f, 0.87f, 0.86f, 0.85f, 0.84f},
       0.85f,
       30},
  };
  for (const SmartCase& k : cases) {
    Fixture f;
    srand(5);
    script(k.means);
    EXPECT_EQ(cal_smart_restart(&f.context, 0.4f, 1, scripted), k.want) << k.what;
    EXPECT_EQ(g_script.fits, k.fits) << k.what;
    EXPECT_EQ(f.context.best_error, k.want) << k.what;
  }
}

TEST(CameraFit, OutlierFitDropsUpToMaxOutlierPlusOne) {
  Fixture f(10);
  for (int i = 0; i < 10; ++i)
    f.context.pairs[i].measured = {100.0f * (float)(i % 3), 700.0f - 50.0f * (float)i};
  // The measured positions have nothing to do with the projections, so dropping pairs never makes
  // the fit good and the loop runs to its limit.
  EXPECT_GE(cal_fit_drop_outliers_in(&f.context), 0.9f);
  EXPECT_EQ(f.context.count, 10 - (Operator().max_outlier + 1));
}

TEST(CameraFit, AngleRefinementWithoutCornersLeavesTheCamera) {
  SizedDevice dev(1280, 800);
  TQVCamera camera;
  qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
  std::vector<uint8_t> flat(1280 * 800, 90);
  dev.device.image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | '2' << 24;
  dev.device.image.planes[0] = {{1280, 800}, 1280, flat.data()};
  const CAM_POS before = camera.pos;
  // Finding no corners still answers 1; only the unchanged pose tells that nothing was refined.
  EXPECT_EQ(cal_refine_angles_to_corners(&camera), 1);
  EXPECT_EQ(memcmp(&before, &camera.pos, sizeof before), 0);
  EXPECT_EQ(cal_param_mask, CAL_MASK_DEFAULT);
}

// Dark squares on the floor in front of the camera, their corners the camera's markers: the
// projected corners are drawn onto the FAST corners around them, which turns a camera that
// is off by 0.4 degrees back towards the truth.
TEST(CameraFit, AngleRefinementTurnsTowardsTheCorners) {
  qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  // With the sample's own patterns gone, the four squares are the only source of corners. Each
  // gives four markers, 16 in all.
  floor.boards.clear(), floor.rects.clear(), floor.circles.clear();
  std::vector<MARKER_INFO> markers;
  for (double cx : {-600.0, 600.0})
    for (double cy : {5500.0, 6300.0}) {
      floor.rects.push_back({cx, cy, 400, 400, 0, {25, 25, 25}});
      for (double dx : {-200.0, 200.0})
        for (double dy : {-200.0, 200.0}) {
          MARKER_INFO m{};
          m.pos_phy = {(float)(cx + dx), (float)(cy + dy), 0};
          markers.push_back(m);
        }
    }
  SizedDevice dev(1280, 800);
  TQVCamera truth;
  qvsvm_sample::PoseCamera(&truth, 0, &dev.device);
  QVX_IMAGE image = qvx_scene::size_only_image(1280, 800);
  qvx_scene::Scene scene;
  qvx_scene::RenderOptions one_sample;
  one_sample.supersample = 1;
  ASSERT_TRUE(qvx_scene::render(qvsvm_sample::SceneCameraOf(truth, &image), floor, &scene, one_sample));
  const std::vector<uint8_t> gray = scene.gray();
  dev.device.image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | '2' << 24;
  dev.device.image.planes[0] = {{1280, 800}, 1280, const_cast<uint8_t*>(gray.data())};

  TQVCamera camera;
  qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
  qv::rcm_header* h = qv::rcm_alloc((int32_t)markers.size(), sizeof(MARKER_INFO));
  camera.cal_info = static_cast<MARKER_INFO*>(qv::rcm_data(h));
  memcpy(camera.cal_info, markers.data(), markers.size() * sizeof(MARKER_INFO));
  camera.pos.yaw += 0.4f, camera.pos.pitch -= 0.4f;
  camera.Update();
  EXPECT_EQ(cal_refine_angles_to_corners(&camera), 1);
  EXPECT_GT(qv::rcm_length(GetCAL_V0(&camera)->corners), 16) << "the corner list stays in the record";
  // The camera starts 0.4 off in yaw and pitch, so the refinement must remove at least half of the
  // error, not all of it.
  EXPECT_LT(std::fabs(camera.pos.yaw - truth.pos.yaw), 0.2);
  EXPECT_LT(std::fabs(camera.pos.pitch - truth.pos.pitch), 0.2);
  EXPECT_EQ(cal_param_mask, CAL_MASK_DEFAULT);
}

}  // namespace
