// The calibration panel's state, the operator's decisions and the marker editing; the windows
// are drawn in qvsvm_cal_ui_draw.cpp and the detector experiments run in
// qvsvm_cal_ui_detect.cpp.
#include "calib/qvsvm_cal_ui.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "calib/qvsvm_cal_record.h"
#include "qvx/image/qvx_corner.h"
#include "scene/qvsvm_camera.h"

namespace {

// Released at unload with the library's statics.
struct PanelViews {
  CalPanelView views[kCalPanelViews];
  // Both arrays share one index, and callers receive the address of a slot, so the rcm functions
  // can replace the array pointer in place.
  CornerCluster* clusters[kCalPanelViews] = {};
  ~PanelViews() {
    for (int32_t i = 0; i < kCalPanelViews; ++i) {
      qv::rcm_free(&views[i].mapped);
      qv::rcm_free(&clusters[i]);
    }
  }
};

PanelViews* panel_views() {
  static std::once_flag once;
  static PanelViews* views = nullptr;
  // The storage is constructed inside the first call, so the function can be used during static
  // initialisation, and the pointer is set before call_once lets a caller through.
  std::call_once(once, [] {
    static PanelViews storage;
    views = &storage;
  });
  return views;
}

}  // namespace

CalPanelView* CalPanelViewOf(int32_t i) {
  // The range is checked first, so a bad index returns null without creating the storage.
  return i >= 0 && i < kCalPanelViews ? &panel_views()->views[i] : nullptr;
}

CornerCluster** CalPanelClustersOf(int32_t i) {
  return i >= 0 && i < kCalPanelViews ? &panel_views()->clusters[i] : nullptr;
}

CalPanelSettings& CalPanel() {
  static CalPanelSettings settings;
  return settings;
}

uint32_t CalMaskWithBit(uint32_t mask, int32_t bit, bool on) {
  // Shifting a 32-bit value by a count outside 0..31 is undefined, so such a bit leaves the mask
  // alone. Setting bit 1 in mask 5 gives 7, clearing bit 0 gives 4.
  if (bit < 0 || bit > 31) return mask;
  return on ? mask | 1u << bit : mask & ~(1u << bit);
}

float CalImageChildHeight(float zoom, float h) { return std::min(zoom / 100 * h, kImageChildMaxHeight); }

CalZoomView CalWheelZoom(CalZoomView view, vec2_f32 offset, float wheel) {
  // A point at some offset from the picture's origin moves to offset * factor, so the scroll grows
  // by the difference. With zoom 100, wheel 2 and offset 200 the factor is 1.1, the zoom becomes
  // 110 and the scroll grows by 20.
  const float factor = 1 + 0.05f * wheel;
  return {view.zoom * factor,
          {view.scroll.x + offset.x * (factor - 1), view.scroll.y + offset.y * (factor - 1)}};
}

vec2_f32 CalClickedImagePosition(vec2_f32 pointer, vec2_f32 origin, float zoom) {
  const float s = zoom / 100;
  return {(pointer.x - origin.x) / s, (pointer.y - origin.y) / s};
}

int32_t CalSelectionAfterDelete(int32_t index, int32_t remaining) {
  if (remaining <= 0) return -1;
  // Deleting index 4 of five markers leaves four and selects 3, while deleting index 1 keeps 1,
  // now the marker that followed.
  return std::clamp(index, 0, remaining - 1);
}

void CalCornersToFullResolution(qv::fast_corner* corners, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    corners[i].x = (int16_t)(corners[i].x * 2);
    corners[i].y = (int16_t)(corners[i].y * 2);
  }
}

namespace {

// Whether the counted groups among four slots differ by more than k value.
bool contrasted(const CornerCluster& c, int32_t first, int32_t k_value, int32_t variance_limit) {
  int32_t counted = 0, largest = 0, smallest = 255;
  for (int32_t s = first; s < first + 4; ++s) {
    // A group at or above the limit is too uneven for its mean to count.
    if (c.variances[s] >= variance_limit) continue;
    ++counted;
    largest = std::max(largest, c.means[s]);
    smallest = std::min(smallest, c.means[s]);
  }
  // One group alone has nothing to contrast with, and with none the start values 0 and 255 are
  // still in place. Counted means 90, 95 and 200 differ by 110, which exceeds a k value of 20.
  return counted >= 2 && largest - smallest > k_value;
}

}  // namespace

uint32_t CalClusterColour(const CornerCluster& cluster, int32_t k_value, int32_t variance_limit) {
  // The first four slots take precedence, so a cluster with contrast in both sets is green.
  if (contrasted(cluster, 0, k_value, variance_limit)) return kClusterGreen;
  if (contrasted(cluster, 4, k_value, variance_limit)) return kClusterOrange;
  return kClusterBlack;
}

int32_t CalSelectedMarkerIndex(const TQVCamera* camera) {
  const int32_t n = qv::rcm_length(camera->cal_info);
  if (!camera->selected_marker || n == 0) return -1;
  // The selection is stored as a pointer into cal_info, and its index is the distance from the
  // array's start.
  const ptrdiff_t i = camera->selected_marker - camera->cal_info;
  return i >= 0 && i < n ? (int32_t)i : -1;
}

void CalAddMarker(TQVCamera* camera) {
  const int32_t n = qv::rcm_length(camera->cal_info);
  // Inserting at n appends. The array pointer goes in by address because the storage may move, so
  // the selection is taken from the returned element.
  auto* m = static_cast<MARKER_INFO*>(qv::rcm_insert(&camera->cal_info, n, 1, sizeof(MARKER_INFO)));
  if (!m) return;
  memset(m, 0, sizeof(MARKER_INFO));
  camera->selected_marker = m;
}

void CalDeleteSelectedMarker(TQVCamera* camera) {
  // The index is worked out before the deletion, while the selected pointer still refers to the
  // array as it stands.
  const int32_t i = CalSelectedMarkerIndex(camera);
  if (i < 0) return;
  qv::rcm_delete(&camera->cal_info, i);
  const int32_t next = CalSelectionAfterDelete(i, qv::rcm_length(camera->cal_info));
  camera->selected_marker = next >= 0 ? &camera->cal_info[next] : nullptr;
}

void CalPlaceSelectedMarker(TQVCamera* camera, vec2_f32 at) {
  const int32_t i = CalSelectedMarkerIndex(camera);
  const float w = camera->area_size[0], h = camera->area_size[1];
  // Written as a negated conjunction so that a NaN coordinate, for which every comparison is
  // false, is rejected as well.
  if (i < 0 || !(at.x >= 0 && at.y >= 0 && at.x < w && at.y < h)) return;
  const CalPanelSettings& s = CalPanel();
  if (s.magnet) {
    // Width is in the low 16 bits and height in the high 16. The gray pointer is read after this
    // call, so it matches the returned size.
    const uint32_t packed = cal_get_gray_image(camera);
    const qv::size2_i16 size = {(int16_t)(packed & 0xFFFF), (int16_t)(packed >> 16)};
    const uint8_t* gray = GetCAL_V0(camera)->gray;
    // Without a usable gray picture the marker still goes to the clicked position, unrefined.
    if (gray && size.width > 0 && size.height > 0) {
      // the refinement works in pixel indices
      qv::vec2_f32 p = {PositionToPixelIndex(at.x), PositionToPixelIndex(at.y)};
      const qv::term_criteria stop = {qv::QV_TERM_EPS, 0, 0.001f};
      qv::FindCornerSubPix(gray, size, {1, size.width}, &p, 1, {(int16_t)s.window, (int16_t)s.window},
                           {(int16_t)s.zero_zone, (int16_t)s.zero_zone}, &stop, nullptr);
      at = {PixelIndexToPosition(p.x), PixelIndexToPosition(p.y)};
    }
  }
  camera->cal_info[i].pos_img = at;
}
