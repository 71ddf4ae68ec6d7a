#pragma once
// The view-mode state the frame renderer reads: the current and previous view-mode numbers,
// the mode's drawing flags, the change mark, the vehicle-model parameters and the custom
// vehicle layer. The view-mode switch itself keeps mode 0 so far: these entry points leave
// the views as start-up laid them out.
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

// The custom top-view image of one top-view key: drawn over the whole view while enabled. The
// vehicle view loads the image on its first draw and releases it when the layer is off.
struct CustomTopViewLayer {
  bool present = false;  // an image is known for the key: the entry is saved
  bool enable = false;
  CustomImageHolder image;
};

struct ViewModeState {
  int32_t current = -1;  // no mode set yet
  int32_t previous = -1;
  uint8_t flags = 0;
  bool changed = false;                                    // set by the switch, cleared by the renderer
  float top_view_extent = 0;                               // the stored orthographic extent of the top view
  std::map<int32_t, CustomTopViewLayer> custom_top_views;  // by top-view key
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
// Switches the custom top-view layer of the current mode's key, the entry made when missing;
// switching it on marks the key's image present.
void SetCustomTopviewLayer(bool on);

void InitViewModes(QV_DISPLAY* display, const QV_VEHICLE_SPEC* spec);
void SetTopViewExtent(int32_t wide, float extent);
void SyncGuideLineFlags();
