/*
 * Draws the version pop-ups and counts the presses on their hot spots. In each frame a pop-up
 * draws its texts, then draw_hot_spots counts a press on the update spot; once UpdateSectionOpen
 * holds, it draws the style's update screen and, if the marker file is there, counts the service
 * spots and lets RunServiceFunctions act on full runs. The tap counters in the UI state carry this
 * from frame to frame, and the update functions end it by zeroing update_taps. The service toggles
 * reach the stored settings, the core's switches and the shown view.
 */
#include "qvsvm_version_popups.h"

#include <cstdio>
#include <cstdlib>

#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "plat_desktop.h"
#include "plat_svm_device.h"
#include "qvsvm_qv_config.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvsvm_usb_update.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_selection.h"
#include "startup/qvsvm_startup.h"

namespace {

// The build's minor-version text (its leading digits give the minor version) and identifier.
constexpr const char* kBuildMinorText = "aa";
constexpr const char* kBuildId = "00000000";

// The row is the spot number, so the order must match the spot constants. The first rectangle
// serves style 0, the second the other styles.
constexpr VersionHotSpotPlace kHotSpots[kVersionHotSpots] = {
    {"update count", {564, 282, 156, 40}, {578, 164, 240, 52}},
    {"calibration count", {564, 345, 70, 30}, {578, 224, 110, 52}},
    {"Engineering Menu count", {564, 402, 70, 30}, {578, 284, 110, 52}},
    {"can count", {564, 459, 70, 30}, {578, 344, 110, 52}},
    {"pdc count", {564, 516, 70, 30}, {578, 404, 110, 52}},
    {"color_correction count", {564, 573, 70, 30}, {578, 464, 110, 52}},
};

int32_t* taps_of(int32_t spot) {
  QvUiState& ui = UiState();
  switch (spot) {
    case kSpotUpdate:
      return &ui.update_taps;
    case kSpotCalibration:
      return &ui.calibration_taps;
    case kSpotEngineering:
      return &ui.engineering_taps;
    case kSpotCan:
      return &ui.can_taps;
    case kSpotPdc:
      return &ui.pdc_taps;
    case kSpotColorCorrection:
      return &ui.color_correction_taps;
    default:
      return nullptr;
  }
}

TQVSVM* core_object() { return g_core.load(); }

bool full_run(int32_t taps) { return taps >= ServiceTapCount(); }

bool on_stick(const char* device_path) { return plat_path_exists(plat_device_path(device_path).c_str()); }

// The toggled settings are saved at once and the view list's current entry shown again. UI
// style 0 applies them through its own hook, which keeps its colour table and its top view on
// the left.
void save_settings_and_view() {
  QvUiState& ui = UiState();
  if (UiStyle() == 0) {
    ApplyChangedQvConfigStyle0();
    SelectRoleViewMode(false);
  } else {
    ApplyQvConfigAndView(&ui.settings);
  }
}

// A stored 0-is-on choice inverted with its core switch, after a full run on its spot.
void toggle_choice(int32_t* taps, uint8_t QvConfig::*choice, uint8_t QV_DISPLAY_SWITCHES::*core_switch) {
  // Called in every frame that runs the service functions, so the count is zeroed at once;
  // otherwise one full run would toggle again in each frame.
  if (!full_run(*taps)) return;
  *taps = 0;
  QvConfig& s = UiState().settings;
  // The stored value and the core switch run opposite ways: a stored 0 becomes 1 and sets the
  // switch to 0, and the next full run stores 0 and sets the switch to 1.
  s.*choice = s.*choice == 0 ? 1 : 0;
  if (TQVSVM* core = core_object()) core->switches.*core_switch = s.*choice == 0 ? 1 : 0;
  s.changed = 1;
  save_settings_and_view();
}

void open_user_calibration() {
  QvUiState& ui = UiState();
  if (!full_run(ui.calibration_taps)) return;
  // The count is zeroed below even when the file is missing, so each full run looks for it once.
  if (on_stick(kStickMasterFilePath)) {
    ApplyViewLayout("NORMAL  ");
    ui.settings_window_on = false;
    if (TQVSVM* core = core_object()) core->user_cal_open.store(OpenUserCalibration(core, true));
  }
  ui.calibration_taps = 0;
}

void toggle_engineering_window() {
  QvUiState& ui = UiState();
  if (!full_run(ui.engineering_taps)) return;
  ui.engineering_taps = 0;
  if (TQVSVM* core = core_object()) core->engineering_mode.store(!core->engineering_mode.load());
}

// --- the drawing ---

// The hot spots' image: a corner of the atlas that holds nothing.
constexpr AtlasRect kHotSpotAtlas{0, 0, 4, 4};
constexpr float kHeaderSize = 50, kInfoSize = 30;

struct TextPlace {
  float x, y;
};
struct PopupTexts {
  TextPlace model, package;
  uint32_t colour;
};
constexpr PopupTexts kStyle0Texts{{729, 275}, {703, 336}, IM_COL32(205, 205, 206, 255)};
constexpr PopupTexts kStyle1Texts{{790, 155}, {800, 213}, IM_COL32(23, 23, 25, 255)};
constexpr PopupTexts kStyle2Texts{{820, 150}, {820, 211}, IM_COL32(23, 23, 25, 255)};

// UI style 0's info lines: 0 to 6 down a column, the application version above it. Lines 0 to 6
// stay empty, so the MCU version takes the column's first place, right under the application
// version (where the column would go on, it touches the panel's lower edge).
TextPlace style0_info_place(int32_t line) {
  if (line == 7) return {566, 440.5f};
  return {566, 471 + 30.5f * (float)(line == 8 ? 0 : line)};
}
TextPlace style2_info_place(int32_t line) { return {630, 406 + 32 * (float)line}; }

bool hot_spot(int32_t spot, int32_t ui_style) {
  return ImageButtonAtRect(VersionHotSpotAt(spot).label, VersionHotSpotRect(spot, ui_style), kHotSpotAtlas, 1,
                           1);
}

void draw_header(const PopupTexts& texts, int32_t ui_style) {
  const std::string package = PackageVersionText(ui_style);
  DrawScreenText(texts.model.x, texts.model.y, kHeaderSize, texts.colour, kModelName, false);
  DrawScreenText(texts.package.x, texts.package.y, kHeaderSize, texts.colour, package.c_str(), false);
}

void draw_info_lines(const PopupTexts& texts, TextPlace (*place)(int32_t)) {
  FormatVersionInfoLines();
  const QvUiState& ui = UiState();
  for (int32_t i = 0; i < 9; ++i) {
    const TextPlace p = place(i);
    DrawScreenText(p.x, p.y, kInfoSize, texts.colour, ui.info_lines[i], false);
  }
}

// Steps 3 on of every pop-up: the update spot, and while the hidden section is open the update
// screen of the style and the service spots behind the marker file.
void draw_hot_spots(int32_t ui_style) {
  // Counted before the section test, so the press that completes the run opens the section in the
  // same frame.
  if (hot_spot(kSpotUpdate, ui_style)) CountUpdateTap();
  if (!UpdateSectionOpen()) return;
  // Has to come before the drawing: a press handled there may zero update_taps to close the
  // section, and holding it open afterwards would undo that.
  HoldUpdateSectionOpen(ui_style);
  if (ui_style == 0)
    DrawUpdateSectionStyle0();
  else
    DrawUpdateWindow();
  if (!ServiceMarkerPresent()) return;
  for (int32_t spot : {kSpotCalibration, kSpotCan, kSpotPdc, kSpotColorCorrection, kSpotEngineering})
    if (hot_spot(spot, ui_style)) CountServiceTap(spot);
  RunServiceFunctions();
}

}  // namespace

const VersionHotSpotPlace& VersionHotSpotAt(int32_t spot) {
  return kHotSpots[spot >= 0 && spot < kVersionHotSpots ? spot : 0];
}

const ScreenRect& VersionHotSpotRect(int32_t spot, int32_t ui_style) {
  const VersionHotSpotPlace& place = VersionHotSpotAt(spot);
  return ui_style == 0 ? place.style0 : place.styled;
}

void CountUpdateTap() {
  QvUiState& ui = UiState();
  ++ui.update_taps;
  ui.calibration_taps = ui.can_taps = ui.pdc_taps = ui.engineering_taps = 0;
}

void CountServiceTap(int32_t spot) {
  // The update spot is left to CountUpdateTap, which also resets other counters.
  if (spot == kSpotUpdate) return;
  if (int32_t* taps = taps_of(spot)) ++*taps;
}

bool UpdateSectionOpen() {
  const QvUiState& ui = UiState();
  // Either source is enough, so zeroing the taps closes the section only when hidden_section is
  // clear too.
  return ui.update_taps >= ServiceTapCount() || ui.hidden_section;
}

void HoldUpdateSectionOpen(int32_t ui_style) {
  QvUiState& ui = UiState();
  if (ui_style == 0) {
    // Drops the outcome of the last check. An error text from a check thus stays on screen until
    // the section is held open again.
    ui.qvu_found = false;
    ui.update_error = 0;
  }
  ui.update_taps = ServiceTapCount();
}

bool ServiceMarkerPresent() { return on_stick(kServiceMarkerPath); }

void RunServiceFunctions() {
  QvUiState& ui = UiState();
  open_user_calibration();
  toggle_choice(&ui.can_taps, &QvConfig::can_comm, &QV_DISPLAY_SWITCHES::can_module);
  toggle_choice(&ui.pdc_taps, &QvConfig::pdc_mode, &QV_DISPLAY_SWITCHES::pdc_3d);
  toggle_choice(&ui.color_correction_taps, &QvConfig::color_correction,
                &QV_DISPLAY_SWITCHES::colour_correction);
  toggle_engineering_window();
}

int32_t VersionOptionCode() {
  const TQVSVM* core = core_object();
  if (!core) return 0;
  const QV_DISPLAY_SWITCHES& sw = core->switches;
  // With colour_correction and can_module on and pdc_3d off this gives 4 + 0 + 1 = 5. Having no
  // core gives 0, the same as all three off.
  return 4 * (sw.colour_correction ? 1 : 0) + 2 * (sw.pdc_3d ? 1 : 0) + (sw.can_module ? 1 : 0);
}

std::string PackageVersionText(int32_t ui_style) {
  const QV_PACKAGE_CONFIG package = PackageConfig();
  char text[32];
  // Major 1 and minor 5 read " 1.05" in styles 0 and 1, and the same without the leading space in
  // style 2.
  snprintf(text, sizeof text, ui_style == 2 ? "%d.%02d" : " %d.%02d", package.major, package.minor);
  return text;
}

void FormatVersionInfoLines() {
  QvUiState& ui = UiState();
  // atoi stops at the first character that is not a digit and gives 0 when there is no leading
  // number: "12b" would give 12.
  const int minor = atoi(kBuildMinorText);
  snprintf(ui.info_lines[7], sizeof ui.info_lines[7], "App. Version    : %d.%02d(%.8s:%d)", 0, minor,
           kBuildId, VersionOptionCode());
  snprintf(ui.info_lines[8], sizeof ui.info_lines[8], "MCU. Version    : %s", ui.mcu_version_text.c_str());
}

void DrawVersionTextStyle0(bool header) {
  if (header)
    draw_header(kStyle0Texts, 0);
  else
    draw_info_lines(kStyle0Texts, style0_info_place);
}

void DrawVersionTextStyle2(bool header) {
  if (header)
    draw_header(kStyle2Texts, 2);
  else
    draw_info_lines(kStyle2Texts, style2_info_place);
}

void DrawVersionPopupStyle0() {
  DrawVersionTextStyle0(true);
  DrawVersionTextStyle0(false);
  // Drawn before the hot spots, so an error raised by a press in this frame appears in the next
  // one.
  if (UiState().update_error != 0) F1_UpdateErrMsg();
  draw_hot_spots(0);
}

void DrawVersionPopupStyle1() {
  // This style shows no info lines, so FormatVersionInfoLines does not run for it here.
  draw_header(kStyle1Texts, 1);
  draw_hot_spots(1);
}

void DrawVersionPopupStyle2() {
  DrawVersionTextStyle2(true);
  DrawVersionTextStyle2(false);
  draw_hot_spots(2);
}

void DrawSwInfoPage() {
  // Drawn first so that the texts and update images come out on top of it.
  LabelImage(UiState().layout.data(), "SW info contents ");
  switch (UiStyle()) {
    case 0:
      DrawVersionPopupStyle0();
      break;
    case 2:
      DrawVersionPopupStyle2();
      break;
    default:
      DrawVersionPopupStyle1();
      break;
  }
}
