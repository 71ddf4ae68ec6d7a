/*
 * Hands out the window state by reference and reports the core's view mode, or -1 without a core.
 */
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

int32_t CurrentViewModeId() {
  const TQVSVM* core = g_core.load();
  return core ? core->view_mode.load() : -1;
}
