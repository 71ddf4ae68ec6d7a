#include "qvsvm_operator_windows.h"

#include "host/qvsvm_core.h"

OperatorUiState& OperatorUi() {
  static OperatorUiState state;
  return state;
}

void ApplyQvConfigStyle0(TQVVehicleRenderer*) {}
void ApplyQvConfigStyle1(TQVVehicleRenderer*) {}

void UpdateUiFadeTimers() {}
void DrawRecordState() {}
void DrawVideoPlayer() {}
void DrawSettingWindow() {}
void SyncMenuCursor() {}
void StartFactoryChecks() { OperatorUi().factory_checks_started = true; }
void DrawFactoryModeScreen() {}
void DrawEngineeringWindow(TQVSVM*, bool*) {}

int32_t CurrentViewModeId() {
  const TQVSVM* core = g_core.load();
  return core ? core->view_mode.load() : -1;
}
void ApplyViewModeLayers(int32_t) {}
void SelectRoleViewMode(int32_t) {}
int32_t Custom2DViewCount() { return 0; }
int32_t Custom2DViewMode(int32_t) { return 0; }
const char* Custom2DViewName(int32_t) { return ""; }
bool DrawCustomViewTuning(bool) { return false; }
