// The Ox4 calibration of all cameras: the marker base, the disc marks, the pattern fit, and
// the re-detection of the marker corners of the inline calibration.
#include "calib/qvsvm_cal_ox4.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_view_layout.h"
#include "startup/qvsvm_startup.h"
#include "qvx/image/qvx_corner.h"
#include "qvx/image/qvx_ellipse.h"
#include "qvx/image/qvx_filter.h"
#include "qvx/image/qvx_rect_marker.h"
#include "system/qvx_system.h"

namespace {

constexpr int32_t kEllipseCandidates = 20000;
constexpr int32_t kRectCandidates = 1000;

size2_i16 unpack_size(uint32_t packed) { return {(int16_t)(packed & 0xFFFF), (int16_t)(packed >> 16)}; }

// A margin fraction of a side in whole pixels, rounded down to an even count, inside 0 .. size.
int32_t even_margin(float fraction, int32_t size) {
  int32_t v = (int32_t)((float)size * fraction);
  v = std::clamp(v, 0, size);
  return v - (v & 1);
}

// The gray picture with the excluded margins black.
void copy_kept_part(uint8_t* work, const uint8_t* gray, size2_i16 size, const float exclusion[4]) {
  const rect_i16 kept = cal_ox4_kept_rect(exclusion, size);
  const int32_t span = kept.right - kept.left;
  if (span <= 0) return;
  for (int32_t y = kept.top; y < kept.bottom; ++y)
    memcpy(work + (size_t)y * size.width + kept.left, gray + (size_t)y * size.width + kept.left,
           (size_t)span);
}

// The detector's work memory, allocated and freed with every detection (some 80 MB).
struct EllipseWork {
  std::unique_ptr<uint8_t, decltype(&free)> image{nullptr, free};
  std::unique_ptr<qv::ellipse_candidate, decltype(&free)> candidates{nullptr, free};
  std::unique_ptr<qv::vec2_f32, decltype(&free)> midpoints{nullptr, free};
  std::unique_ptr<uint64_t, decltype(&free)> keys{nullptr, free};
  std::unique_ptr<qv::arc_pair_data, decltype(&free)> pairs{nullptr, free};
  int32_t midpoint_capacity = 0;
  bool allocate(size2_i16 size) {
    midpoint_capacity = std::max<int32_t>(size.width, qv::QV_DEFAULT_MIDPOINTS);
    image.reset(static_cast<uint8_t*>(calloc((size_t)size.width * size.height, 1)));
    candidates.reset(
        static_cast<qv::ellipse_candidate*>(calloc(kEllipseCandidates, sizeof(qv::ellipse_candidate))));
    midpoints.reset(static_cast<qv::vec2_f32*>(calloc((size_t)midpoint_capacity, sizeof(qv::vec2_f32))));
    keys.reset(static_cast<uint64_t*>(calloc(qv::QV_PAIR_MEMO_SIZE, sizeof(uint64_t))));
    pairs.reset(static_cast<qv::arc_pair_data*>(calloc(qv::QV_PAIR_MEMO_SIZE, sizeof(qv::arc_pair_data))));
    return image && candidates && midpoints && keys && pairs;
  }
};

// The detector's settings of the Ox4 marks, its tables handed over for one detection.
void configure_ellipse_detector(EllipseWork& w) {
  qv::ellipse_detector_state* d = qv::ellipse_detector();
  d->min_arc_length = Operator().ox4_arc_length;
  d->min_arc_side = Operator().ox4_arc_side;
  d->position_offset = 1.0f;
  d->chords_per_pair = 16;
  d->distance_to_contour = 0.3f;
  d->min_score = 0.5f;
  d->min_reliability = 0.1f;
  d->pair_keys = w.keys.get();
  d->pair_records = w.pairs.get();
  d->pair_memo_size = qv::QV_PAIR_MEMO_SIZE;
  d->midpoints = w.midpoints.get();
  d->midpoint_capacity = w.midpoint_capacity;
}

void release_ellipse_detector() {
  qv::ellipse_detector_state* d = qv::ellipse_detector();
  d->pair_keys = nullptr;
  d->pair_records = nullptr;
  d->pair_memo_size = 0;
  d->midpoints = nullptr;
  d->midpoint_capacity = 0;
}

TQVCamera* camera_at(TQVSVM* core, int32_t i) {
  return i < qv::rcm_length(core->cameras) ? static_cast<TQVCamera*>(core->cameras[i].data) : nullptr;
}

// The base's width and length from "base": [width, length] (a one-element array gives length
// 0), a plain number (that width, the default length), or the defaults.
void read_base(qv::qv_var_t ox4, float* width, float* length) {
  *width = kOx4DefaultBaseWidth, *length = kOx4DefaultBaseLength;
  const qv::qv_var_t* base = qv::var_obj_find_key(&ox4, "base", -1);
  if (!base) return;
  int ok = 0;
  if (qv::var_get_type(*base) == qv::QV_TYPE_ARR) {
    const qv::qv_var_t* items = qv::var_get_arr(*base);
    const int32_t n = qv::rcm_length(items);
    const float w = n > 0 ? qv::var_as_f32(items[0], &ok) : 0;
    if (n > 0 && ok) *width = w;
    const float l = n > 1 ? qv::var_as_f32(items[1], &ok) : 0;
    *length = n > 1 && ok ? l : n > 1 ? *length : 0;
    return;
  }
  const float w = qv::var_as_f32(*base, &ok);
  if (ok) *width = w;
}

// The clip rectangle at least as large as the vehicle: each side moves out by half the
// shortfall.
void widen_clip_to_vehicle(QV_VEHICLE_SPEC* v) {
  rect_f32& c = v->cliprect;  // left, front, right, back
  const float w = c.right - c.left, l = c.top - c.bottom;
  if (w < v->width) c.left -= (v->width - w) / 2, c.right += (v->width - w) / 2;
  if (l < v->length) c.top += (v->length - l) / 2, c.bottom -= (v->length - l) / 2;
}

// The corner of each re-detected marker point: rectangle slot and corner number (corners as
// the detector numbers them: bottom left, top left, top right, bottom right).
struct CornerOf {
  int8_t rect, corner;
};
const CornerOf kCornerTables[4][10] = {
    {{0, 1}, {0, 2}, {0, 0}, {0, 3}, {1, 2}, {1, 1}, {1, 3}, {1, 0}},
    {{0, 3}, {0, 0}, {0, 2}, {0, 1}, {1, 0}, {1, 3}, {1, 1}, {1, 2}},
    {},  // camera 2: nearest unused corner of its rectangle, see below
    {{0, 0}, {0, 1}, {0, 3}, {0, 2}, {1, 0}, {1, 1}, {1, 3}, {1, 2}, {2, 0}, {2, 1}},
};
const int8_t kCamera2Rects[10] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2};

// Corner positions (pixel indices) for the points of camera 2: each takes the corner of its
// rectangle nearest to its expected position that no earlier point took.
void nearest_unused_corners(const qv::rect_candidate* rects, const qv::vec2_f32* expected, int32_t n,
                            qv::vec2_f32* out) {
  bool used[3][4] = {};
  for (int32_t i = 0; i < n; ++i) {
    const int r = kCamera2Rects[i];
    int best = -1;
    float best_d = 0;
    for (int c = 0; c < 4; ++c) {
      if (used[r][c]) continue;
      const float dx = rects[r].corners[c].x - expected[i].x, dy = rects[r].corners[c].y - expected[i].y;
      if (best < 0 || dx * dx + dy * dy < best_d) best = c, best_d = dx * dx + dy * dy;
    }
    used[r][best] = true;
    out[i] = {(float)rects[r].corners[best].x, (float)rects[r].corners[best].y};
  }
}

// The rectangles nearest to the expected quadrilaterals in slots 0 .. slots - 1; false when
// the detector found fewer.
bool detect_marker_rects(const uint8_t* gray, size2_i16 size, int32_t index, const qv::vec2_f32* expected,
                         int32_t slots, qv::rect_candidate* out) {
  qv::rect_detector_state* d = qv::rect_detector();
  d->working_size = {size.width, size.height};
  d->min_segment_size = 8;
  d->straightness_limit = 10.0f;
  qv::marker_detector_alloc();
  std::unique_ptr<qv::rect_candidate[]> items(new qv::rect_candidate[kRectCandidates]);
  qv::rect_candidate_list list{0, kRectCandidates, items.get()};
  qv::detect_rect_markers(gray, {size.width, size.height}, &list);
  qv::vec2_f32 quads[3][4];
  for (int q = 0; q < 3; ++q)
    for (int c = 0; c < 4; ++c) quads[q][c] = expected[q < 2 ? 4 * q + c : 8 + (c & 1)];
  const bool found = list.count >= slots;
  if (found) {
    qv::pick_rects_near_quad(items.get(), list.count, quads, index);
    std::copy(items.get(), items.get() + slots, out);
  }
  qv::marker_detector_free();
  return found;
}

}  // namespace

rect_i16 cal_ox4_kept_rect(const float exclusion[4], size2_i16 size) {
  const int32_t w = size.width, h = size.height;
  const int32_t left = even_margin(exclusion[0], w), top = even_margin(exclusion[1], h);
  const int32_t right = std::max(left, w - even_margin(exclusion[2], w));
  const int32_t bottom = std::max(top, h - even_margin(exclusion[3], h));
  return {(int16_t)left, (int16_t)top, (int16_t)right, (int16_t)bottom};
}

int32_t cal_detect_ox4_markers(vec2_f32 out[4], TQVCamera* camera) {
  for (int i = 0; i < 4; ++i) out[i] = {0, 0};
  CAL_V0* record = GetCAL_V0(camera);
  const size2_i16 size = unpack_size(cal_get_gray_image(camera));
  if (!record->gray || size.width <= 0 || size.height <= 0) return 4;
  EllipseWork work;
  if (!work.allocate(size)) {
    QVX_LOG('!', "no memory for the Ox4 detection");
    return 4;
  }
  copy_kept_part(work.image.get(), record->gray, size, record->ox4_exclusion);
  configure_ellipse_detector(work);
  qv::ellipse_list list{0, kEllipseCandidates, work.candidates.get()};
  qv::detect_ellipses(work.image.get(), {size.width, size.height}, &list);
  qv::ellipse_candidate chosen[4] = {};
  const int32_t n = qv::select_distinct_ellipses(&list, chosen);
  release_ellipse_detector();
  // left top, left bottom, right top, right bottom: clockwise from the top left
  const int order[4] = {0, 2, 3, 1};
  for (int i = 0; i < 4; ++i)
    if (order[i] < n)
      out[i] = {PixelIndexToPosition(chosen[order[i]].xc), PixelIndexToPosition(chosen[order[i]].yc)};
  return 4;
}

int32_t cal_set_ox4_base(float extra_length, bool set_clip) {
  TQVSVM* core = g_core.load();
  const qv::qv_var_t ox4 = cal_panel_get("Ox4");
  if (!core || !core->vehicle || qv::var_get_type(ox4) != qv::QV_TYPE_OBJ) return 0;
  QV_VEHICLE_SPEC* v = core->vehicle;
  float width, length;
  read_base(ox4, &width, &length);
  length += extra_length;
  const float rear = (v->length - length) / 2;
  v->anchor_block[0] = width, v->anchor_block[1] = length;
  v->anchor_y = rear;
  OperatorSettings& s = Operator();
  s.anchor_bk[1] = rear;
  s.anchor_fr[1] = rear + length;
  if (set_clip) v->cliprect = cal_inset_clip_rect(v->width, v->length);
  s.marker_base_changed = true;
  return 1;
}

uint32_t cal_ox4_calibrate_all(float extra_length) {
  TQVSVM* core = g_core.load();
  if (!core) return 0;
  const uint32_t curve = cal_param_mask & (CAL_K0 | CAL_K1 | CAL_K2 | CAL_K3);
  if (curve == (CAL_K0 | CAL_K1 | CAL_K2 | CAL_K3)) Operator().curve_mode = 2;
  if (curve == CAL_K0) Operator().curve_mode = 1;
  CalParamMaskScope pose(0xFF);
  cal_set_ox4_base(extra_length, true);
  uint32_t failed = 0;
  for (int32_t i = 0; i < 4; ++i) {
    TQVCamera* camera = camera_at(core, i);
    if (!camera) break;
    qv::rcm_free(&GetCAL_V0(camera)->display);
    vec2_f32 marks[4];
    cal_detect_ox4_markers(marks, camera);
    const float e = cal_load_pattern(camera, "Ox4", marks);
    if (!cal_ox4_fit_good(e)) failed |= 1u << i;
  }
  if (core->vehicle) widen_clip_to_vehicle(core->vehicle);
  core->RebuildProjSurfaces();
  if (UiStyle() == 2)
    InitViewPresetsStyle2();
  else
    InitViewPresets();
  return failed;
}

void cal_load_all_camera_params() {
  TQVSVM* core = g_core.load();
  if (!core) return;
  for (int32_t i = 0; i < 4; ++i)
    if (TQVCamera* camera = camera_at(core, i)) cal_load_camera_params(camera);
}

namespace {

// The rectangles' corners refined to sub-pixel positions. A marker corner is an L-corner:
// near its vertex the gradients of both sides mix and pull a plain refinement about 0.2 px
// into the marker, and a sharp edge's two-pixel gradient draws it towards pixel centres. So
// the refinement runs on the picture smoothed to a known, wider edge profile, and leaves a
// 7 x 7 zone around the estimate out, fitting the two sides where each is straight.
void refine_rect_corners(const uint8_t* gray, size2_i16 size, qv::vec2_f32* at, int32_t n) {
  static const qv::term_criteria kEps = {qv::QV_TERM_EPS, 100, 0.001f};
  std::vector<uint8_t> smooth(gray, gray + (size_t)size.width * (size_t)size.height);
  qv::gaussian_blur_5x5(gray, smooth.data(), {size.width, size.height});
  qv::FindCornerSubPix(smooth.data(), {size.width, size.height}, {1, size.width}, at, n, {8, 8}, {3, 3},
                       &kEps, nullptr);
}

}  // namespace

void cal_redetect_marker_corners(TQVCamera* camera, int32_t index) {
  if (index < 0 || index > 3) return;
  CAL_V0* record = GetCAL_V0(camera);
  const size2_i16 size = unpack_size(cal_get_gray_image(camera));
  const int32_t n = index < 2 ? 8 : 10, slots = index < 2 ? 2 : 3;
  if (!record->gray || qv::rcm_length(record->points) < n) return;
  qv::vec2_f32 expected[10];
  for (int32_t i = 0; i < n; ++i)
    expected[i] = {PositionToPixelIndex(record->points[i].img.x),
                   PositionToPixelIndex(record->points[i].img.y)};
  qv::rect_candidate rects[3];
  if (!detect_marker_rects(record->gray, size, index, expected, slots, rects)) return;
  qv::vec2_f32 at[10];
  if (index == 2) {
    nearest_unused_corners(rects, expected, n, at);
  } else {
    for (int32_t i = 0; i < n; ++i) {
      const CornerOf c = kCornerTables[index][i];
      at[i] = {(float)rects[c.rect].corners[c.corner].x, (float)rects[c.rect].corners[c.corner].y};
    }
  }
  refine_rect_corners(record->gray, size, at, n);
  for (int32_t i = 0; i < n; ++i)
    record->points[i].img = {PixelIndexToPosition(at[i].x), PixelIndexToPosition(at[i].y)};
  camera->Update();
}
