#pragma once
// The key and rotary navigation on a bare core whose base directory holds screen tables the
// test writes: a 3D view of the test's own as the core's view 1, the UI and orbit state at
// their start values around each test, the tweens on a clock of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvsvm_key_navigation.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_screen_tables.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_orbit.h"
#include "render/qvsvm_dpgl.h"
#include "scene/qvsvm_classes.h"
#include "view_mode_test_support.h"

namespace qvsvm_test {

// Item rows of a style in which item i of screen m stands at (1000 + 10 m + i, 100 + m): every
// item apart, the shared elements at (r, 0) with r their index (0 at the top left corner).
inline std::vector<ScreenRect> DistinctItemRows(int style, int screens) {
  const int stride = ScreenItemStride(style);
  std::vector<ScreenRect> rows(kScreenSharedRects + stride * screens);
  for (int r = 0; r < kScreenSharedRects; ++r) rows[r] = {r, 0, 10, 10};
  for (int m = 0; m < screens; ++m)
    for (int i = 0; i < stride; ++i)
      rows[kScreenSharedRects + stride * m + i] = {1000 + 10 * m + i, 100 + m, 8, 8};
  return rows;
}

// Navigation rows in which every entry names its own item.
inline std::vector<NavRow> SelfNavRows(int style, int blocks) {
  const int stride = ScreenItemStride(style);
  std::vector<NavRow> rows;
  for (int b = 0; b < blocks; ++b)
    for (int i = 0; i < stride; ++i) rows.push_back({{i, i, i, i}});
  return rows;
}

struct KeyTablesFixture : ::testing::Test {
  static constexpr int kScreens2 = 17, kBlocks2 = 15, kScreens1 = 18, kBlocks1 = 18;

  void SetUp() override {
    dir = FreshDir();
    plat_set_appdata_dir(dir.c_str());
    plat_set_device_root(dir.c_str());
    ASSERT_EQ(mkdir((dir + "/ui").c_str(), 0755), 0);
    core = new TQVSVM();
    qv::rcm_strdup(&core->base_dir, (dir + "/").c_str());
    core->scene_views[1] = &view3d;
    Reset();
    SetTweenClock(TestClock);
    TestClockNow() = 1000;
  }
  void TearDown() override {
    ClearTweens();
    SetTweenClock(nullptr);
    core->scene_views[1] = nullptr;
    delete core;
    Reset();
    plat_set_appdata_dir(nullptr);
    plat_set_device_root(nullptr);
  }
  static void Reset() {
    UiState() = QvUiState{};
    Orbit() = OrbitState{};
    SetDisplayScale(1);
    ClearScreenTables();
  }

  void WriteTable(ScreenTableKind kind, int style, const void* rows, uint32_t count, uint32_t row_bytes) {
    const std::vector<uint8_t> bytes = EncodeScreenTable(kind, style, rows, count, row_bytes);
    WriteFile(dir + "/" + ScreenTableFileName(kind, style), std::string(bytes.begin(), bytes.end()));
  }
  void WriteItems(int style, const std::vector<ScreenRect>& rows) {
    WriteTable(ScreenTableKind::kItems, style, rows.data(), (uint32_t)rows.size(), sizeof(ScreenRect));
  }
  void WriteNav(int style, const std::vector<NavRow>& rows) {
    WriteTable(ScreenTableKind::kNavigation, style, rows.data(), (uint32_t)rows.size(), sizeof(NavRow));
  }
  // Both styles' distinct items and self navigation, loaded.
  void LoadDistinctTables() {
    WriteItems(2, DistinctItemRows(2, kScreens2));
    WriteItems(1, DistinctItemRows(1, kScreens1));
    WriteNav(2, SelfNavRows(2, kBlocks2));
    WriteNav(1, SelfNavRows(1, kBlocks1));
    LoadScreenTables(core);
  }
  // The core's 3D view shown or hidden.
  void Show3D(bool shown) { view3d.visible = shown ? 1 : 0; }
  // Runs every tween to its end through the clock.
  void EndTweens() {
    TestClockNow() += 5000;
    StepTweens();
  }

  std::string dir;
  TQVSVM* core = nullptr;
  TQVView view3d;
};

}  // namespace qvsvm_test
