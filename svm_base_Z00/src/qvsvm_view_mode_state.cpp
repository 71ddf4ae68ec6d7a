/*
 * Maps view-mode numbers to names and to top-view tuning keys, and holds the one shared
 * ViewModeState. The lookups do not depend on each other, so no call has to come first; the state
 * is created on first use, with previous at -1 and changed false.
 */
#include "qvsvm_view_mode_state.h"

#include "host/qvsvm_variant.h"

namespace {

// The position in this table is the mode number, so an entry must not be moved or inserted in
// between. The _MAX entries take up numbers too: 11, 19, 29 and 40.
constexpr const char* kViewModeNames[] = {
    "V2D_WIDEFRONT",
    "V2D_FRONT",
    "V2D_FRONTLEFT",
    "V2D_FRONTRIGHT",
    "V2D_DUALFRONT",
    "V2D_DUALREAR",
    "V2D_REARLEFT",
    "V2D_REARRIGHT",
    "V2D_REAR",
    "V2D_WIDEREAR",
    "V2D_TRAILER",
    "V2D_MAX",
    "V3D_WIDEVIEW",
    "V3D_FRONT",
    "V3D_LEFT",
    "V3D_RIGHT",
    "V3D_REAR",
    "V3D_TRAILER",
    "V3D_WASHCAR",
    "V3D_MAX",
    "V3D_RR_WIDEVIEW",
    "V3D_00_oCLOCK",
    "V3D_01_oCLOCK",
    "V3D_03_oCLOCK",
    "V3D_05_oCLOCK",
    "V3D_06_oCLOCK",
    "V3D_07_oCLOCK",
    "V3D_09_oCLOCK",
    "V3D_11_oCLOCK",
    "V3D_RR_MAX",
    "BVM_BAKGROUND",
    "BVM_RING_GLOW_LEFT",
    "BVM_RING_GLOW_RIGHT",
    "BVM_TURN_SIGNAL_LEFT",
    "BVM_TURN_SIGNAL_RIGHT",
    "BVM_BAKGROUND_F",
    "BVM_RING_GLOW_LEFT_F",
    "BVM_RING_GLOW_RIGHT_F",
    "BVM_TURN_SIGNAL_LEFT_F",
    "BVM_TURN_SIGNAL_RIGHT_F",
    "BVM_MAX",
    "V2D_FOUR_CHANNEL_VIEW",
    "V2D_LEFT",
    "V2D_RIGHT",
    "V3D_TOP_WIDE",
    "V2D_MIRROR",
    "V2D_TRAILER_ALIGNED",
    "V2D_TRAILER_LEFT",
    "V2D_TRAILER_RIGHT",
    "V2D_WIDELEFT",
    "V2D_WIDERIGHT",
    "V2D_REAR_RIGHTVIEW",
    "V2D_REAR_LEFTVIEW",
    "V3D_WIDEREAR",
};
constexpr int32_t kViewModeCount = (int32_t)(sizeof kViewModeNames / sizeof kViewModeNames[0]);
static_assert(kViewModeCount == 54);

}  // namespace

std::string ViewModeName(int32_t mode) {
  return mode >= 0 && mode < kViewModeCount ? kViewModeNames[mode] : "UNKNOWN_VIEW_MODE";
}

// Mode 47 gives 47, while mode 8 gives 1, as does an invalid id such as -1.
int32_t TopViewKey(int32_t mode) { return mode == 44 || IsTrailerViewMode(mode) ? mode : 1; }

ViewModeState& ViewModes() {
  static ViewModeState state;
  return state;
}
