// A fresh sample whose USB stick holds a master calibration of the model "M", with the core's
// loop run on it by the test: the master store and the command queue start empty and are put
// back, with the renderer and the view modes, when the test ends.
#pragma once

#include <string>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "host_loop_support.h"
#include "qvsvm_view_mode_state.h"
#include "render/qvsvm_frame_render.h"
#include "sample_test_support.h"

namespace qvsvm_test {

struct MasterStickSample : FreshSample {
  void SetUp() override {
    FreshSample::SetUp();
    if (HasFatalFailure()) return;
    stick = dir + "/root/run/media/sda1/";
    GetMasterCalStore()->ResetAll();
    ClearCoreCommands();
    WriteFile(stick + ".quelvo.mcs", "{ model: 'M' }");
  }
  void TearDown() override {
    loop.Stop();
    ResetFrameRender();
    ViewModes() = ViewModeState{};
    GetMasterCalStore()->ResetAll();
    ClearCoreCommands();
  }
  std::string stick;
  HostLoop loop;
};

}  // namespace qvsvm_test
