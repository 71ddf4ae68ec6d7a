// The first build's user calibration window on a copy of the sample, driven by desktop window
// messages (window_script_support.h): under the smart method its capture button reads " Cal ", and
// "Auto Tune" runs the second smart variant on the worker, which the window takes over when it
// has finished: every camera at status 100 ("Success") near its true pose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "window_script_support.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "calib/qvsvm_mevra_impl.h"
#include "calib/qvsvm_smart_first.h"
#include "qvsvm_cal_windows.h"
#include "qvsvm_operator_settings.h"
#include "render/qvsvm_frame_render.h"
#include "sample.h"
#include "sample_pose_support.h"
#include "sample_test_support.h"

namespace {

using namespace qvsvm_test::window_script;

constexpr uint32_t kSeed = 20261216u;

bool run_ended() {
  if (SmartCalibrationStateNow() != kSmartIdle || CalUi().user_capture_request != 0) return false;
  for (int k = 0; k < qvsvm_sample::kCameraCount; ++k)
    if (CalUi().camera_status[k] >= 0 && CalUi().camera_status[k] != kCalStatusSucceeded) return false;
  return true;
}

TEST(FirstBuildWindow, AutoTuneFromTheWindowCalibratesEveryCamera) {
  const std::string dir = qvsvm_test::FreshDir();
  ASSERT_EQ(qvsvm_test::Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
  gl_pin_driver();
  GetMasterCalStore()->ResetAll();
  CalUi() = CalUiState{};
  CalUi().now_ms = fake_ms;
  const OperatorSettings saved_operator = Operator();
  Script s;
  s.FrameLimit(6000);  // the worker holds the loop one camera at a time: a guard, not a timing
  s.Add("open the user window under the smart method", [](TQVSVM* core) {
    hide_views(core);
    cal_smart_fix_seed(kSeed);  // the restarts repeat: the core seeded from the clock when made
    core->ui_window.store(false);
    core->engineering_mode.store(true);  // "Auto Tune" shows while the engineering window is on
    GetMasterCalStore()->method = 1;
    CalUi().method_dirty = true;
    core->user_cal_open.store(true);
    return true;
  });
  s.Wait("open", 3);
  s.Add("the capture button reads \" Cal \"", [](TQVSVM*) {
    ImVec2 at;
    EXPECT_TRUE(find_label("Calibration", " Cal ", &at));
    EXPECT_FALSE(find_label("Calibration", "Raw Capture", &at));
    return true;
  });
  s.Snapshot("first_build_user_window.png");
  s.ClickLabel("Calibration", "Auto Tune");
  s.Add("the run ends and the window takes it over", [](TQVSVM*) { return run_ended(); });
  s.Add("every camera calibrated near its pose", [](TQVSVM* core) {
    for (int i = 0; i < qvsvm_sample::kCameraCount; ++i) {
      SCOPED_TRACE(i);
      const TQVCamera* c = static_cast<TQVCamera*>(core->cameras[i].data);
      const qvsvm_test::PoseError e = qvsvm_test::SamplePoseError(c, i);
      printf("[ auto tune ] camera %d status %d position %.2f mm angles %.3f deg\n", i,
             CalUi().camera_status[i], e.mm, e.deg);
      EXPECT_EQ(CalUi().camera_status[i], kCalStatusSucceeded);
      EXPECT_LT(e.mm, 15);
      EXPECT_LT(e.deg, i == 2 ? 0.35 : 0.3);
    }
    return true;
  });
  s.Snapshot("first_build_user_window_tuned.png");
  EXPECT_TRUE(s.Run(dir));
  cal_smart_fix_seed(std::nullopt);
  ResetFrameRender();
  GetMasterCalStore()->ResetAll();
  CalUi() = CalUiState{};
  Operator() = saved_operator;
}

}  // namespace
