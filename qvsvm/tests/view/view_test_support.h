#pragma once
// A bare core object (no start-up) under a device root of its own, with the four scene views
// made by hand: what the view-tuning operations and the view-tune file need.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "calib/qvsvm_mastercal.h"
#include "core_test_support.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_selection.h"
#include "scene/qvsvm_surround.h"
#include "view/qvsvm_view_tune.h"

namespace qvsvm_test {

struct BareViewCore : ::testing::Test {
  void SetUp() override {
    root = FreshDir();
    plat_set_appdata_dir(root.c_str());
    plat_set_device_root(root.c_str());
    ProjSurfaceSettings() = QV_PROJ_SURFACE_SETTINGS{};
    ViewModes() = ViewModeState{};
    SetVehicleRole("");
    core = new TQVSVM();
    ASSERT_EQ(g_core.load(), core);
    for (TQVView*& v : core->scene_views) {
      v = new TQVView;
      v->AddRef();
    }
    TQVView* top = core->scene_views[0];
    top->perspective = 0;
    top->eye = {0, 2487.5f, 10000, 1};
    top->target = {0, 2487.5f, 0, 1};
    top->up = {0, 1, 0, 0};
    top->ortho = {-3000, 6000, 3000, -1000};
    top->StoreBase();
  }
  void TearDown() override {
    delete core;
    core = nullptr;
    ViewModes() = ViewModeState{};
    ProjSurfaceSettings() = QV_PROJ_SURFACE_SETTINGS{};
    SetVehicleRole("");
    ClearCoreCommands();
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
  }
  TQVView* view(int i) { return core->scene_views[i]; }

  std::string root;
  TQVSVM* core = nullptr;
};

inline nlohmann::json Parse(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace qvsvm_test
