// The first build's on-device pass, once a frame inside the on-device UI window: the MCU's
// trigger timers, the fade timers, a single vehicle's reactions to the signal view switch, the
// CAN gear and the turn signals, then the screen of the UI style.
#include <string>

#include "driver/qvsvm_factory_first.h"
#include "driver/qvsvm_mcu_first.h"
#include "frame/qvsvm_device_frame_first.h"
#include "frame/qvsvm_device_ui_first.h"
#include "frame/qvsvm_ui.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_setting_window.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_selection.h"
#include "render/qvsvm_render_resources.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "view/qvsvm_view_first.h"
#include "view/qvsvm_view_modes_first.h"

namespace {

constexpr uint8_t kGearNibble = 0x0F, kTurnNibble = 0xF0;
constexpr uint8_t kGearOneHotR = 1 << 1;
constexpr uint8_t kTurnLeft = 0x20, kTurnRight = 0x40, kTurnNone = 0x10, kTurnInvalid = 0x80;

TQVSVM* core() { return g_core.load(); }

bool ui_shown() {
  TQVSVM* c = core();
  return c && c->ui_window.load();
}

bool single_vehicle() {
  const std::string role = VehicleRole();
  return role != "Tractor" && role != "Trailer";
}

// The view context's length (the vehicle spec the view state start-up stored), else the core's.
float context_length() {
  if (const QV_VEHICLE_SPEC* spec = FirstView().spec) return spec->length;
  TQVSVM* c = core();
  return c && c->vehicle ? c->vehicle->length : 0;
}

bool in_3d() {
  const TQVView* v = First3dView();
  return v && v->visible;
}

// A view the panel answered, taken while the cursor state says the panel was pressed.
void follow_view_panel(int32_t v) {
  if (v >= 0 && UiState().current_view_mode >= 0 && FirstView().menu_state == 7) SwitchAndRememberV1(v);
}

void end_cursor_state() {
  FirstViewState& v = FirstView();
  if (v.menu_state != 7) return;
  v.menu_state = 0;
  UiState().pointer_pos[0] = UiState().pointer_pos[1] = 0;
}

// The turn nibble's signal view: hazard or none 0, left 1, right 2.
void turn_signal_view_of(uint8_t flags) {
  const uint8_t turn = flags & kTurnNibble;
  if ((turn & kTurnInvalid) || turn == kTurnNone)
    SetTurnSignalView(0);
  else if (turn == kTurnLeft)
    SetTurnSignalView(1);
  else if (turn == kTurnRight)
    SetTurnSignalView(2);
}

void signal_view_switched(SingleVehicleMemory& last, bool gear_r) {
  const QvUiState& ui = UiState();
  if (ui.signal_view_on == last.signal_view_on) return;
  if (ui.signal_view_on && !gear_r) {
    const uint8_t turn = Mcu().signal_flags & kTurnNibble;
    if (turn == kTurnLeft) SetTurnSignalView(1);
    if (turn == kTurnRight) SetTurnSignalView(2);
  }
  last.signal_view_on = ui.signal_view_on;
}

void gear_or_signals_changed(SingleVehicleMemory& last, bool gear_r) {
  const McuSignals& m = Mcu();
  const bool gear_changed = m.gear_index != last.gear_index;
  if (!gear_changed && m.signal_flags == last.signal_flags) return;
  const bool signal_view = UiState().signal_view_on;
  if (gear_r) {
    if (gear_changed) ApplyGearViewV1(context_length(), m.turn_active != 0);
  } else if (!signal_view || (!m.turn_active && gear_changed)) {
    if (gear_changed) ApplyGearViewV1(context_length(), false);
  } else {
    turn_signal_view_of(m.signal_flags);
  }
  last.gear_index = m.gear_index;
  last.signal_flags = m.signal_flags;
}

void draw_style0(bool disabled) {
  if (!ui_shown()) return;
  RefreshUiStateStyle0V1();
  const DeviceUiStateV1& d = DeviceUiV1();
  if (d.settings_shown) {
    DrawSettingWindowStyle0V1();
  } else {
    if (FirstView().main_menu_visible) DrawMainMenuStyle0V1(disabled);
    if (d.parking_colour) UpdateParkingColourZones();
    follow_view_panel(DrawViewPanelStyle0V1(in_3d()));
    DrawWarningMessageV1(d.side_view_overlay, d.dual_view, d.wide_view);
  }
  RefreshUiStateStyle0V1();
  end_cursor_state();
}

void draw_style2_screen(bool disabled) {
  const DeviceUiStateV1& d = DeviceUiV1();
  TQVSVM* c = core();
  if (c && c->user_cal_open.load()) InsteadRenderCarImage(Resources().vehicle_image, false);
  if (FirstView().main_menu_visible) DrawMainMenuStyle2V1(disabled, true);
  if (d.parking_colour) UpdateParkingColourZones();
  if (!DrawChosenBirdViewOverlay(d.side_view_overlay)) follow_view_panel(DrawViewPanelStyle2V1(in_3d()));
  if (d.popup_alpha > 0) DrawOptionPopupV1();
}

void draw_style2(bool disabled) {
  if (!ui_shown()) return;
  RefreshUiStateStyle2V1();
  const DeviceUiStateV1& d = DeviceUiV1();
  if (d.settings_shown) {
    DrawSettingWindowStyle2V1();
    InsteadRenderCarImage(Resources().vehicle_image, true);
  } else {
    draw_style2_screen(disabled);
    DrawWarningMessageV1(d.side_view_overlay, d.dual_view, d.wide_view);
  }
  RefreshUiStateStyle2V1();
  const QvUiState& ui = UiState();
  if (ui.menu_mode || ui.menu_open)
    SyncMenuCursorV1();
  else
    end_cursor_state();
}

void draw_style_screen(bool disabled) {
  switch (UiStyle()) {
    case 0:
      return draw_style0(disabled);
    case 2:
      return draw_style2(disabled);
    case 3:
      return RunFactoryScreenV1(core());  // creates and starts the factory mode once
    default:
      DrawDeviceUiStyle1V1(disabled);
      return;
  }
}

}  // namespace

SingleVehicleMemory& SingleVehicleLast() {
  static SingleVehicleMemory memory;
  return memory;
}

void RunSingleVehicleReactions() {
  SingleVehicleMemory& last = SingleVehicleLast();
  const bool gear_r = (Mcu().signal_flags & kGearNibble) == kGearOneHotR;
  signal_view_switched(last, gear_r);
  gear_or_signals_changed(last, gear_r);
}

void RunDeviceUiFrame(bool disabled) {
  DeviceUiStateV1& d = DeviceUiV1();
  d.top_view_covered = false;  // until a bird view of this pass covers it
  RunTriggerTimers();
  UpdateUiFadeTimers();
  // the option pop-up confirms the last menu action: it fades with that action's overlay
  d.popup_alpha = UiFade().menu_action.alpha;
  if (single_vehicle()) RunSingleVehicleReactions();
  draw_style_screen(disabled);
  if (UiStyle() != 3) LogDeviceScreenChangesV1();
}

void SetVehicleRoleString(const char* text) { SetVehicleRole(text); }

void EndDeviceUiV1() {
  ReleaseTuningPanelTexture();
  ResetTuningPanel();
  tap_pattern_state().tapped.clear();
  SingleVehicleLast() = SingleVehicleMemory{};
  BezierDebugOpen() = false;
}

// --- the variant points ---

bool RunBuildDeviceUi(TQVSVM*) {
  // nothing of this frame disables the menu bars' buttons
  RunDeviceUiFrame(false);
  return true;
}

void StoreBuildVehicleRole(const char* role) { SetVehicleRoleString(role); }

int32_t BuildPdcZoneColour(int group, int sensor) {
  // the screens colour the front and rear rows only; the middle sensors share a zone
  static constexpr int32_t kZoneOfSensor[4] = {0, 1, 1, 2};
  if (group < 0 || group > 1 || sensor < 0 || sensor > 3 || !ui_shown() || UiStyle() == 3) return -1;
  const DeviceUiStateV1& d = DeviceUiV1();
  return d.parking_colour ? d.colour_zones[(size_t)(3 * group + kZoneOfSensor[sensor])] : 0;
}

bool BuildTopViewCovered() { return ui_shown() && DeviceUiV1().top_view_covered; }
