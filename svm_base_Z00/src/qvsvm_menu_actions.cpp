// The menu actions of the front-panel and touch menu buttons (input message 254): each changes
// one piece of the on-device state, then the current view mode is applied again and the fade
// timers show the menu-action overlay.
#include "driver/korvana.h"
#include "host/qvsvm_core.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_qv_config.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_selection.h"
#include "qvsvm_view_switch.h"
#include "scene/qvsvm_classes.h"

namespace {

constexpr int32_t kRecordingView = 41;

const QV_VEHICLE_SPEC* spec() {
  const TQVSVM* core = g_core.load();
  return core ? core->vehicle : nullptr;
}

// The 3D view shown or hidden; the view mode follows it.
void toggle_3d_view() {
  QvUiState& ui = UiState();
  TQVSVM* core = g_core.load();
  TQVView* view = core ? core->scene_views[1] : nullptr;
  if (view) view->visible = view->visible ? 0 : 1;
  ui.view3d_on = view && view->visible;
  ui.previous_view_id = ui.remembered_view_mode = ui.current_view_mode;
  ui.current_view_mode = ui.view3d_on ? 13 : 1;
  if (ui.view3d_on) return;
  ui.key_activity = false;
  SetKeyOverlayAlpha(0);
}

// On the recording screen: the recording view at once; elsewhere: the parking guide lines.
void recording_or_parking() {
  QvUiState& ui = UiState();
  if (ui.record_list_open) {
    ui.orbit_active = false;
    SetKeyOverlayAlpha(0);
    ui.current_view_mode = ui.previous_view_id = ui.remembered_view_mode = kRecordingView;
    ApplyViewMode(kRecordingView, spec());
    return;
  }
  ui.settings.parking = ui.settings.parking ? 0 : 1;
  ui.parking_guide_on = ui.settings.parking == 0;
  ui.settings.changed = 1;
  ApplyQvConfigAndView(&ui.settings);
  if (TQVSVM* core = g_core.load()) core->switches.dynamic = ui.parking_guide_on ? 1 : 0;
}

}  // namespace

void QueueKrvnMenuCommand() {
  const uint8_t payload[4] = {0x12, 0x24, 0x00, 0x00};
  const uint8_t command[7] = {0x94,
                              0x05,
                              payload[0],
                              payload[1],
                              payload[2],
                              payload[3],
                              (uint8_t)(payload[0] + payload[1] + payload[2] + payload[3])};
  SerialPort(kPortKrvn1).queue_send(command, sizeof command);
  SerialPort(kPortKrvn2).queue_send(command, sizeof command);
}

void HandleMenuAction(int32_t action) {
  QvUiState& ui = UiState();
  switch (action) {
    case 0:
      ui.main_menu_popup = false;
      break;
    case 1:
      ui.command_option = !ui.command_option;
      QueueKrvnMenuCommand();
      break;
    case 2:
      toggle_3d_view();
      break;
    case 3:
      recording_or_parking();
      break;
    case 4:
      ui.option_flag = !ui.option_flag;
      break;
    case 5:
      ui.settings_window_on = !ui.settings_window_on;
      break;
    default:
      break;
  }
  if (ui.current_view_mode >= 0) {
    ApplyViewMode(ui.current_view_mode, spec());
    if (!IsTransientViewMode(ui.current_view_mode)) ui.remembered_view_mode = ui.current_view_mode;
  }
  ui.menu_action = true;
}
