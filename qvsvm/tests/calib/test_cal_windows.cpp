// The calibration windows' decisions apart from the drawing, the calibration of all cameras
// with scripted calibrate, pre-check and validation functions, and the service-marker search
// on a rendered picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "qvsvm_cal_windows.h"
#include "qvsvm_operator_settings.h"
#include "sample.h"
#include "scene_test_support.h"

namespace {

// A UI colour: alpha in the top byte, then blue, green, red.
constexpr uint32_t IM_COL32(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  // Red sits in the lowest byte: IM_COL32(255, 200, 0, 255) gives 0xFF00C8FF, that is alpha FF,
  // blue 00, green C8, red FF.
  return a << 24 | b << 16 | g << 8 | r;
}

// --- the windows' decisions ---

TEST(CalibrationWindowSteps, GridColumnsFitTheLargestPictures) {
  // The expected count is the one whose cells hold the largest picture of the given aspect. Three
  // 4:3 cameras in 1000 x 1000: one column leaves 1000 x 333 cells and pictures 444 wide, two
  // leave 500 x 500 and 500 wide, three leave 333 x 1000 and 333 wide, so two wins.
  struct Case {
    const char* what;
    int32_t n;
    float w, h, aspect;
    int32_t columns;
  } cases[] = {
      {"four 4:3 cameras in a square", 4, 1000, 1000, 4.0f / 3, 2},
      {"one camera", 1, 1000, 100, 4.0f / 3, 1},
      {"one camera, tall space", 1, 100, 1000, 4.0f / 3, 1},
      {"four in a wide strip", 4, 4000, 750, 4.0f / 3, 4},
      {"four in a tall strip", 4, 400, 2400, 4.0f / 3, 1},
      {"three in a square", 3, 1000, 1000, 4.0f / 3, 2},
      {"no aspect counts as 1", 4, 1000, 1000, 0, 2},
      {"a NaN aspect counts as 1", 2, 1000, 400, NAN, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(CalGridColumns(c.n, c.w, c.h, c.aspect), c.columns) << c.what;
}

TEST(CalibrationWindowSteps, ACameraWithoutPixelsHasAspectOne) {
  TQVCamera camera;
  camera.area = {0, 0, 1, 1};
  camera.image_size[0] = camera.image_size[1] = 0;
  // With no pixels the ratio would be 0 / 0. The answer 1 keeps a usable number for the layout,
  // and a null camera gets the same.
  EXPECT_EQ(CalCameraAspect(&camera), 1.0f);
  EXPECT_EQ(CalCameraAspect(nullptr), 1.0f);
  camera.image_size[0] = 1280, camera.image_size[1] = 800;
  // Left is greater than right here, so the width must be taken without its sign: |0.25 - 0.75| *
  // 1280 = 640, over 800 gives 0.8.
  camera.area = {0.75f, 0, 0.25f, 1};  // mirrored: half the width
  EXPECT_FLOAT_EQ(CalCameraAspect(&camera), 640.0f / 800);
}

TEST(CalibrationWindowSteps, StatusTextsColoursAndBlink) {
  struct Case {
    int32_t status;
    bool engineering;
    const char* shown;  // the text in the first run of 15 frames
    uint32_t colour;
    bool blinks;
  } cases[] = {
      {0, false, "", IM_COL32(255, 200, 0, 255), false},
      {1, false, "  Calibrating... ", IM_COL32(255, 117, 80, 255), true},
      {99, false, "  Pass...", IM_COL32(45, 185, 45, 255), false},
      {100, false, "  Success...", IM_COL32(45, 185, 45, 255), false},
      {101, false, "  Capture ...", IM_COL32(45, 185, 45, 255), false},
      {-1, false, "  Fail...", IM_COL32(255, 69, 0, 255), true},
      {-2, false, "  Fail...", IM_COL32(255, 69, 0, 255), true},
      {-2, true, "  Fail... (validation)", IM_COL32(255, 69, 0, 255), true},
      {7, false, "", IM_COL32(255, 200, 0, 255), false},
  };
  for (const Case& c : cases) {
    // Fresh counters for each case make frame 0 the first frame of a shown run; left over from
    // another case they would shift the phase.
    int32_t counters[3] = {0, 0, 0};
    for (int frame = 0; frame < 60; ++frame) {
      const CalStatusLook look = CalStatusLookOf(c.status, counters, c.engineering);
      // Sixty frames cover two full blinks: shown in 0-14 and 30-44, blank in 15-29 and 45-59. The
      // colour is expected to hold through the blank runs too.
      const bool on = !c.blinks || (frame / 15) % 2 == 0;
      EXPECT_STREQ(look.text, on ? c.shown : "") << c.status << " frame " << frame;
      EXPECT_EQ(look.colour, c.colour) << c.status;
    }
  }
  // The counters advance per call and not per frame: two calls with -1 put 2 in the second counter
  // and the call with 1 puts 1 in the first. The third stays 0 because no call here has a status
  // that uses it.
  int32_t counters[3] = {0, 0, 0};
  CalStatusLookOf(-1, counters, false);
  CalStatusLookOf(-1, counters, false);
  CalStatusLookOf(1, counters, false);
  EXPECT_EQ(counters[0], 1);
  EXPECT_EQ(counters[1], 2) << "each drawn camera of the status counts";
  EXPECT_EQ(counters[2], 0);
}

TEST(CalibrationWindowSteps, SearchRectangleSidesAreEven) {
  // r holds margins from the left, top, right and bottom as fractions of the image. Each margin is
  // cut down to an even number of pixels before the far ones are subtracted, so right and bottom
  // themselves can be odd: 1001 - 100 = 901 and 799 - 78 = 721. Full margins are not clamped
  // against each other and give left 640, right 0.
  struct Case {
    float r[4];
    float iw, ih;
    rect_f32 want;
  } cases[] = {
      {{0, 0, 0, 0}, 1280, 800, {0, 0, 1280, 800}},
      {{0.2f, 0.4f, 0.25f, 0}, 1280, 800, {256, 320, 960, 800}},
      {{0.1f, 0.1f, 0.1f, 0.1f}, 1001, 799, {100, 78, 901, 721}},  // 100.1 -> 100, 79.9 -> 78
      {{1, 1, 1, 1}, 640, 480, {640, 480, 0, 0}},
  };
  for (const Case& c : cases) {
    const rect_f32 r = CalSearchRect(c.r, c.iw, c.ih);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
}

TEST(CalibrationWindowSteps, SteeringRowMiddleValueIsTheCurrentAngle) {
  // The row is ordered counter-clockwise limit, current angle, clockwise limit. The first call
  // changes just the middle value and must leave the limits; the second moves both limits and must
  // leave the angle.
  float ccw = -540, current = 0, cw = 540;
  const float row[3] = {-540, 12.5f, 540};
  CalSteeringRowApply(row, &ccw, &current, &cw);
  EXPECT_EQ(current, 12.5f);
  EXPECT_EQ(ccw, -540);
  EXPECT_EQ(cw, 540);
  const float limits[3] = {-500, 12.5f, 520};
  CalSteeringRowApply(limits, &ccw, &current, &cw);
  EXPECT_EQ(ccw, -500);
  EXPECT_EQ(cw, 520);
  EXPECT_EQ(current, 12.5f);
}

TEST(CalibrationWindowSteps, GestureCountsSwitchExpertModeOrTheEngineeringWindow) {
  const CalAccessSettings& a = CalAccess();
  EXPECT_EQ(a.entry, 0) << "the build's entry is \"16\"";
  EXPECT_EQ(a.expert_presses, 3);
  EXPECT_EQ(a.engineering_presses, 5);
  // A count must match a setting exactly. 4 lies past the expert count of 3 and short of the
  // engineering count of 5, so it switches neither, and 6 does not count as 5 or more.
  struct Case {
    int32_t count;
    bool expert, engineering;
  } cases[] = {{-1, false, false}, {0, false, false}, {3, true, false},
               {4, false, false},  {5, false, true},  {6, false, false}};
  for (const Case& c : cases) {
    int32_t count = c.count;
    bool expert = false, engineering = false;
    CalEvaluateTapCount(&count, &expert, &engineering);
    // The count goes back to -1 whether or not it switched something, so one series of taps is not
    // evaluated twice.
    EXPECT_EQ(count, -1) << c.count;
    EXPECT_EQ(expert, c.expert) << c.count;
    EXPECT_EQ(engineering, c.engineering) << c.count;
  }
}

TEST(CalibrationWindowSteps, LongPressIsDueAfterMoreThan500Ms) {
  // The bound is strict: 500 ms is not due, 501 is. A picked value of -1 or a press time of 0
  // means there is nothing to hold. Unsigned subtraction carries the wrap: 0x100 - 0xFFFFFF00 =
  // 0x200, or 512 ms.
  struct Case {
    uint32_t time, now;
    int32_t picked;
    bool due;
  } cases[] = {{1000, 1500, 0, false},
               {1000, 1501, 0, true},
               {1000, 1501, -1, false},
               {0, 9999, 0, false},
               {0xFFFFFF00u, 0x100, 2, true}};  // the tick wraps
  for (const Case& c : cases)
    EXPECT_EQ(CalLongPressDue(CalPress{c.time, {0, 0}}, c.now, c.picked), c.due) << c.time << " " << c.now;
}

TEST(CalibrationWindowSteps, WheelZoomKeepsThePointUnderThePointer) {
  struct Case {
    CalPanZoom view;
    vec2_f32 pointer;
    float wheel;
  } cases[] = {{{2, {100, 50}}, {30, 40}, 1}, {{1, {0, 0}}, {300, 200}, -2}, {{0.5f, {10, 0}}, {0, 0}, 3}};
  for (const Case& c : cases) {
    // The first case traced: scale 2 * 1.05 = 2.1, and the picture's x under the pointer is (100 +
    // 30) / 2 = 65. To stay there the pan must become 65 * 2.1 - 30 = 106.5.
    const CalPanZoom z = CalWheelZoomAbout(c.view, c.pointer, c.wheel);
    EXPECT_FLOAT_EQ(z.scale, c.view.scale * (1 + 0.05f * c.wheel));
    EXPECT_NEAR((z.pan.x + c.pointer.x) / z.scale, (c.view.pan.x + c.pointer.x) / c.view.scale, 1e-3);
    EXPECT_NEAR((z.pan.y + c.pointer.y) / z.scale, (c.view.pan.y + c.pointer.y) / c.view.scale, 1e-3);
  }
  // 1 + 0.05 * -20 = 0 would give a scale of 0, by which the pointer's picture position could no
  // longer be computed, so the view keeps its old scale.
  const CalPanZoom stuck = CalWheelZoomAbout({1, {0, 0}}, {5, 5}, -20);  // factor 0: no zoom
  EXPECT_EQ(stuck.scale, 1);
}

TEST(CalibrationWindowSteps, ZoomRectangleAndFineAdjustment) {
  // A 300 x 200 view shows 120 x 80 image pixels, a magnification of 2.5, hence 60 and 40 to
  // either side of the point.
  const rect_f32 mid = CalZoomTextureRect({640, 400}, {300, 200}, {1280, 800});
  EXPECT_FLOAT_EQ(mid.left, (640 - 60) / 1280.0f);
  EXPECT_FLOAT_EQ(mid.top, (400 - 40) / 800.0f);
  EXPECT_FLOAT_EQ(mid.right, (640 + 60) / 1280.0f);
  EXPECT_FLOAT_EQ(mid.bottom, (400 + 40) / 800.0f);
  // The point lies closer to the edges than half the view: 10 - 60 falls below 0 and 790 + 40
  // beyond 800, so both sides are clamped to the texture.
  const rect_f32 corner = CalZoomTextureRect({10, 790}, {300, 200}, {1280, 800});
  EXPECT_EQ(corner.left, 0);
  EXPECT_EQ(corner.bottom, 1);
  const rect_f32 none = CalZoomTextureRect({10, 10}, {300, 200}, {0, 0});
  EXPECT_EQ(none.right, 1) << "no image: the whole texture, no division by zero";
  // The pointer's travel is divided by the same 2.5 as the zoomed view: (60 - 50) / 2.5 = 4 to the
  // right and (10 - 20) / 2.5 = -4 upwards.
  const vec2_f32 moved = CalFineAdjust({100, 200}, {60, 10}, {50, 20});
  EXPECT_FLOAT_EQ(moved.x, 104);
  EXPECT_FLOAT_EQ(moved.y, 196);
}

TEST(CalibrationWindowSteps, CameraNumbersResolveOrNameNone) {
  // Negative numbers count back from the end: -1 of 4 is camera 3 and -4 is camera 0. -5 runs past
  // the front and, like 4, gives -1; with no cameras even -1 finds none.
  struct Case {
    int32_t index, count, want;
  } cases[] = {{0, 4, 0},  {3, 4, 3},   {4, 4, -1}, {-1, 4, 3},
               {-4, 4, 0}, {-5, 4, -1}, {0, 0, -1}, {-1, 0, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(CalResolveCamera(c.index, c.count), c.want) << c.index << "/" << c.count;
}

// --- the calibration of all cameras ---

struct Scripted {
  std::vector<float> errors;  // answered try after try, the last one repeated
  int calls[4] = {0, 0, 0, 0};
  // The pre-check lambda adds the calls for all four cameras to the first element, so a full run
  // leaves 4 there.
  int prechecks[4] = {0, 0, 0, 0};
  float precheck_answer = 1;
  int32_t validation_answer = 0;
  // Two floats per camera, which scripted_validation packs into that camera's 64-bit result.
  float pairs[4][2] = {};
};
// scripted_validation is a plain function and captures nothing, so it reaches the running case
// through this pointer. It points at a local of the test's loop and must be set before a run that
// validates.
Scripted* g_script = nullptr;

int32_t scripted_validation(void*, uint64_t* results, int32_t count) {
  EXPECT_EQ(count, 4);
  for (int32_t k = 0; k < count; ++k) {
    EXPECT_EQ(results[k], 0u) << "zeroed before the call";
    // Both floats fill the 8 bytes exactly; the bits are copied, not converted to an integer.
    memcpy(&results[k], g_script->pairs[k], sizeof(uint64_t));
  }
  return g_script->validation_answer;
}

struct CalibrateAllCameras : ::testing::Test {
  void SetUp() override {
    // The store and the UI state are global. They are reset here and again in TearDown, so no
    // camera status or method passes from one test to the next.
    GetMasterCalStore()->ResetAll();
    CalUi() = CalUiState{};
    core = new TQVSVM;
    for (int i = 0; i < 4; ++i) {
      auto* camera = new TQVCamera;
      qvsvm_sample::PoseCamera(camera, i, &dev.device);
      // Adding the cameras in sample order makes core->cameras[k] camera k, which the calibrate
      // lambda checks against the record it is given.
      qv::rcm_named_add(&core->cameras, qvsvm_sample::kCameras[i].name, camera);
    }
    saved_validate = g_cal_validate_rect_markers;
    g_cal_validate_rect_markers = scripted_validation;
  }
  void TearDown() override {
    // The validation hook is global as well; left in place it would call the scripted function
    // after g_script is cleared.
    g_cal_validate_rect_markers = saved_validate;
    g_script = nullptr;
    delete core;
    GetMasterCalStore()->ResetAll();
    CalUi() = CalUiState{};
  }
  // One device serves all four cameras. As a member it is destroyed after TearDown has run, so it
  // still exists while core is deleted.
  qvsvm_test::SizedDevice dev{1280, 800};
  TQVSVM* core = nullptr;
  CalValidateFn saved_validate = nullptr;
};

TEST_F(CalibrateAllCameras, TriesPreChecksModesAndValidation) {
  // Expected rules: a try passes with a non-zero error below 2.0. Bit k of mask is set when camera
  // k fails. The final status is 100 for success, 99 when the validation call itself answers
  // non-zero, -1 for a failed pre-check or calibration and -2 for a failed validation.
  struct Case {
    const char* what;
    int32_t method;  // 0: the "Smart" entry validates; 1: no validation
    // retries is the total number of tries, with 0 counting as 1. Mode 0 pre-checks and
    // calibrates, 1 skips the calibration, 2 skips the pre-check and 3 skips both.
    int32_t retries, mode;
    bool precheck;
    std::vector<float> errors;
    float precheck_answer;
    int32_t validation_answer;
    // In the thresholds case camera 0 fails at exactly 0.3 while camera 1 passes at 0.31, and
    // camera 2 fails at 0.5 while camera 3 passes at 0.51. The 0.9 beside a failing value does not
    // rescue it. Cameras 0 and 2 failing give mask 0x5.
    float pairs[4][2];
    int calls;  // calibrate calls per camera
    uint8_t mask;
    int32_t status[4];
  } cases[] = {
      {"retries 0 makes one try", 1, 0, 0, false, {1.0f}, 1, 0, {}, 1, 0, {100, 100, 100, 100}},
      {"an error of 0.0 fails every try", 1, 2, 0, false, {0.0f}, 1, 0, {}, 2, 0xF, {-1, -1, -1, -1}},
      {"an error of 2.0 fails", 1, 1, 0, false, {2.0f}, 1, 0, {}, 1, 0xF, {-1, -1, -1, -1}},
      {"a later try passes", 1, 3, 0, false, {5.0f, 1.5f}, 1, 0, {}, 2, 0, {100, 100, 100, 100}},
      {"pre-check 0 fails before any try", 1, 1, 0, true, {1.0f}, 0, 0, {}, 0, 0xF, {-1, -1, -1, -1}},
      {"mode 1 only pre-checks", 1, 1, 1, true, {1.0f}, 1, 0, {}, 0, 0, {100, 100, 100, 100}},
      {"mode 2 only calibrates", 1, 1, 2, true, {1.0f}, 0, 0, {}, 1, 0, {100, 100, 100, 100}},
      {"mode 3 does neither", 1, 1, 3, true, {0.0f}, 0, 0, {}, 0, 0, {100, 100, 100, 100}},
      {"validation thresholds are exclusive",
       0,
       1,
       0,
       false,
       {1.0f},
       1,
       0,
       {{0.3f, 0.9f}, {0.31f, 0.31f}, {0.5f, 0.9f}, {0.51f, 0.51f}},
       1,
       0x5,
       {-2, 100, -2, 100}},
      {"a non-zero validation leaves 99", 0, 1, 0, false, {1.0f}, 1, 7, {}, 1, 0, {99, 99, 99, 99}},
      {"a failed camera is not validated",
       0,
       1,
       0,
       false,
       {3.0f},
       1,
       0,
       {{1, 1}, {1, 1}, {1, 1}, {1, 1}},
       1,
       0xF,
       {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted script;
    script.errors = c.errors;
    script.precheck_answer = c.precheck_answer;
    script.validation_answer = c.validation_answer;
    memcpy(script.pairs, c.pairs, sizeof script.pairs);
    g_script = &script;
    GetMasterCalStore()->method = c.method;
    CalMethod m;
    m.name = "Smart";
    m.retries = c.retries;
    m.mode = c.mode;
    // The record tells which camera is being calibrated; the checks below then confirm that the
    // matching camera came with it and that its status was set before the call.
    m.calibrate = [&](MasterCalCamera* rec, TQVCamera* cam) {
      const int k = rec == GetMasterCalCamera(GetMasterCalStore(), 0)   ? 0
                    : rec == GetMasterCalCamera(GetMasterCalStore(), 1) ? 1
                    : rec == GetMasterCalCamera(GetMasterCalStore(), 2) ? 2
                                                                        : 3;
      EXPECT_EQ(cam, static_cast<TQVCamera*>(core->cameras[k].data));
      EXPECT_EQ(CalUi().camera_status[k], kCalStatusCalibrating);
      // The index stops at the last error: {5.0, 1.5} answers 5.0, then 1.5 for each further try,
      // so a list of one serves any number of retries.
      const size_t t = std::min(script.errors.size() - 1, (size_t)script.calls[k]++);
      return script.errors[t];
    };
    if (c.precheck)
      m.precheck = [&](MasterCalCamera*, TQVCamera*) {
        ++script.prechecks[0];
        return script.precheck_answer;
      };
    // The :: is needed: inside the fixture's tests the bare name means the fixture class, not the
    // function.
    const CalResult r = ::CalibrateAllCameras(&m);
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.last, 3);
    EXPECT_EQ(r.failure_mask, c.mask);
    EXPECT_EQ(r.success, c.mask == 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(script.calls[k], c.calls) << "camera " << k;
      EXPECT_EQ(CalUi().camera_status[k], c.status[k]) << "camera " << k;
      if (c.calls > 0) {
        // The error reported is the last try's: {5.0, 1.5} with two calls reads element 1, and
        // {0.0} with two calls reads element 0.
        EXPECT_EQ(r.errors[k], script.errors[(size_t)std::min((int)script.errors.size(), c.calls) - 1]);
        EXPECT_GE(r.seconds[k], 0.0f);
      } else {
        // 0.0 from a try is a failure, but here it just means that no try was made: mode 1 reports
        // it together with status 100.
        EXPECT_EQ(r.errors[k], 0.0f);
      }
    }
    // Each of the four cameras is pre-checked once, however many tries follow, and in modes 2 and
    // 3 not at all.
    EXPECT_EQ(script.prechecks[0], c.precheck && c.mode <= 1 ? 4 : 0);
  }
}

TEST_F(CalibrateAllCameras, NoMethodFailsEveryCameraWithoutTouchingThem) {
  // A status that a run would overwrite; finding it again shows that the call returned before
  // touching the cameras.
  CalUi().camera_status[1] = 99;
  const CalResult r = ::CalibrateAllCameras(nullptr);
  // All eight bits are set, not just the four of the existing cameras, which tells this apart from
  // four failed calibrations (0xF).
  EXPECT_EQ(r.failure_mask, 255);
  EXPECT_EQ(r.success, 0);
  EXPECT_EQ(r.last, 3);
  EXPECT_EQ(CalUi().camera_status[1], 99);
}

TEST_F(CalibrateAllCameras, WidensTheClipAreaToTheVehicleWhenAsked) {
  core->vehicle->cliprect = {0, 100, 10, 0};  // far inside the car
  // Method 1 leaves validation out; no script is set in this test for scripted_validation to read.
  GetMasterCalStore()->method = 1;
  CalMethod m;
  m.calibrate = [](MasterCalCamera*, TQVCamera*) { return 1.0f; };
  m.fit_clip = true;
  ::CalibrateAllCameras(&m);
  const rect_f32& c = core->vehicle->cliprect;
  // Top is the larger value in this rectangle, so its length is top - bottom. The 1e-3 allows for
  // float rounding.
  EXPECT_GE(c.right - c.left, core->vehicle->width - 1e-3f);
  EXPECT_GE(c.top - c.bottom, core->vehicle->length - 1e-3f);
}

// A number naming no camera scores 10000 and opens no panel.
TEST_F(CalibrateAllCameras, ConfidenceScoreOfNoCamera) {
  qvx_test::LogCapture log;
  CalUi().service_camera = 1;
  // With four cameras, 4 is the first number past the end and -5 the first past the front, since
  // -1 to -4 count back from the last camera.
  for (int32_t index : {4, 9, -5}) {
    EXPECT_EQ(ComputeConfidenceScore(index), 10000.0f) << index;
    EXPECT_EQ(CalUi().service_camera, 1) << index;
  }
  EXPECT_TRUE(log.contains_text('!', "no camera 4 to score")) << log.dump();
}

// --- the service marker ---

// A white floor with one dark quadrilateral (corners in pixel positions, 4 x 4 samples a
// pixel), as one BGRA plane.
std::vector<uint8_t> floor_with_marker(int w, int h, const vec2_f32 q[4]) {
  // Filling with 255 sets the alpha of each pixel; the loop below overwrites just the three colour
  // bytes.
  std::vector<uint8_t> bgra((size_t)w * h * 4, 255);
  const auto inside = [&](float x, float y) {
    // either winding: on one side of every edge
    int left = 0, right = 0;
    for (int i = 0; i < 4; ++i) {
      const vec2_f32 a = q[i], b = q[(i + 1) % 4];
      const float cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
      // The cross product's sign tells the side of the edge. A sample exactly on an edge counts
      // for both sides, so it is inside for either winding.
      left += cross >= 0, right += cross <= 0;
    }
    return left == 4 || right == 4;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int dark = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) dark += inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4);
      // No dark sample gives 200, all 16 give 40, and a pixel half covered gives 200 - 8 * 10 =
      // 120. These steps carry the position of a slanted edge within the pixel.
      const uint8_t v = (uint8_t)(200 - dark * 160 / 16);
      uint8_t* p = &bgra[((size_t)y * w + x) * 4];
      p[0] = p[1] = p[2] = v;
    }
  return bgra;
}

// One camera over a picture; the service settings come back as they were.
struct MarkerScene {
  MarkerScene() : saved(Operator()) {}
  ~MarkerScene() { Operator() = saved; }
  // The camera over the picture, its area the whole frame.
  void Show(std::vector<uint8_t>* bgra) {
    // The frame points straight into the caller's vector, which must therefore outlive the
    // detection and not be resized meanwhile.
    QV_IMAGE& frame = dev.device.image;
    frame.pixel_format = 'B' | 'G' << 8 | 'R' << 16 | (uint32_t)'A' << 24;
    frame.plane_count = 1;
    frame.planes[0] = {{kW, kH}, kW * 4, bgra->data()};
    camera.device = &dev.device;
    camera.area = {0, 0, 1, 1};
    // Update comes last, once the device and the area it works from are in place.
    camera.Update();
  }
  static constexpr int16_t kW = 640, kH = 400;
  OperatorSettings saved;
  // Declared before the camera that points to it, so it is destroyed after it.
  qvsvm_test::SizedDevice dev{kW, kH};
  TQVCamera camera;
  qv::rect_candidate table[kServiceMarkerSlots] = {};
  // A value no detection returns, so a 0 found later must have been written by the call.
  int32_t count = -1;
};

TEST(ServiceMarker, LowerHalfMarkerIsAcceptedWithCornersWithinAPixel) {
  MarkerScene m;
  // clockwise on screen from the bottom left, as the detector orders its corners
  const vec2_f32 truth[4] = {{220.0f, 330.0f}, {240.0f, 230.0f}, {400.0f, 235.0f}, {430.0f, 335.0f}};
  std::vector<uint8_t> picture = floor_with_marker(MarkerScene::kW, MarkerScene::kH, truth);
  m.Show(&picture);
  // An assertion rather than an expectation, because the loop below reads the first table entry.
  ASSERT_TRUE(DetectServiceMarker(&m.camera, m.table, &m.count));
  ASSERT_GE(m.count, 1);
  EXPECT_LE(m.count, kServiceMarkerSlots);
  for (int i = 0; i < 4; ++i) {
    // pixel indices: a position's pixel centre lies half a pixel inside
    EXPECT_NEAR(m.table[0].corners[i].x, truth[i].x - 0.5f, 1.0) << "corner " << i;
    EXPECT_NEAR(m.table[0].corners[i].y, truth[i].y - 0.5f, 1.0) << "corner " << i;
  }
}

// The first marker spans y 30 to 135, above the middle line at 200 of a picture 400 high. Four
// equal corners leave a picture of one even grey, with no edges to find.
TEST(ServiceMarker, RejectedMarkersLeaveCountZero) {
  MarkerScene m;
  struct Case {
    const char* what;
    vec2_f32 ccw[4];
  } cases[] = {
      {"upper half", {{220, 130}, {430, 135}, {400, 35}, {240, 30}}},
      {"no marker", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> picture = floor_with_marker(MarkerScene::kW, MarkerScene::kH, c.ccw);
    m.Show(&picture);
    m.count = -1;
    EXPECT_FALSE(DetectServiceMarker(&m.camera, m.table, &m.count)) << c.what;
    EXPECT_EQ(m.count, 0) << c.what;
  }
}

// A square in the lower half whose sizes add to one less than the minimum (199 against 200 when
// the minimum is the found sum + 1) is rejected; at the minimum it is taken.
TEST(ServiceMarker, SizesBelowTheMinimumAreRejected) {
  MarkerScene m;
  EXPECT_EQ(Operator().rect_min_size, 200) << "the start value";
  const vec2_f32 square[4] = {{300, 320}, {300, 220}, {400, 220}, {400, 320}};
  std::vector<uint8_t> picture = floor_with_marker(MarkerScene::kW, MarkerScene::kH, square);
  m.Show(&picture);
  // A minimum of 0 lets the square through whatever its measured size. The limits tested next are
  // taken from that sum, as the detector may measure a few pixels more or less than the drawn 100
  // + 100.
  Operator().rect_min_size = 0;
  ASSERT_TRUE(DetectServiceMarker(&m.camera, m.table, &m.count));
  const int32_t sum = m.table[0].mean_width + m.table[0].mean_height;
  EXPECT_NEAR(sum, 200, 4) << "the square's two sides";
  Operator().rect_min_size = sum + 1;
  m.count = -1;
  EXPECT_FALSE(DetectServiceMarker(&m.camera, m.table, &m.count)) << sum << " below " << sum + 1;
  EXPECT_EQ(m.count, 0);
  // The same picture passes with the minimum equal to its sum, so the limit is inclusive.
  Operator().rect_min_size = sum;
  EXPECT_TRUE(DetectServiceMarker(&m.camera, m.table, &m.count));
  EXPECT_GT(m.count, 0);
}

TEST(ServiceMarker, ACameraWithoutPixelsFindsNothing) {
  MarkerScene m;
  // The area is a valid full frame, so the missing device is the sole reason for having no pixels.
  m.camera.area = {0, 0, 1, 1};
  m.camera.Update();  // no device: no pixels
  EXPECT_FALSE(DetectServiceMarker(&m.camera, m.table, &m.count));
  EXPECT_EQ(m.count, 0);
  EXPECT_FALSE(DetectServiceMarker(nullptr, m.table, &m.count));
}

}  // namespace
