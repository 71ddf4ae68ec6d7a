// The per-camera calibration record, its gray picture and the "cal_panel" lookup.
#include "calib/qvsvm_cal_record.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calib/qvsvm_cal_pattern.h"
#include "capture/qvsvm_capture.h"
#include "chars.h"
#include "host/qvsvm_core.h"
#include "qvx/image/qvx_filter.h"
#include "system/qvx_system.h"

namespace {

// Left 20 %, top 40 %, right 20 %, bottom nothing. These stay in force for a camera whose
// configuration gives no readable entry.
constexpr float kDefaultOx4Exclusion[4] = {0.2f, 0.4f, 0.2f, 0.0f};

// Hung on the camera by GetCAL_V0 as cal_record_destroy, so the record can be released through the
// camera that holds it.
void destroy_record(CAL_V0* record) { cal_release_record(record); }

// The camera's key in the core's camera list (rcm text, the caller frees it), null when the
// camera is not listed.
char* camera_name(const TQVCamera* camera) {
  TQVSVM* core = g_core.load();
  char* name = nullptr;
  if (core) qv::rcm_named_key_of(&core->cameras, &name, camera);
  return name;
}

// "marks.excl" as up to four numbers: a non-empty array of numbers or a single number.
bool read_exclusion(qv::qv_var_t entry, float out[4]) {
  const qv::qv_var_t excl = qv::var_find_dotted(entry, "marks.excl", -1);
  // Numbers not given stay 0: a single 0.3 reads as {0.3, 0, 0, 0}, a left margin only, not the
  // same margin on all four sides.
  float v[4] = {0, 0, 0, 0};
  int ok = 0;
  if (qv::var_get_type(excl) == qv::QV_TYPE_ARR) {
    const qv::qv_var_t* items = qv::var_get_arr(excl);
    const int32_t n = qv::rcm_length(items);
    if (n == 0) return false;
    // Entries behind the fourth are ignored, not an error; a non-number among the first four
    // rejects the whole entry.
    for (int32_t i = 0; i < n && i < 4; ++i) {
      v[i] = qv::var_as_f32(items[i], &ok);
      if (!ok) return false;
    }
  } else {
    v[0] = qv::var_as_f32(excl, &ok);
    if (!ok) return false;
  }
  // Written only after every number has converted, so a rejected entry leaves the margins already
  // in out whole.
  memcpy(out, v, sizeof v);
  return true;
}

// The camera's entries are tried in order and the first readable one wins; the rest are not looked
// at.
void read_ox4_exclusion(const TQVCamera* camera, CAL_V0* record) {
  char* name = camera_name(camera);
  qv::qv_var_t ox4 = cal_panel_get("Ox4");
  const qv::qv_var_t* member = name ? qv::var_obj_find_key(&ox4, name, -1) : nullptr;
  const qv::qv_var_t entries = member ? *member : qv::QV_UNDEFINED;
  // entries holds its own copy of the value handle, so the key text can go here, ahead of the
  // early return.
  qv::rcm_free(&name);
  if (qv::var_get_type(entries) != qv::QV_TYPE_ARR) return;
  const qv::qv_var_t* items = qv::var_get_arr(entries);
  for (int32_t i = 0; i < qv::rcm_length(items); ++i)
    if (read_exclusion(items[i], record->ox4_exclusion)) return;
}

bool same_code(uint32_t code, const char* const* names, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (code == fourcc_strn_(names[i], 4)) return true;
  return false;
}

// First index and step (+1 or -1) along one axis of the frame for an area edge pair: a
// mirrored axis starts at the pixel just inside its far edge and walks back.
struct AxisWalk {
  int32_t first, step;
};
AxisWalk axis_walk(float from, float to, int32_t frame_size) {
  const int32_t edge = (int32_t)((float)frame_size * from);
  // With 1280 columns, an area from 0.25 to 0.75 starts at 320 and steps +1; mirrored, from 0.75
  // to 0.25, it starts at 959 and steps -1. Both cover columns 320 to 959.
  return from > to ? AxisWalk{edge - 1, -1} : AxisWalk{edge, 1};
}

// The part [lo, hi) of n steps from first that stays inside 0 .. size - 1.
void inside_range(const AxisWalk& a, int32_t n, int32_t size, int32_t* lo, int32_t* hi) {
  *lo = 0;
  *hi = n;
  while (*lo < *hi && (a.first + a.step * *lo < 0 || a.first + a.step * *lo >= size)) ++*lo;
  while (*hi > *lo && (a.first + a.step * (*hi - 1) < 0 || a.first + a.step * (*hi - 1) >= size)) --*hi;
}

// Copies the frame's channel under the area into the w x h buffer; pixels outside the frame
// stay as they are. false when the frame's steps do not fit the strided copy.
bool copy_area(uint8_t* gray, int32_t w, int32_t h, const TQVCamera* camera, const QV_IMAGE& frame) {
  const QV_PXL_PLANE& plane = frame.planes[0];
  const GrayChannel ch = cal_gray_channel(frame.pixel_format);
  const AxisWalk cols = axis_walk(camera->area.left, camera->area.right, plane.size.width);
  const AxisWalk rows = axis_walk(camera->area.top, camera->area.bottom, plane.size.height);
  int32_t c0, c1, r0, r1;
  inside_range(cols, w, plane.size.width, &c0, &c1);
  inside_range(rows, h, plane.size.height, &r0, &r1);
  // An area wholly outside the frame counts as copied: nothing is written, and the caller stamps
  // the frame as done.
  if (c0 >= c1 || r0 >= r1) return true;
  const int32_t pixel_step = ch.step * cols.step, row_step = plane.bytes_per_line * rows.step;
  // The strided copy takes 16-bit steps, so the range is checked before the casts below could
  // wrap. A mirrored area has a negative row step, hence the lower bound.
  if (row_step > 32767 || row_step < -32768 || w > 32767) {
    QVX_LOG('!', "a frame row of %d bytes is beyond the gray copy", plane.bytes_per_line);
    return false;
  }
  // Address of the first visible pixel: r0 rows and c0 columns into the walk, which on a mirrored
  // axis means back from the far edge.
  const uint8_t* src = plane.data + (ptrdiff_t)(rows.first + rows.step * r0) * plane.bytes_per_line +
                       (ptrdiff_t)(cols.first + cols.step * c0) * ch.step + ch.offset;
  // The target skips the same r0 rows and c0 columns, so a clipped area keeps its place in the
  // buffer instead of sliding to the top left.
  qv::copy_plane_strided(gray + (ptrdiff_t)r0 * w + c0, {1, (int16_t)w}, src,
                         {(int16_t)pixel_step, (int16_t)row_step}, {(int16_t)(c1 - c0), (int16_t)(r1 - r0)});
  return true;
}

}  // namespace

GrayChannel cal_gray_channel(uint32_t pixel_format) {
  static const char* const kPlanar[] = {"NV21", "NM12", "YM12", "YU12", "NV12", "YV12"};
  static const char* const kRgb3[] = {"RGB3", "BGR3"};
  // "BGRA" is what the capture-file driver delivers: its green byte, as for "BGR4"
  static const char* const kRgb4[] = {"RGB4", "BGR4", "BGRA"};
  static const char* const kLumaFirst[] = {"YVYU", "YUYV"};
  static const char* const kLumaSecond[] = {"VYUY", "UYVY"};
  // Only the first plane is read, and in these formats it holds the luma, one byte per pixel.
  if (same_code(pixel_format, kPlanar, 6)) return {1, 0};
  if (same_code(pixel_format, kRgb3, 2)) return {3, 1};
  if (same_code(pixel_format, kRgb4, 3)) return {4, 1};
  if (same_code(pixel_format, kLumaFirst, 2)) return {2, 0};
  if (same_code(pixel_format, kLumaSecond, 2)) return {2, 1};
  // Any other code is read as four-byte pixels, taking the first byte.
  return {4, 0};
}

void cal_append_display(CAL_V0* record, vec2_f32 at, uint32_t colour) {
  auto* p = static_cast<CalDisplayPoint*>(
      qv::rcm_insert(&record->display, qv::rcm_length(record->display), 1, sizeof(CalDisplayPoint)));
  // When the array cannot grow, the point is dropped without notice.
  if (p) *p = {at.x, at.y, colour};
}

qv::qv_var_t cal_panel_get(const char* name) {
  TQVSVM* core = g_core.load();
  if (!core || !name) return qv::QV_UNDEFINED;
  const qv::qv_var_t panel = qv::var_find_dotted(core->root, "cal_panel", -1);
  if (qv::var_get_type(panel) != qv::QV_TYPE_OBJ) return qv::QV_UNDEFINED;
  qv::qv_var_t copy = panel;
  const qv::qv_var_t* member = qv::var_obj_find_key(&copy, name, (int32_t)strlen(name));
  // A member of another type reads as undefined too, so callers need not tell it from a missing
  // one.
  return member && qv::var_get_type(*member) == qv::QV_TYPE_OBJ ? *member : qv::QV_UNDEFINED;
}

CAL_V0* GetCAL_V0(TQVCamera* camera) {
  if (camera->cal_record) return camera->cal_record;
  auto* record = static_cast<CAL_V0*>(calloc(1, sizeof(CAL_V0)));
  QV_ASSERT(record);
  // Attached before the points are built: cal_build_points calls back here while cal_record is
  // null and would recurse without end.
  camera->cal_record = record;
  camera->cal_record_destroy = destroy_record;
  record->frame_stamp = INT32_MIN;  // never filled
  cal_build_points(camera);
  // The defaults go in first, since read_ox4_exclusion writes only when it finds a readable entry.
  memcpy(record->ox4_exclusion, kDefaultOx4Exclusion, sizeof kDefaultOx4Exclusion);
  read_ox4_exclusion(camera, record);
  return record;
}

int32_t cal_build_points(TQVCamera* camera) {
  // If the record is missing, GetCAL_V0 already builds the points once, and the lines below build
  // them again.
  CAL_V0* record = camera->cal_record ? camera->cal_record : GetCAL_V0(camera);
  // a rebuild: the list starts empty, or a second build would double it
  qv::rcm_free(&record->points);
  const int32_t n = AppendMarkerPoints(&record->points, camera->cal_info, -1, 0);
  if (n > 0)
    camera->MapPhyToStdCoord(&record->points[0].img.x, sizeof(MarkerPoint), &record->points[0].phy.x,
                             sizeof(MarkerPoint), n, 3);
  // Must follow the projection, which writes img of every point and would overwrite the presets.
  UpdateImgPosOfMarkerPoints(record->points, camera->cal_info, -1, 0);
  return n;
}

void cal_release_record(CAL_V0* record) {
  if (!record) return;
  qv::rcm_free(&record->points);
  qv::rcm_free(&record->corners);
  qv::rcm_free(&record->display);
  // gray and the record come from calloc, hence free; the arrays above are rcm arrays and need
  // rcm_free.
  free(record->gray);
  free(record);
}

uint32_t cal_get_gray_image(TQVCamera* camera) {
  CAL_V0* record = GetCAL_V0(camera);
  const float fw = camera->area_size[0], fh = camera->area_size[1];
  // Written as a negated test so that a NaN size also answers 0. The upper bound keeps both sizes
  // inside 16 bits for the packed answer and the copy's steps.
  if (!(fw >= 1 && fh >= 1 && fw <= 32767 && fh <= 32767)) return 0;
  const int32_t w = (int32_t)fw, h = (int32_t)fh;
  // A 640 x 480 area packs to 480 * 65536 + 640 = 31457920.
  const int32_t packed = h << 16 | w;
  TQVSVM* core = g_core.load();
  const int32_t frame = core ? core->frame_counter.load() : -1;
  // one copy per core frame; without a core every call copies
  if (record->gray && record->gray_size == packed && core && record->frame_stamp == frame)
    return (uint32_t)packed;
  // Reallocated only when the area's size changes. The new buffer is zeroed, so pixels the frame
  // does not cover read 0.
  if (!record->gray || record->gray_size != packed) {
    free(record->gray);
    record->gray = static_cast<uint8_t*>(calloc((size_t)w * h, 1));
    QV_ASSERT(record->gray);
    record->gray_size = packed;
  }
  const TQVVideoCaptureDevice* device = camera->device;
  // Stamped only after a successful copy: without a picture, or after a failed copy, the next call
  // in the same frame tries again. The size is answered all the same, with the buffer as it was.
  if (device && device->image.planes[0].data && copy_area(record->gray, w, h, camera, device->image))
    record->frame_stamp = frame;
  return (uint32_t)packed;
}

std::string cal_outcome_text(const CalOutcome& o) {
  char text[256];
  snprintf(text, sizeof text, "%s: %d of %d markers, score %.3f, %s%s", o.method, o.found, o.expected,
           o.score, o.success ? "success" : "failed: ", o.success ? "" : o.reason);
  return text;
}

const CalOutcome& cal_report_outcome(TQVCamera* camera, const char* method, int32_t found, int32_t expected,
                                     float score, bool success, const char* reason) {
  // The reference answered points into the record, so the camera's next report changes what it
  // shows. For the same reason method and reason must not point into this outcome; the inline
  // calibration passes texts from a copy.
  CalOutcome& o = GetCAL_V0(camera)->outcome;
  snprintf(o.method, sizeof o.method, "%s", method ? method : "");
  o.found = found, o.expected = expected, o.score = score, o.success = success;
  snprintf(o.reason, sizeof o.reason, "%s",
           success               ? ""
           : reason && reason[0] ? reason
                                 : "score out of range");
  char* name = cal_camera_name(camera);
  QVX_LOG(success ? '#' : '!', "%s %s", name ? name : "camera", cal_outcome_text(o).c_str());
  qv::rcm_free(&name);
  return o;
}
