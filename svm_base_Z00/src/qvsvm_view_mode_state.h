#pragma once
// The view-mode state the frame renderer reads beside the core's current view mode: the
// previous view-mode number and the change mark the switch sets.
#include <cstdint>
#include <map>
#include <string>

#include "render/qvsvm_util_topview.h"

struct QV_DISPLAY;
struct QV_VEHICLE_SPEC;

struct ViewModeState {
  int32_t previous = -1;
  bool changed = false;  // set by the switch, cleared by the renderer
};
ViewModeState& ViewModes();

// The mode's name ("V2D_FRONT"); "UNKNOWN_VIEW_MODE" for an id outside 0 to 53.
std::string ViewModeName(int32_t mode);
// Top-view tuning and custom top views are kept per key: 44, 46, 47 and 48 are their own key,
// every other mode shares key 1.
int32_t TopViewKey(int32_t mode);
