#include "qvsvm_operator_windows.h"

#include "host/qvsvm_core.h"
#include "qvsvm_setting_pages.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_version_popups.h"
#include "startup/qvsvm_startup.h"

OperatorUiState& OperatorUi() {
  static OperatorUiState state;
  return state;
}

void UpdateUiFadeTimers() {
  QvUiState& ui = UiState();
  if (ui.cursor_request) ui.cursor_alpha = 1;
  ui.cursor_request = false;
  ui.key_activity = false;
}
void SetClockViewAngle(int32_t) {}
void SetClockViewAngleFromWide(int32_t) {}
// Stands in for the settings window until it exists: the settings tab's page of the UI style
// and the software tab.
void DrawSettingWindow() {
  QvUiState& ui = UiState();
  if (ui.settings_tab == 4) DrawSwInfoPage();
  if (ui.settings_tab != 1) return;
  static std::string label;
  const uint8_t* layout = ui.layout.data();
  if (UiStyle() == 0) DrawSettingPageStyle0(layout, &label);
  if (UiStyle() == 1) DrawSettingPageStyle1(layout, &label);
  if (UiStyle() == 2) DrawSettingPageStyle2(layout, &label);
}

int32_t CurrentViewModeId() {
  const TQVSVM* core = g_core.load();
  return core ? core->view_mode.load() : -1;
}

void SetKeyOverlayAlpha(float) {}
