#pragma once
// The view-mode state the frame renderer reads beside the core's current view mode: the
// previous view-mode number, the mode's drawing flags and the change mark. The view-mode
// switch itself is not there yet: these entry points leave the views as start-up laid them out.
#include <cstdint>
#include <map>
#include <string>

#include "render/qvsvm_util_topview.h"
#include "render/qvsvm_view_2d.h"

struct QV_DISPLAY;
struct QV_VEHICLE_SPEC;

// Bits of the drawing flags.
constexpr uint8_t kViewFlagSurfacesWhenHidden = 1u << 0;  // 3D surfaces and the camera strip
constexpr uint8_t kViewFlagBackdrop = 1u << 1;            // the backdrop instead of the zones
constexpr uint8_t kViewFlagThirdCamera = 1u << 2;         // camera index 2 and strip 4

struct ViewModeState {
  int32_t previous = -1;
  uint8_t flags = 0;
  bool changed = false;       // set by the switch, cleared by the renderer
  float top_view_extent = 0;  // the stored orthographic extent of the top view
};
ViewModeState& ViewModes();

// The 2D view the view modes ask the single-camera pass for: the camera by name, its
// placement and the layout flags. Until the 2D view modes exist it shows the rear camera
// straight behind the car, the line across the path running as the camera sees it.
struct View2DRecord {
  char camera[16] = "rear";
  SingleCamViewParams placement = {
      {0, -2000, 0}, {-1000, -2000, 0}, {1000, -2000, 0}, {0, 0}, {-1, 0}, {1, 1}, 0};
  uint8_t front_and_right = 0, side_view = 0, quad_view = 0;
  uint8_t near_distance = 0;  // the zones' view looks 1100 instead of 1500 mm out
};
struct View2DState {
  View2DRecord pending, current;  // the pass takes the pending record over each frame
};
View2DState& View2D();

// The mode's name ("V2D_FRONT"); "UNKNOWN_VIEW_MODE" for an id outside 0 to 53.
std::string ViewModeName(int32_t mode);
// Top-view tuning and custom top views are kept per key: 44, 46, 47 and 48 are their own key,
// every other mode shares key 1.
int32_t TopViewKey(int32_t mode);

void InitViewModes(QV_DISPLAY* display, const QV_VEHICLE_SPEC* spec);
void SetTopViewExtent(int32_t wide, float extent);
void SyncGuideLineFlags();
