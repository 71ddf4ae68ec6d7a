#include "qvsvm_operator_windows.h"

#include "host/qvsvm_core.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_version_popups.h"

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
void DrawRecordState() {}
void DrawVideoPlayer() {}
// Only the software tab is drawn so far.
void DrawSettingWindow() {
  if (UiState().settings_tab == 4) DrawSwInfoPage();
}

int32_t CurrentViewModeId() {
  const TQVSVM* core = g_core.load();
  return core ? core->view_mode.load() : -1;
}

void HandleMenuAction(int32_t) {}
void CloseVideoPlayer() {}
void SetKeyOverlayAlpha(float) {}
