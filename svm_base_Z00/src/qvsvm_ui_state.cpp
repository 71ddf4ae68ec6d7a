/*
 * Holds one process-wide record, built when UiState is first called.
 */
#include "qvsvm_ui_state.h"

QvUiState& UiState() {
  static QvUiState state;
  return state;
}
