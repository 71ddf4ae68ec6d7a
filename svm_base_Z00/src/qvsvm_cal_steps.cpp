// The calibration windows' decisions apart from the drawing, and the calibration of every
// camera with one method.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>

#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "platform/mevra/mevra.h"
#include "qvsvm_cal_windows.h"
#include "scene/qvsvm_camera.h"

namespace {

// Packs with red in the lowest byte and full opacity on top: rgb(255, 117, 80) is 0xFF5075FF, the
// default layout of ImGui colours.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | b << 16 | g << 8 | r; }

int32_t validate_with_library(void* handle, uint64_t* results, int32_t count) {
  return qvx_cal_smart_validateRectMarker(static_cast<mevra_context*>(handle), results, count);
}

// Shown while (counter / 15) is even; the counter counts the drawn cameras of its status.
bool blink_on(int32_t* counter) { return ((*counter)++ / 15) % 2 == 0; }

// Rejects not-a-number and infinity as well as zero and negatives, so the callers can divide by
// the value.
bool finite_positive(float v) { return std::isfinite(v) && v > 0; }

}  // namespace

// A variable and not a direct call, so the library's verdict can be replaced by another function
// of the same form. validate_smart calls through it.
CalValidateFn g_cal_validate_rect_markers = validate_with_library;

int32_t CalCameraCount(const TQVSVM* core) {
  // A null core counts as no cameras. The upper limit matches the fixed arrays with one entry for
  // each camera, so loops over this count stay inside them.
  return core ? std::min(qv::rcm_length(core->cameras), kCalWindowCameras) : 0;
}

TQVCamera* CalCameraAt(const TQVSVM* core, int32_t i) {
  // There is no check here: the core must not be null and the index must lie below CalCameraCount.
  return static_cast<TQVCamera*>(core->cameras[i].data);
}

std::string CalUpper(const char* text) {
  std::string s = text ? text : "";
  // The cast matters because toupper is undefined for negative values, which a plain char above
  // 127 can have.
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

void CalProjectPoints(MasterCalCamera* rec, TQVCamera* cam, const MarkerPoint* points, int32_t n) {
  // On an empty input or a failed resize the earlier projections stay in place, so readers must go
  // by the length of the projected array and not by that of the points.
  if (n <= 0 || !qv::rcm_resize(&rec->projected, n, sizeof(vec2_f32))) return;
  cam->MapPhyToStdCoord(&rec->projected[0].x, sizeof(vec2_f32), &points[0].phy.x, sizeof(MarkerPoint), n, 3);
}

// Tries each column count and keeps the one with the tallest cell. Four cameras of aspect 1.6 in
// 1600 by 900 give heights of 225, 450, 333 and 250 for one to four columns, so two win. A tie
// keeps fewer columns, and no cameras give 1.
int32_t CalGridColumns(int32_t n, float width, float height, float aspect) {
  if (!finite_positive(aspect)) aspect = 1;
  int32_t best = 1;
  float best_fit = -INFINITY;
  for (int32_t c = 1; c <= n; ++c) {
    const int32_t rows = (n + c - 1) / c;
    const float fit = std::min(height / (float)rows, width / (float)c / aspect);
    if (fit > best_fit) best = c, best_fit = fit;
  }
  return best;
}

float CalCameraAspect(const TQVCamera* camera) {
  if (!camera) return 1;
  const float w = std::fabs((camera->area.right - camera->area.left) * (float)camera->image_size[0]);
  const float h = std::fabs((camera->area.bottom - camera->area.top) * (float)camera->image_size[1]);
  const float a = w / h;
  // An image without height gives infinity or not a number, and one without width gives 0; all of
  // these fall back to a square.
  return finite_positive(a) ? a : 1;
}

// The caller must keep the three counters between passes. Each call for a blinking status advances
// its counter, so one such camera is shown for 15 passes and hidden for 15, while two of them
// blink twice as fast.
CalStatusLook CalStatusLookOf(int32_t status, int32_t* counters, bool engineering) {
  switch (status) {
    case kCalStatusCalibrating:
      return {blink_on(&counters[0]) ? "  Calibrating... " : "", rgb(255, 117, 80)};
    case kCalStatusPassed:
      return {"  Pass...", rgb(45, 185, 45)};
    case kCalStatusSucceeded:
      return {"  Success...", rgb(45, 185, 45)};
    case kCalStatusCaptured:
      return {"  Capture ...", rgb(45, 185, 45)};
    case kCalStatusFailed:
      return {blink_on(&counters[1]) ? "  Fail..." : "", rgb(255, 69, 0)};
    case kCalStatusRejected:
      if (!blink_on(&counters[2])) return {"", rgb(255, 69, 0)};
      return {engineering ? "  Fail... (validation)" : "  Fail...", rgb(255, 69, 0)};
    default:
      return {"", rgb(255, 200, 0)};
  }
}

rect_f32 CalSearchRect(const float r[4], float iw, float ih) {
  // Rounds each margin down to an even number of pixels. With a width of 1280, a ratio of 0.33
  // gives 422.4 and so 422, and a right ratio of 0.1 puts the edge at 1280 - 128 = 1152.
  const auto even = [](float v) { return 2 * std::trunc(v / 2); };
  return {even(iw * r[0]), even(ih * r[1]), iw - even(iw * r[2]), ih - even(ih * r[3])};
}

void CalSteeringRowApply(const float row[3], float* ccw, float* current, float* cw) {
  // Each target is written only when its value differs, so editing one field of the row does not
  // store to the other two.
  if (row[0] != *ccw) *ccw = row[0];
  if (row[1] != *current) *current = row[1];
  if (row[2] != *cw) *cw = row[2];
}

void CalEvaluateTapCount(int32_t* count, bool* expert, bool* engineering) {
  // The value -1 means that there is no finished count to judge. It is restored at the end, so one
  // series of taps switches a mode once. If both settings are equal, the expert test comes first
  // and wins.
  if (*count == -1) return;
  const CalAccessSettings& a = CalAccess();
  if (*count == a.expert_presses)
    *expert = !*expert;
  else if (*count == a.engineering_presses)
    *engineering = !*engineering;
  *count = -1;
}

bool CalLongPressDue(const CalPress& press, uint32_t now, int32_t picked) {
  // The subtraction is unsigned and survives a wrap of the clock: a press at 0xFFFFFF00 tested at
  // 0x200 gives 768, which is above 500. A time of 0 stands for no press.
  return press.time != 0 && picked >= 0 && now - press.time > 500;
}

void CalApplyLongPress(MasterCalCamera* record, CalPress* press, uint32_t now, bool snap) {
  if (!CalLongPressDue(*press, now, record->active_point)) return;
  if (record->active_point < qv::rcm_length(record->points)) {
    if (snap)
      record->points[record->active_point].img = press->position;
    else
      SnapToCorner(record);
  }
  // Clearing the time makes the hold act once; otherwise it would act again on every pass until
  // the button is released. This happens even when the index is out of range.
  press->time = 0;
}

CalPanZoom CalWheelZoomAbout(CalPanZoom view, vec2_f32 pointer, float wheel) {
  const float factor = 1 + 0.05f * wheel;
  // Twenty wheel steps down in one pass would bring the factor to 0 and more would turn it
  // negative, so such a step leaves the view unchanged.
  if (!finite_positive(factor) || !finite_positive(view.scale)) return view;
  // the image point under the pointer: (pan + pointer) / scale, kept there
  const vec2_f32 image{(view.pan.x + pointer.x) / view.scale, (view.pan.y + pointer.y) / view.scale};
  CalPanZoom out{view.scale * factor, {0, 0}};
  // Solves for the pan that keeps the image point in place. At scale 1, pan 100 and pointer 200
  // the point is 300; one step up puts it at 315, so the new pan is 115.
  out.pan = {image.x * out.scale - pointer.x, image.y * out.scale - pointer.y};
  return out;
}

rect_f32 CalZoomTextureRect(vec2_f32 p, vec2_f32 zoom, vec2_f32 image) {
  const auto lo = [](float v) { return std::max(0.0f, v); };
  const auto hi = [](float v) { return std::min(1.0f, v); };
  if (!finite_positive(image.x) || !finite_positive(image.y)) return {0, 0, 1, 1};
  // Takes 0.2 of the zoom size on each side, which magnifies 2.5 times. A press at 640 of 1280
  // with a zoom width of 800 gives 0.375 to 0.625, or 320 image pixels. The limits keep the
  // section inside the image.
  return {lo((p.x - 0.2f * zoom.x) / image.x), lo((p.y - 0.2f * zoom.y) / image.y),
          hi((p.x + 0.2f * zoom.x) / image.x), hi((p.y + 0.2f * zoom.y) / image.y)};
}

vec2_f32 CalFineAdjust(vec2_f32 press, vec2_f32 mouse, vec2_f32 centre) {
  // The factor 0.4 is the inverse of the 2.5 times magnification in CalZoomTextureRect, so both
  // must be changed together.
  return {press.x + 0.4f * (mouse.x - centre.x), press.y + 0.4f * (mouse.y - centre.y)};
}

int32_t CalResolveCamera(int32_t index, int32_t count) {
  // A negative index counts once from the end: with four cameras -1 is the last and -4 the first,
  // while -5 and 4 both give -1.
  if (index < 0) index += count;
  return index >= 0 && index < count ? index : -1;
}

namespace {

// Up to the method's tries of one camera; true when one ended strictly between 0 and 2 px.
bool calibrate_camera(const CalMethod& m, MasterCalCamera* record, TQVCamera* camera, int32_t k,
                      CalResult* result) {
  // A retry count of zero or less still allows one try.
  const int32_t tries = std::max(1, m.retries);
  for (int32_t t = 0; t < tries; ++t) {
    CalUi().camera_status[k] = kCalStatusCalibrating;
    const auto start = std::chrono::steady_clock::now();
    // A method without a calibrate function yields 0, which the test below counts as a failure. An
    // error that is not a number fails there too.
    const float error = m.calibrate ? m.calibrate(record, camera) : 0;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    // Each try overwrites the error and the time, so the result describes the last one and not the
    // sum or the best.
    result->errors[k] = error;
    result->seconds[k] = (float)((double)ns.count() / 1e9);
    if (error > 0 && error < 2) return true;
  }
  return false;
}

// The smart library's verdict on the passed cameras; a non-zero answer leaves them passed.
void validate_smart(TQVSVM* core, int32_t last, CalResult* result) {
  uint64_t pairs[kCalWindowCameras] = {};
  if (g_cal_validate_rect_markers(core->mevra, pairs, last + 1) != 0) return;
  for (int32_t k = 0; k <= last; ++k) {
    // Cameras that failed earlier keep their status and their bit, so the library's numbers cannot
    // rescue them.
    if (CalUi().camera_status[k] != kCalStatusPassed) continue;
    float v[2];
    // Each 64 bit entry carries two floats. Copying the bytes reads them without breaking the
    // aliasing rules.
    memcpy(v, &pairs[k], sizeof v);
    // Both values must exceed the limit, which is stricter for cameras 2 and up. The pair 0.4 and
    // 0.35 passes for camera 1 and is rejected for camera 2.
    const float threshold = k < 2 ? 0.3f : 0.5f;
    if (v[0] > threshold && v[1] > threshold) {
      CalUi().camera_status[k] = kCalStatusSucceeded;
    } else {
      CalUi().camera_status[k] = kCalStatusRejected;
      result->failure_mask |= (uint8_t)(1u << k);
    }
  }
}

}  // namespace

CalResult CalibrateAllCameras(const CalMethod* m) {
  TQVSVM* core = g_core.load();
  const int32_t count = core ? std::min(qv::rcm_length(core->cameras), kCalWindowCameras) : 0;
  CalResult result;
  const int32_t last = count - 1;
  // With no cameras last is -1, which is stored as 255 in this byte.
  result.last = (uint8_t)last;
  if (!m) {
    // Without a method all eight bits are set and nothing else runs; report_calibration later cuts
    // the bits beyond the real cameras.
    result.failure_mask = 255;
    return result;
  }
  cal_set_pattern_base("Smart", std::trunc(m->extra_length), true);
  MasterCalStore& store = *GetMasterCalStore();
  for (int32_t k = 0; k <= last; ++k) {
    MasterCalCamera* record = GetMasterCalCamera(&store, k);
    TQVCamera* camera = CalCameraAt(core, k);
    // The mode selects the steps: 0 runs the precheck and the calibration, 1 the precheck alone, 2
    // the calibration alone. A failed precheck skips the rest for this camera but not for the
    // others.
    if (m->precheck && m->mode <= 1 && m->precheck(record, camera) == 0) {
      result.failure_mask |= (uint8_t)(1u << k);
      CalUi().camera_status[k] = kCalStatusFailed;
      continue;
    }
    if (m->mode == 0 || m->mode == 2) {
      if (calibrate_camera(*m, record, camera, k, &result)) {
        CalUi().camera_status[k] = kCalStatusPassed;
      } else {
        result.failure_mask |= (uint8_t)(1u << k);
        CalUi().camera_status[k] = kCalStatusFailed;
      }
    } else {
      CalUi().camera_status[k] = kCalStatusPassed;
    }
  }
  const char* entry = CalMethodEntry(0);
  if (store.method == 0 && entry && !strcmp(entry, "Smart")) {
    validate_smart(core, last, &result);
  } else {
    // Without the library's check a passed camera counts as succeeded at once. For the others the
    // bit is normally set already, and setting it again changes nothing.
    for (int32_t k = 0; k <= last; ++k) {
      if (CalUi().camera_status[k] == kCalStatusPassed)
        CalUi().camera_status[k] = kCalStatusSucceeded;
      else
        result.failure_mask |= (uint8_t)(1u << k);
    }
  }
  if (m->fit_clip) FitClipAreaToVehicle();
  // Bit k stands for camera k, so a failure of camera 2 alone gives a mask of 4 and no success.
  result.success = result.failure_mask == 0;
  return result;
}
