// The version pop-ups of the software page: the tap counters of the hot spots and the hidden
// section they open, the service functions behind the marker file on the stick over the core
// started on the sample (settings saved at once, switches and option code changed), the
// version texts; then the pop-ups of each UI style driven through taps and keys, frames read
// back and written as PNG beside the test's output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_test_support.h"
#include "log_capture.h"
#include "qvsvm_qv_config.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_version_popups.h"
#include "startup/qvsvm_startup.h"
#include "qvsvm_key_navigation.h"
#include "usb_update_support.h"

namespace {

using qvsvm_test::ReadFile;
using qvsvm_test::Shell;
using qvsvm_test::WriteFile;

struct VersionPopups : qvsvm_test::UpdateScreensBase {
  using UpdateScreensBase::core;
  using UpdateScreensBase::dir;
  // The stick with the service marker (and the master file when asked for).
  void ServiceStick(bool master_file) {
    ASSERT_NO_FATAL_FAILURE(MakeStick({}));
    WriteFile(root() + kServiceMarkerPath, "");
    if (master_file) WriteFile(root() + kStickMasterFilePath, "");
  }
  static QvConfig SavedSettings() {
    QvConfig saved;
    EXPECT_TRUE(LoadOrSaveQvConfig(1, &saved));
    return saved;
  }
};

TEST_F(VersionPopups, UpdateTapsOpenTheSectionAndResetFourCounters) {
  QvUiState& ui = UiState();
  const int32_t n = ServiceTapCount();
  ASSERT_GE(n, 1);
  ui.calibration_taps = ui.can_taps = ui.pdc_taps = ui.engineering_taps = ui.color_correction_taps = 3;
  for (int32_t i = 1; i < n; ++i) {
    CountUpdateTap();
    EXPECT_FALSE(UpdateSectionOpen()) << i;
  }
  EXPECT_EQ(ui.calibration_taps + ui.can_taps + ui.pdc_taps + ui.engineering_taps, 0);
  EXPECT_EQ(ui.color_correction_taps, 3) << "the colour-correction count keeps its taps";
  CountUpdateTap();
  EXPECT_TRUE(UpdateSectionOpen());
  // an open frame holds the count; UI style 0 also forgets its last check
  ui.update_taps = n + 3, ui.update_error = 2, ui.qvu_found = true;
  HoldUpdateSectionOpen(1);
  EXPECT_EQ(ui.update_taps, n);
  EXPECT_EQ(ui.update_error, 2);
  HoldUpdateSectionOpen(0);
  EXPECT_EQ(ui.update_error, 0);
  EXPECT_FALSE(ui.qvu_found);
  // the hidden key sequence opens it without a tap
  ui.update_taps = 0;
  ui.hidden_section = true;
  EXPECT_TRUE(UpdateSectionOpen());
  // the service spots count their own taps; the update spot is not one of them
  CountServiceTap(kSpotCan);
  CountServiceTap(kSpotUpdate);
  EXPECT_EQ(ui.can_taps, 1);
  EXPECT_EQ(ui.update_taps, 0);
}

// Each service function on its counter over the core on the sample (UI style 1): below the tap
// count nothing happens and the counts stay; at it the function fires and its count restarts.
TEST_F(VersionPopups, ServiceFunctionsAtTheTapCount) {
  ASSERT_NO_FATAL_FAILURE(StartCore(1, 1280, 720));
  const int32_t n = ServiceTapCount();
  QvUiState& ui = UiState();
  ASSERT_TRUE(LoadOrSaveQvConfig(0, &ui.settings));
  struct Case {
    const char* what;
    int32_t spot;
    bool master_file;
  } cases[] = {
      {"calibration without the master file", kSpotCalibration, false},
      {"calibration with the master file", kSpotCalibration, true},
      {"CAN module", kSpotCan, false},
      {"3D PDC", kSpotPdc, false},
      {"colour correction", kSpotColorCorrection, false},
      {"engineering window", kSpotEngineering, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(ServiceStick(c.master_file));
    ui.settings_window_on = true;
    const QvConfig before = ui.settings;
    const int32_t code_before = VersionOptionCode();
    const bool engineering_before = core.engineering_mode.load();
    for (int32_t i = 1; i < n; ++i) CountServiceTap(c.spot);
    RunServiceFunctions();
    EXPECT_EQ(memcmp(&ui.settings, &before, sizeof before), 0) << "below the count nothing";
    EXPECT_EQ(
        ui.calibration_taps + ui.can_taps + ui.pdc_taps + ui.color_correction_taps + ui.engineering_taps,
        n - 1)
        << "the count is kept";
    CountServiceTap(c.spot);
    RunServiceFunctions();
    EXPECT_EQ(
        ui.calibration_taps + ui.can_taps + ui.pdc_taps + ui.color_correction_taps + ui.engineering_taps, 0);
    const QvConfig saved = SavedSettings();
    EXPECT_EQ(saved.can_comm, ui.settings.can_comm);
    EXPECT_EQ(core.switches.can_module, ui.settings.can_comm == 0);
    EXPECT_EQ(core.switches.pdc_3d, ui.settings.pdc_mode == 0);
    EXPECT_EQ(core.switches.colour_correction, ui.settings.color_correction == 0);
    EXPECT_EQ(ui.settings.changed, 0);
    const int32_t flipped = c.spot == kSpotCan               ? 1
                            : c.spot == kSpotPdc             ? 2
                            : c.spot == kSpotColorCorrection ? 4
                                                             : 0;
    EXPECT_EQ(VersionOptionCode(), code_before ^ flipped);
    EXPECT_EQ(ui.settings.can_comm, before.can_comm ^ (flipped == 1));
    EXPECT_EQ(ui.settings.pdc_mode, before.pdc_mode ^ (flipped == 2));
    EXPECT_EQ(ui.settings.color_correction, before.color_correction ^ (flipped == 4));
    EXPECT_EQ(saved.pdc_mode, ui.settings.pdc_mode);
    EXPECT_EQ(saved.color_correction, ui.settings.color_correction);
    EXPECT_EQ(core.engineering_mode.load(), engineering_before ^ (c.spot == kSpotEngineering));
    EXPECT_EQ(ui.settings_window_on, !(c.spot == kSpotCalibration && c.master_file))
        << "the master file on the stick closes the settings window for the user calibration";
  }
}

// UI style 0 saves a toggled choice through its own hook: its vehicle colour table and its top
// view on the left stay.
TEST_F(VersionPopups, Style0TogglesKeepItsColourAndTopViewSide) {
  ASSERT_NO_FATAL_FAILURE(StartCore(0, 1280, 720));
  QvUiState& ui = UiState();
  ui.settings = DefaultQvConfig(0);
  ui.settings.vehicle_color = 1;
  ui.top_view_side = kTopViewLeft;
  ASSERT_NO_FATAL_FAILURE(ServiceStick(false));
  for (int32_t i = 0; i < ServiceTapCount(); ++i) CountServiceTap(kSpotCan);
  RunServiceFunctions();
  EXPECT_EQ(SavedSettings().can_comm, 0);
  EXPECT_EQ(core.switches.can_module, 1);
  EXPECT_EQ(ui.top_view_side, kTopViewLeft);
  const float* style0 = VehicleColorRgba(0, 1);
  EXPECT_EQ(memcmp(ui.vehicle_color_rgba, style0, sizeof(float) * 4), 0);
}

TEST_F(VersionPopups, VersionTexts) {
  ASSERT_NO_FATAL_FAILURE(StartCore(2, 1920, 1080));
  core.switches.can_module = 1, core.switches.pdc_3d = 0, core.switches.colour_correction = 1;
  FormatVersionInfoLines();
  const QvUiState& ui = UiState();
  EXPECT_STREQ(ui.info_lines[7], "App. Version    : 0.00(00000000:5)");
  EXPECT_STREQ(ui.info_lines[8], "MCU. Version    : DIDNT CALL VERSION file");
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(ui.info_lines[i], "") << i;
  const QV_PACKAGE_CONFIG package = PackageConfig();
  char want[32];
  snprintf(want, sizeof want, "%d.%02d", package.major, package.minor);
  EXPECT_EQ(PackageVersionText(2), want);
  EXPECT_EQ(PackageVersionText(0), std::string(" ") + want);
  EXPECT_EQ(PackageVersionText(1), std::string(" ") + want);
}

// --- the pop-ups on the core, through the real inputs ---

// The hot spots of a UI style as a table of runs of taps, each row's result read in the frame
// of its last tap: below the tap count nothing, the reaching tap opens the section in its own
// frame; without the marker file the service spots are not there and their counts stay; with
// it a calibration run without the master file only resets, a CAN run saves the inverted choice
// and changes the option code at once.
void HotSpotRuns(VersionPopups* t, int style, int w, int h) {
  ASSERT_NO_FATAL_FAILURE(t->StartOnSoftwarePage(style, w, h));
  const float s = style == 0 ? 1.0f : UiState().ui_scale;
  const int32_t n = ServiceTapCount();
  QvUiState& ui = UiState();
  const auto start_shown = [&](const std::vector<uint8_t>& rgba) {
    const ScreenRect start = style == 0 ? ScreenRect{420, 16, 224, 100} : t->Place("update start button");
    return t->Shows(rgba, start);
  };
  const auto run = [&](int32_t spot, int32_t taps) {
    std::vector<uint8_t> rgba;
    for (int32_t i = 0; i < taps; ++i) rgba = t->Tap(VersionHotSpotRect(spot, style), s);
    return rgba;
  };
  ASSERT_NO_FATAL_FAILURE(t->MakeStick({}));
  // below the count nothing, and it stays so
  std::vector<uint8_t> rgba = run(kSpotUpdate, n - 1);
  EXPECT_EQ(ui.update_taps, n - 1);
  EXPECT_FALSE(start_shown(rgba));
  EXPECT_FALSE(start_shown(t->Frame()));
  EXPECT_EQ(ui.update_taps, n - 1);
  // the reaching tap opens the section in its frame
  rgba = run(kSpotUpdate, 1);
  EXPECT_TRUE(start_shown(rgba));
  png_write_rgba_bottom_up(t->dir + "/frames/style" + std::to_string(style) + "_section.png", t->width,
                           t->height, rgba.data());
  // no marker: the service spots are not drawn and their counts stay
  ui.can_taps = 2;
  const QvConfig before = ui.settings;
  run(kSpotCan, n);
  EXPECT_EQ(ui.can_taps, 2);
  EXPECT_EQ(memcmp(&ui.settings, &before, sizeof before), 0);
  // the marker: a calibration run without the master file only resets its count
  ASSERT_NO_FATAL_FAILURE(t->ServiceStick(false));
  ui.settings_window_on = true;
  ui.can_taps = 0;
  run(kSpotCalibration, n);
  EXPECT_EQ(ui.calibration_taps, 0);
  EXPECT_TRUE(ui.settings_window_on);
  EXPECT_FALSE(t->core.user_cal_open.load());
  // a CAN run saves the inverted choice and switches the CAN module in its frame
  const int32_t code = VersionOptionCode();
  run(kSpotCan, n);
  EXPECT_EQ(ui.settings.can_comm, before.can_comm ^ 1);
  EXPECT_EQ(VersionPopups::SavedSettings().can_comm, ui.settings.can_comm);
  EXPECT_EQ(t->core.switches.can_module, ui.settings.can_comm == 0);
  EXPECT_EQ(VersionOptionCode(), code ^ 1);
  t->Frame(style == 1 ? "" : "style" + std::to_string(style) + "_info");
  if (style != 1) {
    char want[100];
    snprintf(want, sizeof want, "App. Version    : 0.00(00000000:%d)", code ^ 1);
    EXPECT_STREQ(ui.info_lines[7], want);
  } else {
    for (const char* line : ui.info_lines) EXPECT_STREQ(line, "") << "UI style 1 has no info lines";
  }
  EXPECT_TRUE(start_shown(t->Frame())) << "the section stays open";
}

TEST_F(VersionPopups, Style0HotSpotRuns) { HotSpotRuns(this, 0, 1280, 720); }
TEST_F(VersionPopups, Style1HotSpotRuns) { HotSpotRuns(this, 1, 1280, 720); }
TEST_F(VersionPopups, Style2HotSpotRuns) { HotSpotRuns(this, 2, 1920, 1080); }

// The hidden key sequence on the software page opens the section without a tap (UI styles 1
// and 2; the first key only wakes the cursor).
void KeySequenceOpensTheSection(VersionPopups* t, int style, int w, int h) {
  ASSERT_NO_FATAL_FAILURE(t->StartOnSoftwarePage(style, w, h));
  const ScreenRect start = t->Place("update start button");
  EXPECT_FALSE(t->Shows(t->Frame(), start));
  VersionPopups::Key(kRotaryForward);
  t->Frame();
  for (int32_t code : HiddenKeySequence()) VersionPopups::Key(code);
  EXPECT_TRUE(UiState().hidden_section);
  const std::vector<uint8_t> rgba = t->Frame("style" + std::to_string(style) + "_key_sequence");
  EXPECT_TRUE(t->Shows(rgba, start));
  EXPECT_EQ(UiState().update_taps, ServiceTapCount());
}

TEST_F(VersionPopups, Style1KeySequenceOpensTheSection) { KeySequenceOpensTheSection(this, 1, 1280, 720); }
TEST_F(VersionPopups, Style2KeySequenceOpensTheSection) { KeySequenceOpensTheSection(this, 2, 1920, 1080); }

}  // namespace
