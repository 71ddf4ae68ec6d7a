// Vehicle-length detection: a side camera's pose fitted to the two user markers together with
// an offset that moves the marker farther along the side, the offset being how far the real
// vehicle is longer than the configured one.
#include <algorithm>
#include <cmath>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_mevra_impl.h"
#include "system/qvx_system.h"

namespace {

// The parameter table has 14 rows, so even the smallest capacity, 16, holds a full dump. A longer
// table needs these raised, or the tail of a dump is cut off.
constexpr int32_t kDumpCapacityD = 20, kDumpCapacityF = 32, kRestoreCapacity = 16;
// Marker offsets beyond this size in either direction are penalised in cal_xyrotate_residuals;
// length_offset itself has no such limit.
constexpr float kOffsetLimit = 300;
constexpr uint32_t kMaskPoseAndLength = 0x4000FF;
constexpr int32_t kRestarts = 100;
constexpr float kCentreDeviation = 2, kMarkerDeviation = 150, kLengthDeviation = 100;

// A parameter of the dump, in the dump's order, with its minimiser offset (see
// cal_step_offsets: the forward step stays away from 0).
struct XYSlot {
  uint32_t bit;
  float* (*member)(TQVCamera* camera);
  double step_offset;
};

// The row order is the layout of every dumped buffer and of the minimiser's vector. Dump, load and
// the step offsets all walk this table, so a new row needs no change elsewhere as long as the
// capacities suffice.
const XYSlot kXYOrder[] = {
    {CAL_POS_X, [](TQVCamera* c) { return &c->pos.coord.x; }, kCalOffsetStepMm},
    {CAL_POS_Y, [](TQVCamera* c) { return &c->pos.coord.y; }, kCalOffsetStepMm},
    {CAL_POS_Z, [](TQVCamera* c) { return &c->pos.coord.z; }, kCalOffsetStepMm},
    {CAL_YAW, [](TQVCamera* c) { return &c->pos.yaw; }, 1e3},
    {CAL_PITCH, [](TQVCamera* c) { return &c->pos.pitch; }, 1e3},
    {CAL_ROLL, [](TQVCamera* c) { return &c->pos.roll; }, 1e3},
    {CAL_CENTER_X, [](TQVCamera* c) { return &c->lens.center.x; }, 1e4},
    {CAL_CENTER_Y, [](TQVCamera* c) { return &c->lens.center.y; }, 1e4},
    {CAL_K0, [](TQVCamera* c) { return &c->lens.crv.x; }, 1e4},
    {CAL_MASK_DX1, [](TQVCamera* c) { return &c->length_dx1; }, kCalOffsetStepMm},
    {CAL_MASK_DX2, [](TQVCamera* c) { return &c->length_dx2; }, kCalOffsetStepMm},
    {CAL_MASK_DY1, [](TQVCamera* c) { return &c->length_dy1; }, kCalOffsetStepMm},
    {CAL_MASK_DY2, [](TQVCamera* c) { return &c->length_dy2; }, kCalOffsetStepMm},
    {CAL_MASK_LENGTH, [](TQVCamera* c) { return &c->length_offset; }, kCalOffsetStepMm},
};
constexpr int32_t kXYMax = (int32_t)(sizeof kXYOrder / sizeof kXYOrder[0]);

// Packs the active parameters without gaps: with just yaw and the length offset in the mask, yaw
// lands in buffer[0] and the offset in buffer[1]. A buffer therefore has meaning only under the
// mask it was written with. Answers the number of values written, 0 for a null argument.
template <class T>
int32_t dump(const TQVCamera* camera, T* buffer, int32_t capacity) {
  if (!camera || !buffer) return 0;
  int32_t k = 0;
  for (const XYSlot& slot : kXYOrder) {
    if (!(cal_param_mask & slot.bit)) continue;
    if (k >= capacity) {
      QVX_LOG('!', "Buffer overflow in DumpXYRotateParams: capacity exceeded");
      return k;
    }
    // The table's accessors take a mutable camera so that load can share them; here the value is
    // only read.
    buffer[k++] = (T)*slot.member(const_cast<TQVCamera*>(camera));
  }
  return k;
}

// The inverse of dump, valid under the same mask; parameters outside the mask keep their values.
// On overflow it leaves the loop instead of returning, so the camera is still updated for the
// values already stored.
template <class T>
int32_t load(TQVCamera* camera, const T* buffer, int32_t capacity) {
  if (!camera || !buffer) return 0;
  int32_t k = 0;
  for (const XYSlot& slot : kXYOrder) {
    if (!(cal_param_mask & slot.bit)) continue;
    if (k >= capacity) {
      QVX_LOG('!', "Buffer overflow in LoadXYRotateParams: capacity exceeded");
      break;
    }
    *slot.member(camera) = (float)buffer[k++];
  }
  camera->Update();
  return k;
}

// The whole state a detection pass changes: the camera's parameters and its marker offsets.
struct LengthState {
  CalCameraState camera;
  float dx1, dy1, dx2, dy2, length;
};

LengthState save_length_state(const TQVCamera* c) {
  return {cal_save_state(c), c->length_dx1, c->length_dy1, c->length_dx2, c->length_dy2, c->length_offset};
}

// The offsets are copied one by one, independent of cal_param_mask, unlike a dump, which would
// leave out the inactive ones.
void restore_length_state(TQVCamera* c, const LengthState& s) {
  c->length_dx1 = s.dx1, c->length_dy1 = s.dy1, c->length_dx2 = s.dx2, c->length_dy2 = s.dy2;
  c->length_offset = s.length;
  cal_restore_state(c, s.camera);
}

// The ground offsets of the two markers; the length offset moves the marker farther along the
// side: the first one of the right camera (index 3), the second one of the left (index 2).
struct MarkerShift {
  vec2_f32 first, second;
};

// With dy1 = 10 and a length offset of 50, the right camera's first marker moves by 60 in y and
// its second by dy2 alone. Other camera indices ignore the length offset.
MarkerShift marker_shift(const TQVCamera* camera) {
  MarkerShift s = {{camera->length_dx1, camera->length_dy1}, {camera->length_dx2, camera->length_dy2}};
  if (cal_param_mask & CAL_MASK_LENGTH) {
    const int32_t index = cal_smart_camera_index(camera);
    if (index == 3) s.first.y += camera->length_offset;
    if (index == 2) s.second.y += camera->length_offset;
  }
  return s;
}

// The part of the magnitude above the limit: 350 against 300 gives 50, and -280 gives 0.
float over(float value, float limit) { return std::fabs(value) > limit ? std::fabs(value) - limit : 0.0f; }

// Scatters the active parameters before another fit. Angles and lens centre are drawn around their
// current values, while the marker and length offsets are drawn around 0, so they do not drift
// from restart to restart. Position and curve coefficient are not drawn here and stay as loaded.
void perturb_length(TQVCamera* camera) {
  std::mt19937 g = cal_smart_generator();
  const CAM_POS& sd = camera->cam_model.pos_std;
  const uint32_t mask = cal_param_mask;
  auto draw = [&](uint32_t bit, float* value, float mean, float deviation) {
    if (mask & bit) *value = cal_smart_normal(&g, mean, deviation);
  };
  draw(CAL_YAW, &camera->pos.yaw, camera->pos.yaw, sd.yaw * 0.001f);
  draw(CAL_PITCH, &camera->pos.pitch, camera->pos.pitch, sd.pitch * 0.001f);
  draw(CAL_ROLL, &camera->pos.roll, camera->pos.roll, sd.roll * 0.001f);
  draw(CAL_CENTER_X, &camera->lens.center.x, camera->lens.center.x, kCentreDeviation);
  draw(CAL_CENTER_Y, &camera->lens.center.y, camera->lens.center.y, kCentreDeviation);
  draw(CAL_MASK_DX1, &camera->length_dx1, 0, kMarkerDeviation);
  draw(CAL_MASK_DX2, &camera->length_dx2, 0, kMarkerDeviation);
  draw(CAL_MASK_DY1, &camera->length_dy1, 0, kMarkerDeviation);
  draw(CAL_MASK_DY2, &camera->length_dy2, 0, kMarkerDeviation);
  draw(CAL_MASK_LENGTH, &camera->length_offset, 0, kLengthDeviation);
  camera->Update();
}

// One pass: pose and length offset fitted from the camera as it stands. 10000 when no fit
// got below the restarts' start.
float detect_pass(SmartFitContext* context, std::vector<PointPair>* pairs, const MarkerPoint* points,
                  int32_t count) {
  TQVCamera* camera = context->fit.camera;
  context->reference_curve = camera->lens.crv;
  cal_collect_pairs(context, pairs, points, count);
  // Replaces the global mask; the detection function holds a CalParamMaskScope around both passes
  // for this reason.
  cal_param_mask = kMaskPoseAndLength;
  camera->length_limit_x = camera->length_limit_y = kOffsetLimit;
  camera->length_offset = 0;
  // The first round starts with a bar of 1000, the three after it continue from the best error so
  // far, which makes up to 400 fits. If none gets below the bar, s is still 1000 and the pass
  // reports no result.
  float s = cal_xyrotate_restart(context, 1);
  for (int i = 0; i < 3; ++i) s = cal_xyrotate_restart(context, 0);
  return s < 1000.0f ? s : kCalNoResult;
}

}  // namespace

// The double version feeds the minimiser. The float version keeps saved states in the camera's own
// precision.
int32_t DumpXYRotateParams(const TQVCamera* camera, double* buffer, int32_t capacity) {
  return dump(camera, buffer, capacity);
}
int32_t DumpXYRotateParams(const TQVCamera* camera, float* buffer, int32_t capacity) {
  return dump(camera, buffer, capacity);
}
int32_t LoadXYRotateParams(TQVCamera* camera, const double* buffer, int32_t capacity) {
  return load(camera, buffer, capacity);
}
int32_t LoadXYRotateParams(TQVCamera* camera, const float* buffer, int32_t capacity) {
  return load(camera, buffer, capacity);
}

// Residual callback of the minimiser. fvec has three blocks of count values: weighted distances,
// then signed x errors, then signed y errors; with 8 pairs these are 0..7, 8..15 and 16..23. Each
// call loads x into the camera, so afterwards the camera holds the last point tried, not
// necessarily the best one.
int cal_xyrotate_residuals(void* p, int m, int, const double* x, double* fvec, int iflag) {
  auto* c = static_cast<SmartFitContext*>(p);
  TQVCamera* camera = c->fit.camera;
  LoadXYRotateParams(camera, x, kDumpCapacityD);
  const int32_t count = std::min(c->fit.count, m / 3);
  // The first half of the points belongs to one marker and the second half to the other. With 9
  // points half is 4, so indices 0..3 and 4..7 are shifted and index 8 is not.
  const int32_t half = c->point_count / 2;
  const MarkerShift shift = marker_shift(camera);
  // the shifts by the index of the point the pair came from: weightless points leave no pair
  std::vector<vec4_f32> original((size_t)std::max(0, count));
  for (int32_t i = 0; i < count; ++i) {
    PointPair& pair = c->fit.pairs[i];
    // The unshifted point is kept and put back after the projection. Subtracting the shift again
    // could leave rounding errors that build up over many evaluations.
    original[(size_t)i] = pair.phy;
    const vec2_f32 d = pair.index < half       ? shift.first
                       : pair.index < 2 * half ? shift.second
                                               : vec2_f32{0, 0};
    pair.phy.x += d.x, pair.phy.y += d.y;
  }
  if (count > 0)
    camera->MapPhyToStdCoord(&c->fit.pairs[0].projected.x, sizeof(PointPair), &c->fit.pairs[0].phy.x,
                             sizeof(PointPair), count, 4);
  for (int32_t i = 0; i < count; ++i) {
    PointPair& pair = c->fit.pairs[i];
    pair.phy = original[(size_t)i];
    const float dx = pair.projected.x - pair.measured.x, dy = pair.projected.y - pair.measured.y;
    fvec[i] = pair.weight * std::sqrt(dx * dx + dy * dy);
    fvec[count + i] = cal_signed_residual(dx, 0.5f * pair.weight, 0);
    fvec[2 * count + i] = cal_signed_residual(dy, 0.5f * pair.weight, 0);
  }
  // The excess is added to one residual after weighting, which pushes the fit back towards the
  // limit. It also enters the score, divided by count: 50 over the limit with 10 pairs adds 5.
  if (count > 0)
    fvec[0] +=
        over(camera->length_dx1, camera->length_limit_x) + over(camera->length_dx2, camera->length_limit_x) +
        over(camera->length_dy1, camera->length_limit_y) + over(camera->length_dy2, camera->length_limit_y);
  return iflag;
}

float cal_xyrotate_lmdif(SmartFitContext* context) {
  const int32_t count = context->fit.count;
  if (count <= 0) {
    QVX_LOG('!', "no active pair to fit");
    return kCalNoResult;
  }
  TQVCamera* camera = context->fit.camera;
  double x[kDumpCapacityD], start[kDumpCapacityD], offsets[kDumpCapacityD];
  const int32_t n = DumpXYRotateParams(camera, x, kDumpCapacityD);
  // The starting values are kept so that a failed fit can be undone.
  std::copy(x, x + n, start);
  int32_t k = 0;
  // Packed the same way as x, so that offsets[k] belongs to x[k].
  for (const XYSlot& slot : kXYOrder)
    if (cal_param_mask & slot.bit) offsets[k++] = slot.step_offset;
  const int m = 3 * count;
  std::vector<double> fvec((size_t)m);
  const int info =
      cal_minimise(cal_xyrotate_residuals, context, m, n, x, n, 200 * (n + 1), offsets, fvec.data());
  // The score is the mean of the first block alone; the signed x and y errors steer the fit but
  // are not counted.
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    context->fit.pairs[i].error = (float)fvec[(size_t)i];
    sum += fvec[(size_t)i];
  }
  const float score = (float)(sum / count);
  bool finite = std::isfinite(score);
  // The parameters are tested too, since a NaN loaded into the camera would spoil every later fit
  // that starts from it.
  for (int32_t i = 0; i < n; ++i) finite = finite && std::isfinite(x[i]);
  if (!finite || info < 1) {
    QVX_LOG('!', "Calibration failed!");
    LoadXYRotateParams(camera, start, kDumpCapacityD);
    return finite ? score : kCalNoResult;
  }
  // Needed because the callback leaves its last trial in the camera.
  LoadXYRotateParams(camera, x, kDumpCapacityD);
  return score;
}

// Repeats the fit and keeps the best parameters in saved. After an improvement the next fit goes
// on from the new values; otherwise the best ones are reloaded and scattered. The camera ends on
// the best set, or on its starting values when nothing beat the bar.
float cal_xyrotate_restart(SmartFitContext* context, uint8_t fresh) {
  TQVCamera* camera = context->fit.camera;
  float saved[kDumpCapacityF];
  DumpXYRotateParams(camera, saved, kDumpCapacityF);
  float best = fresh ? 1000.0f : context->fit.best_error;
  for (int32_t t = 0; t < kRestarts; ++t) {
    const float s = cal_xyrotate_lmdif(context);
    if (s < best) {
      DumpXYRotateParams(camera, saved, kDumpCapacityF);
      best = s;
    } else {
      LoadXYRotateParams(camera, saved, kDumpCapacityF);
      perturb_length(camera);
    }
  }
  LoadXYRotateParams(camera, saved, kRestoreCapacity);
  context->fit.best_error = best;
  return best;
}

// Fits twice, from the camera as it stands and from its starting pose with the model's lens, and
// keeps the better result. length_offset is written only on success, so the caller's value
// survives when kCalNoResult is returned.
float CalSmart_v2_detect_vehicle_length_impl(TQVCamera* camera, const MarkerPoint* points, int32_t count,
                                             float* length_offset) {
  SmartLibrary lib;
  if (!cal_smart_library(camera, &lib)) return kCalNoResult;
  if (count <= 0 || !points) {
    QVX_LOG('!', "%d marker points: nothing to fit", count);
    return kCalNoResult;
  }
  CalParamMaskScope mask(cal_param_mask);
  const CAM_POS pose = camera->pos;
  // Taken before the offsets are zeroed: if both passes fail, this is what the camera gets back.
  LengthState best = save_length_state(camera);
  camera->length_dx1 = camera->length_dy1 = camera->length_dx2 = camera->length_dy2 = 0;
  camera->length_offset = 0;
  SmartFitContext context;
  context.fit.camera = camera;
  context.point_count = count;
  std::vector<PointPair> pairs;
  float a = detect_pass(&context, &pairs, points, count);
  if (a < kCalNoResult) {
    if (length_offset) *length_offset = camera->length_offset;
    best = save_length_state(camera);
  }
  // The second pass must not inherit the first one's fit, so pose, lens and scale are reset here;
  // detect_pass then takes its reference curve from the model's lens.
  camera->pos = pose;
  camera->lens = camera->cam_model.lens;
  camera->scale = {1, 1};
  camera->Update();
  const float b = detect_pass(&context, &pairs, points, count);
  // A tie keeps the first pass. If the first had no result, a is kCalNoResult and a successful
  // second pass wins.
  if (b < a) {
    if (length_offset) *length_offset = camera->length_offset;
    best = save_length_state(camera);
    a = b;
  }
  restore_length_state(camera, best);
  return a;
}
