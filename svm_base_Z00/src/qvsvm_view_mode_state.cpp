#include "qvsvm_view_mode_state.h"

ViewModeState& ViewModes() {
  static ViewModeState state;
  return state;
}

void InitViewModes(QV_DISPLAY*, const QV_VEHICLE_SPEC*) {
  ViewModeState& s = ViewModes();
  s.current = s.previous = 0;
  s.flags = 0;
  s.changed = false;
}

void SetTopViewExtent(int32_t, float extent) { ViewModes().top_view_extent = extent; }
void ApplyTopViewParams(int32_t) {}
void SyncGuideLineFlags() {}
