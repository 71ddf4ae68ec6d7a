#pragma once
// The view-mode state the frame renderer reads: the current and previous view-mode numbers,
// the mode's drawing flags, the change mark, the vehicle-model parameters and the custom
// vehicle layer. The view-mode switch itself keeps mode 0 so far: these entry points leave
// the views as start-up laid them out.
#include <cstdint>

struct QV_DISPLAY;
struct QV_VEHICLE_SPEC;

// Bits of the drawing flags.
constexpr uint8_t kViewFlagSurfacesWhenHidden = 1u << 0;  // 3D surfaces and the camera strip
constexpr uint8_t kViewFlagBackdrop = 1u << 1;            // the backdrop instead of the zones
constexpr uint8_t kViewFlagThirdCamera = 1u << 2;         // camera index 2 and strip 4

struct ViewModeParams {
  uint8_t enable = 0;
  uint8_t preserve_aspect_ratio = 0;
  float translate[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
};

struct ViewModeState {
  int32_t current = 0;
  int32_t previous = 0;
  uint8_t flags = 0;
  bool changed = false;               // set by the switch, cleared by the renderer
  bool custom_vehicle_layer = false;  // the custom vehicle image replaces the model
  float top_view_extent = 0;          // the stored orthographic extent of the top view
  ViewModeParams model;
};
ViewModeState& ViewModes();

void InitViewModes(QV_DISPLAY* display, const QV_VEHICLE_SPEC* spec);
void SetTopViewExtent(int32_t wide, float extent);
void ApplyTopViewParams(int32_t mode);
void SyncGuideLineFlags();
