#pragma once
// The core started on the sample in the test process, headless on Mesa, in a UI style and at a
// display size of the test's choice (one sample of each kind is written once per build of the
// generator and copied into the test's own folder); the view-mode state back at its start
// values around each test, and the tweens on a clock of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "core_on_sample_support.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "log_capture.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_record_videos.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_system_menu.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_orbit.h"
#include "qvsvm_view_selection.h"
#include "qvsvm_view_switch.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "sample.h"
#include "startup/qvsvm_startup.h"
#include "test_dir.h"

namespace qvsvm_test {

// The sample of the UI style and display size, written once for every test process of the
// build (under a lock); only to be read.
inline std::string StyledSample(int style, int width, int height) {
  std::string output;
  const std::string dir = qvx_test::generated_once(QVSVM_MAKE_SAMPLE_PATH,
                                                   "--ui-style " + std::to_string(style) + " --display " +
                                                       std::to_string(width) + "x" + std::to_string(height),
                                                   &output);
  EXPECT_FALSE(dir.empty()) << output;
  return dir;
}

// The layers (top view, 3D view, 2D camera view: 1 shown, 0 hidden) that the view-mode
// selection's per-mode table gives a mode; false for a mode the table does not list.
inline bool ListedModeLayers(int32_t id, ViewLayers* out) {
  switch (id) {
    case 0:
    case 9:
    case 12:
    case 41:
    case 49:
    case 50:
      return *out = {0, 0, 1}, true;
    case 1:
    case 8:
    case 42:
    case 43:
    case 45:
    case 46:
    case 47:
    case 48:
    case 51:
    case 52:
      return *out = {1, 0, 1}, true;
    case 6:
    case 7:
      return *out = {0, 0, 0}, true;
    case 13:
    case 14:
    case 15:
    case 16:
      return *out = {1, 1, 0}, true;
    case 20:
    case 53:
      return *out = {0, 1, 0}, true;
    case 44:
      return *out = {1, 0, 0}, true;
    default:
      return false;
  }
}

// The corner view flags of a mode (the same in both builds).
inline uint8_t ExpectedCornerFlags(int32_t id) {
  if (id == 2 || id == 6) return kCornerView | kCornerLeft;
  if (id == 3 || id == 7) return kCornerView | kCornerRight;
  if (id == 4 || id == 5) return kCornerView | kCornerDual;
  return 0;
}

inline uint32_t& TestClockNow() {
  static uint32_t now = 0;
  return now;
}
inline uint32_t TestClock() { return TestClockNow(); }

// The core on a sample; the UI style and display size are the test's parameters.
struct SampleCoreBase : ::testing::Test {
  void StartCore(int style, int width, int height) {
    ASSERT_NO_FATAL_FAILURE(EnterSampleCopy(StyledSample(style, width, height), &dir, cwd));
    ASSERT_NO_FATAL_FAILURE(BeforeInit());
    ResetViewModeGlobals();
    SetTweenClock(TestClock);
    TestClockNow() = 1000;
    StepTweens();
    ASSERT_TRUE(qvsvm_test::InitCoreOffscreen(&core, dir));
    ASSERT_EQ(UiStyle(), style);
    core.previous_input = *core.input;
    // the first frame lays the views out for start-up; the tests' switches come after it
    core.CaptureCameras();
    Render(&core, 0);
    core.ReleaseCaptureFrames();
    started = true;
  }
  // In the sample copy (the working directory), before the core starts.
  virtual void BeforeInit() {}
  void TearDown() override {
    ClearTweens();
    SetTweenClock(nullptr);
    Resources().switches.single_camera_view = false;
    ResetFrameRender();
    ResetViewModeGlobals();
    Operator() = OperatorSettings{};
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
    if (cwd[0]) {
      EXPECT_EQ(chdir(cwd), 0);
    }
  }
  static void ResetViewModeGlobals() {
    ViewModes() = ViewModeState{};
    CamView2D() = CamView2DState{};
    UiState() = QvUiState{};
    StopUiTicker();
    SystemMenu() = SystemMenuState{};
    RecordVideos() = RecordVideoState{};
    Orbit() = OrbitState{};
    SetCornerViewFlags(0);
    SetKeepFixed3DEye(false);
    SetTrailerSplitRatio(0.3f);
    InitViewOriginTables();
    ResetViewSelection();
  }
  // Runs every tween to its end through the clock.
  void EndTweens() {
    TestClockNow() += 5000;
    StepTweens();
  }
  TQVView* view(int i) { return core.scene_views[i]; }

  std::string dir;
  char cwd[PATH_MAX] = {};
  bool started = false;
  TQVSVM core;
};

}  // namespace qvsvm_test
