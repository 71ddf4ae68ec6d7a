// The menu actions on the sample core (UI style 1): codes 0 to 6 each change their piece of the
// on-device state (the KRVN menu command on both KRVN ports' send queues, the 3D view toggle,
// the parking guide lines saved to the settings file, the recording view on the recording
// screen), then re-apply the current view mode, remember it unless transient and raise the
// menu-action flag.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/korvana.h"
#include "qvsvm_operator_windows.h"
#include "view_mode_test_support.h"

namespace {

using qvsvm_test::SampleCoreBase;

// Runs menu actions on a started sample core and reads back the UI state, the core's switches and
// view mode, the ports' send queues and the settings file. The fixture starts the core, runs one
// frame and closes both ports. The table test then takes each row through its setup, the action
// and its checks on that same core, so state left by one row is the start of the next. The second
// test uses code 6, which only re-applies, to show which modes get remembered.
struct MenuActions : SampleCoreBase {
  void SetUp() override {
    StartCore(1, 1280, 720);
    EndTweens();
    core.CheckSingleFrame();  // the first frame applies the device settings
    // Bytes queued while the core started must not count as output of a menu action.
    for (int port : {kPortKrvn1, kPortKrvn2}) SerialPort(port).close_port();
  }
  void TearDown() override {
    for (int port : {kPortKrvn1, kPortKrvn2}) SerialPort(port).close_port();
    SampleCoreBase::TearDown();
  }
  // Copies what still waits in the queue. No frame runs between an action and its check, so the
  // copy shows what the action itself queued.
  static std::vector<uint8_t> queued(int port) {
    const korvana_port& p = SerialPort(port);
    return std::vector<uint8_t>(p.send_queue, p.send_queue + p.queued());
  }
};

TEST_F(MenuActions, EachCodeChangesItsPieceAndReappliesTheView) {
  // The setup puts the state opposite to what the check expects, so a pass shows that the action
  // made the change.
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(TQVSVM*)> before;
    std::function<void(TQVSVM*)> check;
  };
  QvUiState& ui = UiState();
  const std::vector<uint8_t> menu_command = {0x94, 0x05, 0x12, 0x24, 0x00, 0x00, 0x36};
  const Case cases[] = {
      {"0 closes the main-menu popup", 0, [&](TQVSVM*) { ui.main_menu_popup = true; },
       [&](TQVSVM*) { EXPECT_FALSE(ui.main_menu_popup); }},
      {"1 sends the menu command on both KRVN ports", 1, [&](TQVSVM*) { ui.command_option = false; },
       [&](TQVSVM*) {
         EXPECT_TRUE(ui.command_option);
         // The whole queue is compared, so a command sent twice or an extra byte fails too.
         EXPECT_EQ(queued(kPortKrvn1), menu_command);
         EXPECT_EQ(queued(kPortKrvn2), menu_command);
       }},
      {"2 shows the 3D view", 2,
       [&](TQVSVM* c) {
         c->scene_views[1]->visible = 0;
         ui.current_view_mode = 8;
       },
       [&](TQVSVM* c) {
         // Showing goes from mode 8 to 13 and keeps 8 as the previous view.
         EXPECT_TRUE(c->scene_views[1]->visible);
         EXPECT_TRUE(ui.view3d_on);
         EXPECT_EQ(ui.previous_view_id, 8);
         EXPECT_EQ(ui.current_view_mode, 13);
       }},
      {"2 hides it again", 2,
       [&](TQVSVM* c) {
         c->scene_views[1]->visible = 1;
         ui.current_view_mode = 13;
         ui.key_activity = true;
       },
       [&](TQVSVM* c) {
         EXPECT_FALSE(c->scene_views[1]->visible);
         EXPECT_FALSE(ui.view3d_on);
         // Hiding goes from 13 to 1, not back to the 8 that was current before the view was shown.
         EXPECT_EQ(ui.previous_view_id, 13);
         EXPECT_EQ(ui.current_view_mode, 1);
         EXPECT_FALSE(ui.key_activity);
       }},
      {"3 switches the parking guide lines and saves them", 3,
       [&](TQVSVM* c) {
         ui.settings.parking = 0;
         c->switches.dynamic = 1;
       },
       [&](TQVSVM* c) {
         // The setting runs opposite to the lines: parking 1 goes with the guide flag off and the
         // dynamic switch at 0.
         EXPECT_EQ(ui.settings.parking, 1);
         EXPECT_FALSE(ui.parking_guide_on);
         EXPECT_EQ(ui.settings.changed, 0);
         EXPECT_EQ(c->switches.dynamic, 0);
         EXPECT_NE(qvsvm_test::ReadFile(plat_device_path(kQvConfigPath)).find("parking : 1"),
                   std::string::npos);
       }},
      {"3 on the recording screen: the recording view", 3,
       [&](TQVSVM*) {
         ui.record_list_open = true;
         ui.orbit_active = true;
         ui.settings.parking = 0;
       },
       [&](TQVSVM* c) {
         EXPECT_EQ(ui.current_view_mode, 41);
         EXPECT_EQ(ui.previous_view_id, 41);
         EXPECT_EQ(ui.remembered_view_mode, 41);
         EXPECT_EQ(c->view_mode.load(), 41);
         EXPECT_FALSE(ui.orbit_active);
         // On this screen code 3 leaves the parking setting alone.
         EXPECT_EQ(ui.settings.parking, 0);
         // The rows share the UI state, so the recording screen must be left before codes 4 to 6
         // run.
         ui.record_list_open = false;
       }},
      {"4 a further option flag", 4, [&](TQVSVM*) { ui.option_flag = false; },
       [&](TQVSVM*) { EXPECT_TRUE(ui.option_flag); }},
      {"5 the settings-window switch", 5, [&](TQVSVM*) { ui.settings_window_on = true; },
       [&](TQVSVM*) { EXPECT_FALSE(ui.settings_window_on); }},
      {"6 only re-applies", 6, [&](TQVSVM*) { ui.current_view_mode = 14; }, [&](TQVSVM*) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int port : {kPortKrvn1, kPortKrvn2}) SerialPort(port).close_port();
    // Lowered for each row, since the previous action left it raised.
    ui.menu_action = false;
    c.before(&core);
    HandleMenuAction(c.code);
    c.check(&core);
    EXPECT_TRUE(ui.menu_action);
    EXPECT_EQ(core.view_mode.load(), ui.current_view_mode);
    EXPECT_EQ(ui.remembered_view_mode, ui.current_view_mode);
    if (c.code != 1) EXPECT_TRUE(queued(kPortKrvn1).empty());
  }
}

TEST_F(MenuActions, TransientModesAreNotRemembered) {
  QvUiState& ui = UiState();
  std::vector<int32_t> transient = {0, 4, 5, 9, 12};
  for (int32_t m = 20; m <= 28; ++m) transient.push_back(m);
  for (int32_t mode : transient) {
    ui.current_view_mode = mode;
    // Mode 1 is not among the transient ones, so a wrongly remembered mode would show.
    ui.remembered_view_mode = 1;
    HandleMenuAction(6);
    EXPECT_EQ(ui.remembered_view_mode, 1) << mode;
    // Transient modes are still applied to the core; only the remembering is skipped.
    EXPECT_EQ(core.view_mode.load(), mode) << mode;
  }
  for (int32_t mode : {1, 8, 13, 41}) {
    ui.current_view_mode = mode;
    HandleMenuAction(6);
    EXPECT_EQ(ui.remembered_view_mode, mode) << mode;
  }
  // a negative mode is not applied
  ui.current_view_mode = -1;
  // The loop above left 41 here; 1 differs from both 41 and -1.
  ui.remembered_view_mode = 1;
  const int32_t shown = core.view_mode.load();
  HandleMenuAction(6);
  EXPECT_EQ(core.view_mode.load(), shown);
  EXPECT_EQ(ui.remembered_view_mode, 1);
}

}  // namespace
