#pragma once
// The engineering calibration panel: the windows "Optimization Options" (which parameters the
// fit may move) and "Camera Information" (per camera its picture at any zoom, corner-detector
// experiments, its markers and pose edited by hand, the fit and the marker search). Drawn on
// the loop thread inside the UI pass. What the operator decides on screen is computed by the
// small functions below, apart from the drawing.
#include <cstdint>

#include "calib/qvsvm_cal_search.h"
#include "qvx/qvx_core.h"

class TQVCamera;
class TQVSVM;
struct MARKER_INFO;

// One camera's view in the panel.
struct CalPanelView {
  float zoom = 100;  // percent
  float scroll_x = 0, scroll_y = 0;
  bool show_markers = false;
  bool show_mapped = false;
  vec2_f32* mapped = nullptr;  // rcm array: the camera's CAL_V0 points in its image
};
constexpr int32_t kCalPanelViews = 16;
constexpr int32_t kCalPanelCameras = 4;
// View i (0 .. kCalPanelViews - 1), made on first use; null outside.
CalPanelView* CalPanelViewOf(int32_t i);
// The corner clusters of camera i's last "Green FAST9" or "LV1 FAST9" run (rcm array).
CornerCluster** CalPanelClustersOf(int32_t i);

// The panel's own settings (the fit's live in Operator()).
struct CalPanelSettings {
  bool show_result = false;
  int32_t k_value = 20;          // FAST and contrast threshold
  int32_t distance = 15;         // clustering radius
  int32_t count_limit = 6;       // largest corner count of a drawn cluster
  int32_t variance_limit = 250;  // largest variance of a counted sample group
  bool magnet = false;
  int32_t window = 4, zero_zone = 1;  // half-sizes of the click refinement
  bool image_hovered = false;         // the pointer was over a camera picture last frame
};
CalPanelSettings& CalPanel();

// Limits of the panel's drag fields.
constexpr float kSearchRadiusMin = 1, kSearchRadiusMax = 250;
constexpr int32_t kMaxOutlierMin = 1, kMaxOutlierMax = 20;
constexpr float kToleranceMin = 0, kToleranceMax = 10;
constexpr float kImageChildMaxHeight = 720;

// --- the operator's decisions ---

// The mask with bit set to on; every other bit as it was.
uint32_t CalMaskWithBit(uint32_t mask, int32_t bit, bool on);
// Height of the image child for a picture h pixels high at zoom percent, at most 720.
float CalImageChildHeight(float zoom, float h);
// Zoom and scroll after wheel steps over the picture, the point under the pointer staying
// under it; offset: the pointer's distance from where the picture is drawn.
struct CalZoomView {
  float zoom;
  vec2_f32 scroll;
};
CalZoomView CalWheelZoom(CalZoomView view, vec2_f32 offset, float wheel);
// The picture position under a screen point: (pointer - origin) / (zoom / 100).
vec2_f32 CalClickedImagePosition(vec2_f32 pointer, vec2_f32 origin, float zoom);
// Index selected after deleting the marker at index, count markers remaining: that index,
// else the new last one; -1 when none remain.
int32_t CalSelectionAfterDelete(int32_t index, int32_t remaining);
// Corners of the half-size level back at full resolution (coordinates doubled in place).
void CalCornersToFullResolution(qv::fast_corner* corners, int32_t count);
// The cluster's colour by the contrast of its counted sample groups (slots 1..4, else 5..8).
constexpr uint32_t kClusterGreen = 0xE000FF00, kClusterOrange = 0xE00080FF, kClusterBlack = 0x80000000;
uint32_t CalClusterColour(const CornerCluster& cluster, int32_t k_value, int32_t variance_limit);

// --- marker editing on the camera's cal_info ---

// Appends a zero-filled marker and selects it.
void CalAddMarker(TQVCamera* camera);
// Removes the selected marker; the selection follows CalSelectionAfterDelete.
void CalDeleteSelectedMarker(TQVCamera* camera);
// Index of the camera's selected marker in its cal_info, -1 when none or not in the list.
int32_t CalSelectedMarkerIndex(const TQVCamera* camera);
// Places the selected marker at a picture position (refined to the nearest corner with the
// magnet on); nothing without a selection or outside the picture.
void CalPlaceSelectedMarker(TQVCamera* camera, vec2_f32 at);

// --- detector experiments; each replaces the camera's CAL_V0 corner list ---
enum class CalDetectorTest { kDirect, kGreen, kY8, kLv1 };
// False (logged '!') when the camera has no frame to run on.
bool CalRunDetectorTest(TQVCamera* camera, int32_t camera_index, CalDetectorTest test);

// The panel; nothing while *open is false; closing "Camera Information" clears it.
void process_calib_ui(TQVSVM* core, bool* open);
