// The calibration panel's corner-detector experiments on a camera's current frame (4 bytes a
// pixel: blue, green, red, unused), each timed and logged, each replacing the camera's corner
// list.
#include <memory>

#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_ui.h"
#include "capture/qvsvm_capture.h"
#include "image/qvx_image.h"
#include "qvsvm_operator_settings.h"
#include "qvx/image/qvx_fast.h"
#include "qvx/image/qvx_filter.h"
#include "scene/qvsvm_camera.h"
#include "system/qvx_system.h"

// The panel's lines carry its own name, whichever step logs them.
#define PANEL_LOG(level, format, ...) \
  log_line((level), __FILE__, "process_calib_ui", __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int32_t kFixedThreshold = 30;
// FAST compares a pixel with a circle of radius 3 around it, so a centre needs three pixels on
// every side.
constexpr int32_t kBorder = 3;

// The camera's area of its frame: first byte, size and row step; null when there is no
// frame or the area does not lie in it.
struct FrameRegion {
  // Null marks an unusable region, and CalRunDetectorTest checks this field alone.
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0, row_step = 0;
};

FrameRegion frame_region(const TQVCamera* camera) {
  FrameRegion r;
  const TQVVideoCaptureDevice* device = camera->device;
  if (!device) return r;
  const QV_PXL_PLANE& plane = device->image.planes[0];
  const int32_t fw = plane.size.width, fh = plane.size.height;
  // A row must hold fw pixels of 4 bytes, 7680 bytes for a width of 1920. The upper limit keeps
  // the row step, and with it the width, inside the int16_t casts made by the steps below.
  if (!plane.data || fw <= 0 || fh <= 0 || plane.bytes_per_line < fw * 4 || plane.bytes_per_line > 32767)
    return r;
  // The area's edges are fractions of the frame, and taking the smaller one accepts an area whose
  // left and right are swapped. On a 1920 frame, left 1.0 and right 0.5 start at pixel 960.
  const int32_t left = (int32_t)((float)fw * std::min(camera->area.left, camera->area.right));
  const int32_t top = (int32_t)((float)fh * std::min(camera->area.top, camera->area.bottom));
  // The size is cut at the frame's edge: an area 1000 wide starting at 960 in a 1920 frame keeps
  // 960.
  const int32_t w = std::min((int32_t)camera->area_size[0], fw - left);
  const int32_t h = std::min((int32_t)camera->area_size[1], fh - top);
  // Seven pixels each way is the smallest size accepted, leaving one centre inside the border. An
  // origin beyond the frame makes w or h negative or zero and is refused here too.
  if (left < 0 || top < 0 || w <= 2 * kBorder || h <= 2 * kBorder) return r;
  r.pixels = plane.data + (ptrdiff_t)top * plane.bytes_per_line + (ptrdiff_t)left * 4;
  // The step stays that of the whole frame, since the region is a window into it and not a copy.
  r.width = w, r.height = h, r.row_step = plane.bytes_per_line;
  return r;
}

// FAST inside a plane, a 3-pixel border left free; scored with nonmax or when asked.
qv::fast_corner* fast_in(const uint8_t* first, int32_t w, int32_t h, int32_t pixel_step, int32_t row_step,
                         int32_t threshold, bool scored) {
  roi_t roi{};
  // The steps are what let one routine search both a packed plane (pixel step 1) and one channel
  // of the interleaved frame (pixel step 4).
  roi_full(&roi, (uint16_t)w, (uint16_t)h, (uint16_t)pixel_step, (uint16_t)row_step);
  roi_clip(&roi, {kBorder, kBorder, (int16_t)(w - kBorder), (int16_t)(h - kBorder)});
  qv::fast_corner* out = scored ? qv::detect_and_score_fast(first, &roi, threshold)
                                : qv::detect_fast_corners(first, &roi, threshold);
  roi_free(&roi);
  return out;
}

// Takes ownership of corners, frees the list it replaces, and logs the time since started, which
// the caller sets so that preparing the plane can be included.
void replace_corners(TQVCamera* camera, qv::fast_corner* corners, uint32_t started) {
  CAL_V0* record = GetCAL_V0(camera);
  qv::rcm_free(&record->corners);
  record->corners = corners;
  PANEL_LOG('#', "%d corners detected in %d msecs", qv::rcm_length(corners), (int)(tick_now() - started));
}

// Reads the corners back from the camera's record, so replace_corners must have run first.
void cluster(TQVCamera* camera, int32_t index) {
  const uint32_t started = tick_now();
  CornerCluster** clusters = CalPanelClustersOf(index);
  if (!clusters) return;
  const qv::fast_corner* corners = GetCAL_V0(camera)->corners;
  cal_cluster_corners(clusters, CalPanel().distance, corners, qv::rcm_length(corners));
  PANEL_LOG('#', "Clustered into %d groups in %d msecs", qv::rcm_length(*clusters),
            (int)(tick_now() - started));
}

std::unique_ptr<uint8_t[]> green_plane(const FrameRegion& r) {
  std::unique_ptr<uint8_t[]> plane(new uint8_t[(size_t)r.width * r.height]);
  // Byte 1 of each pixel is green. The source advances 4 bytes a pixel, the packed copy 1.
  qv::copy_plane_strided(plane.get(), {1, (int16_t)r.width}, r.pixels + 1, {4, (int16_t)r.row_step},
                         {(int16_t)r.width, (int16_t)r.height});
  return plane;
}

// The weights add up to 256, so the shift by 8 keeps white at 255. Pure green gives 150 * 255 >> 8
// = 149.
std::unique_ptr<uint8_t[]> luma_plane(const FrameRegion& r) {
  std::unique_ptr<uint8_t[]> plane(new uint8_t[(size_t)r.width * r.height]);
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* p = r.pixels + (ptrdiff_t)y * r.row_step;
    uint8_t* out = plane.get() + (size_t)y * r.width;
    for (int32_t x = 0; x < r.width; ++x, p += 4)
      out[x] = (uint8_t)((150 * p[1] + 77 * p[2] + 29 * p[0]) >> 8);
  }
  return plane;
}

// Searches the green bytes where they lie in the frame, with no copy, so the logged time is that
// of detection alone.
void run_direct(TQVCamera* camera, const FrameRegion& r) {
  const uint32_t started = tick_now();
  replace_corners(camera,
                  fast_in(r.pixels + 1, r.width, r.height, 4, r.row_step, kFixedThreshold, Operator().nonmax),
                  started);
}

void run_green(TQVCamera* camera, int32_t index, const FrameRegion& r) {
  const uint32_t started = tick_now();
  const std::unique_ptr<uint8_t[]> plane = green_plane(r);
  replace_corners(camera,
                  fast_in(plane.get(), r.width, r.height, 1, r.width, CalPanel().k_value, Operator().nonmax),
                  started);
  cluster(camera, index);
  // The descriptors are computed from the same green plane the corners came from, which must stay
  // alive until here. Size and steps are packed low half first: width then height, pixel step 1
  // then row step.
  if (CornerCluster** clusters = CalPanelClustersOf(index); clusters && *clusters)
    cal_cluster_descriptors(*clusters, plane.get(), (uint32_t)(r.width | r.height << 16),
                            1u | (uint32_t)r.width << 16);
}

void run_y8(TQVCamera* camera, const FrameRegion& r) {
  const uint32_t started = tick_now();
  const std::unique_ptr<uint8_t[]> plane = luma_plane(r);
  replace_corners(camera,
                  fast_in(plane.get(), r.width, r.height, 1, r.width, kFixedThreshold, Operator().nonmax),
                  started);
}

void run_lv1(TQVCamera* camera, int32_t index, const FrameRegion& r) {
  const int32_t w = r.width / 2, h = r.height / 2;
  // The border rule applies again at half size, so the region must be at least 14 pixels each way.
  if (w <= 2 * kBorder || h <= 2 * kBorder) return;
  uint32_t started = tick_now();
  std::unique_ptr<uint8_t[]> level(new uint8_t[(size_t)w * h]);
  qv::downsample_2x2(level.get(), {1, (int16_t)w}, r.pixels + 1, {4, (int16_t)r.row_step},
                     {(int16_t)r.width, (int16_t)r.height});
  PANEL_LOG('#', "Mipmap lv1 was genereted in %d msecs", (int)(tick_now() - started));
  // The clock restarts so that detection is timed apart from the mipmap.
  started = tick_now();
  // This run is scored whatever the operator's nonmax setting.
  qv::fast_corner* corners = fast_in(level.get(), w, h, 1, w, kFixedThreshold, true);
  // Doubling comes before the list is stored and clustered, so the record and the clustering
  // distance are both in full-resolution pixels.
  CalCornersToFullResolution(corners, qv::rcm_length(corners));
  replace_corners(camera, corners, started);
  cluster(camera, index);
}

}  // namespace

bool CalRunDetectorTest(TQVCamera* camera, int32_t camera_index, CalDetectorTest test) {
  if (!camera) return false;
  // The region points into the device's frame without copying it, so it is used only within this
  // call.
  const FrameRegion r = frame_region(camera);
  if (!r.pixels) {
    PANEL_LOG('!', "camera %d has no frame to detect corners on", camera_index);
    return false;
  }
  // The green and half-size runs also take the camera index, because they rebuild that camera's
  // clusters.
  switch (test) {
    case CalDetectorTest::kDirect:
      run_direct(camera, r);
      break;
    case CalDetectorTest::kGreen:
      run_green(camera, camera_index, r);
      break;
    case CalDetectorTest::kY8:
      run_y8(camera, r);
      break;
    case CalDetectorTest::kLv1:
      run_lv1(camera, camera_index, r);
      break;
  }
  return true;
}
