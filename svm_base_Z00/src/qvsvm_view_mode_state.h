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

struct ViewModeParams {
  uint8_t enable = 0;
  uint8_t preserve_aspect_ratio = 0;
  float translate[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
};

// The custom top-view image of one top-view key: drawn over the whole view while enabled. The
// vehicle view loads the image on its first draw and releases it when the layer is off.
struct CustomTopViewLayer {
  bool enable = false;
  CustomImageHolder image;
};

struct ViewModeState {
  int32_t current = 0;
  int32_t previous = 0;
  uint8_t flags = 0;
  bool changed = false;               // set by the switch, cleared by the renderer
  bool custom_vehicle_layer = false;  // the custom vehicle image replaces the model
  float top_view_extent = 0;          // the stored orthographic extent of the top view
  ViewModeParams model;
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
// A view mode's own 2D matrix, stored on the apply request, and its own placement on top.
struct View2DModeRecord {
  mat4_t matrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  uint8_t own_placement = 0;
  float rotation = 0;  // degrees about z
  float scale[2] = {1, 1};
  float offset[2] = {0, 0};
};
struct View2DState {
  View2DRecord pending, current;  // the pass takes the pending record over each frame
  bool apply_request = false;
  std::map<int32_t, View2DModeRecord> modes;  // by view-mode number
};
View2DState& View2D();

// The mode's name ("V2D_FRONT"); "UNKNOWN_VIEW_MODE" for an id outside 0 to 53.
std::string ViewModeName(int32_t mode);
// Top-view tuning and custom top views are kept per key: 44, 46, 47 and 48 are their own key,
// every other mode shares key 1.
int32_t TopViewKey(int32_t mode);
// Switches the custom top-view layer of the current mode's key; the entry is made when missing.
void SetCustomTopviewLayer(bool on);

void InitViewModes(QV_DISPLAY* display, const QV_VEHICLE_SPEC* spec);
void SetTopViewExtent(int32_t wide, float extent);
void ApplyTopViewParams(int32_t mode);
void SyncGuideLineFlags();
