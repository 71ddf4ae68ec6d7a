// Smart calibration over the detection library: the library finds the targets in the camera's
// picture, the core fits the camera to them.
#include "calib/qvsvm_mevra_impl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_record.h"
#include "driver/qv_cap_file.h"
#include "host/qvsvm_core.h"
#include "system/qvx_system.h"

// Fits a camera's pose and lens so that known floor points project onto a checkerboard and markers
// found in its picture. CalSmart_v1_impl drives a SmartRun: board detection and fit, then a fit
// per marker candidate, then a fit to the library's cloud points, with a second attempt from the
// type's lens when the first is not good enough. CalSmartMatching_v1_impl skips detection and fits
// points given by the caller. Both work on the camera in place, so the best state is saved and
// restored around trials, and both set the global cal_param_mask before a fit. Library calls go
// through the replaceable table g_api, and lower scores are better.
static_assert(std::is_standard_layout_v<SmartFitContext> && offsetof(SmartFitContext, fit) == 0,
              "the residuals reach the smart context through its fit context");
// as_library only casts the pointer, so a field moved on one side alone would make the library
// read and write wrong coordinates or weights. These checks stop the build instead.
static_assert(sizeof(MarkerPoint) == sizeof(mevra_marker_point) &&
                  offsetof(MarkerPoint, img) == offsetof(mevra_marker_point, img_x) &&
                  offsetof(MarkerPoint, weight) == offsetof(mevra_marker_point, weight),
              "the library reads and writes MarkerPoints in place");
static_assert(sizeof(vec2_f32) == sizeof(mevra_vec2));

namespace {

constexpr uint32_t kSmartColour = 0x80F0C000;
constexpr uint32_t kCurveBits = CAL_K0 | CAL_K1 | CAL_K2 | CAL_K3;
// Restarts end as soon as a fit scores below this, provided it is no worse than the best one so
// far.
constexpr float kFitThreshold = 0.4f;
// Stricter than kFitThreshold: a cloud score of 0.38 ends the restarts but still leads to a second
// attempt, while 0.34 ends the run.
constexpr float kAttemptDone = 0.35f;
constexpr float kBoardFail = 7.0f;
// Lies just under kBoardFail on purpose of the check in Run: with no complete board the attempt
// still goes on to the markers, whereas a fitted board scoring 7 or more skips them.
constexpr float kBoardNotFoundScore = 6.9f;
constexpr int32_t kMaxCandidates = 10;
constexpr float kSpreadMin = 200;  // px^2 of the projected board, per axis
// With a board in the fit, its corners are weighted down to 0.2 against 3.0 for a marker corner, a
// ratio of 1 to 15, so the many board corners do not outvote the few marker corners.
constexpr float kMarkerWeight = 3.0f, kBoardWeightWithMarkers = 0.2f;
constexpr float kMarkerCurveWeight = 1.25f, kCloudCurveWeight = 6.25f;
// Residual for a cloud point without a picture point nearby. It is finite, so the solver still
// gets a usable sum.
constexpr float kNoCloudPoint = 255;
constexpr int32_t kCloudCapacity = 5;
constexpr int32_t kGrid = 32;
constexpr uint32_t kMaskBoard = 0xFF, kMaskMarkers = 0x3FF, kMaskMarkersAndCurve = 0xF3FF;

// The entries are positional and must follow the member order of MevraApi; two functions with the
// same signature could be exchanged without a compile error.
const MevraApi kLibmevra = {
    qvx_cal_smart_load_camconfig,
    qvx_cal_smart_sendData,
    qvx_cal_smart_set_image,
    qvx_cal_smart_findchessboard,
    qvx_cal_smart_estimate_chessboard,
    qvx_cal_smart_findmarker,
    qvx_cal_smart_getCandidateCount,
    qvx_cal_smart_getMappingPoint,
    qvx_cal_smart_getMappingScore,
    qvx_cal_smart_getCloudMappingPoint,
    qvx_cal_smart_getPhyCloudMappingPoints,
    qvx_cal_smart_getImgMappingPoints,
    qvx_cal_smart_regRectMarkerContour,
    qvx_cal_smart_updateRectMarker,
};
const MevraApi* g_api = &kLibmevra;

// While set, each new generator is seeded with this value plus g_seedings, which makes a run
// repeatable.
std::optional<uint32_t> g_fixed_seed;
uint32_t g_seedings = 0;

// The solver hands back the pointer to the fit context it was given. The cast to the enclosing
// context holds only because fit is the first member, as asserted above.
SmartFitContext* smart_context(void* p) { return static_cast<SmartFitContext*>(p); }

// Packs the height into the upper 16 bits and the width into the lower 16: 1280 x 720 gives
// 0x02D00500. A negative size becomes 0 first, since converting a negative float to unsigned is
// undefined.
uint32_t image_size_of(const TQVCamera* camera) {
  const auto w = (uint32_t)std::max(0.0f, camera->area_size[0]);
  const auto h = (uint32_t)std::max(0.0f, camera->area_size[1]);
  return (h & 0xFFFF) << 16 | (w & 0xFFFF);
}

// Writes the projections straight into the pairs by using the pair size as stride for input and
// output. The early return keeps pairs[0] from being formed on the null list that
// cal_collect_pairs leaves when it is empty.
void project_pairs(SmartFitContext* c, int32_t count) {
  if (count <= 0) return;
  c->fit.camera->MapPhyToStdCoord(&c->fit.pairs[0].projected.x, sizeof(PointPair), &c->fit.pairs[0].phy.x,
                                  sizeof(PointPair), count, 4);
}

void project_points(const TQVCamera* camera, MarkerPoint* points, int32_t count) {
  if (count > 0)
    camera->MapPhyToStdCoord(&points[0].img.x, sizeof(MarkerPoint), &points[0].phy.x, sizeof(MarkerPoint),
                             count, 3);
}

// The lens-curve regulariser: (distance to the reference curve x weight)^2 while a curve
// coefficient is selected.
float curve_penalty(SmartFitContext* c) {
  // Without a selected curve coefficient the curve cannot move in this fit, so the costly metric,
  // which remaps rays through the camera, is skipped.
  if (!(cal_param_mask & kCurveBits)) return 0;
  TQVCamera* camera = c->fit.camera;
  const float a[4] = {camera->lens.crv.x, camera->lens.crv.y, camera->lens.crv.z, camera->lens.crv.w};
  const float b[4] = {c->reference_curve.x, c->reference_curve.y, c->reference_curve.z, c->reference_curve.w};
  const float d = cal_lens_curve_metric(camera, image_size_of(camera), a, b) * c->metric_weight;
  return d * d;
}

// Carries the penalty in an existing residual, so the number of residuals stays twice the number
// of pairs. It pushes away from zero: -2 with penalty 1 becomes -3, where a plain addition would
// give -1 and reward the deviation.
void add_to_first(double* fvec, int32_t count, float penalty) {
  if (count > 0) fvec[0] = fvec[0] < 0 ? fvec[0] - penalty : fvec[0] + penalty;
}

// The normal perturbation of the Gauss restarts: every calibrated value, whatever the mask.
void perturb_gauss(TQVCamera* camera) {
  // The deviations come from the camera type and are scaled by 0.001 below, so an entry of 50
  // spreads the value by 0.05. Each value is drawn around its current setting, which is why the
  // caller restores the best state first.
  const CAM_MODEL& sd = camera->cam_model;
  std::mt19937 g = cal_smart_generator();
  struct Slot {
    float* value;
    float deviation;
  } const slots[] = {
      {&camera->pos.coord.x, sd.pos_std.coord.x},
      {&camera->pos.coord.y, sd.pos_std.coord.y},
      {&camera->pos.coord.z, sd.pos_std.coord.z},
      {&camera->pos.yaw, sd.pos_std.yaw},
      {&camera->pos.pitch, sd.pos_std.pitch},
      {&camera->pos.roll, sd.pos_std.roll},
      {&camera->scale.y, sd.scale_std.y},
      {&camera->lens.center.x, sd.lens_std.center.x},
      {&camera->lens.center.y, sd.lens_std.center.y},
      {&camera->lens.crv.x, sd.lens_std.crv.x},
      {&camera->lens.crv.y, sd.lens_std.crv.y},
      {&camera->lens.crv.z, sd.lens_std.crv.z},
      {&camera->lens.crv.w, sd.lens_std.crv.w},
  };
  for (const Slot& s : slots) *s.value = cal_smart_normal(&g, *s.value, s.deviation * 0.001f);
  // The values were written directly into the camera, so it has to be updated before the next
  // projection.
  camera->Update();
}

}  // namespace

// --- library access ---

const MevraApi& cal_smart_api() { return *g_api; }

// Null puts the linked library back. The table is kept by pointer, so it must outlive its use; the
// returned one lets the caller undo the swap.
const MevraApi* cal_smart_swap_api(const MevraApi* api) {
  const MevraApi* previous = g_api;
  g_api = api ? api : &kLibmevra;
  return previous;
}

// The library addresses cameras by their position in the core's list, so the pointer is searched
// there by identity. Answers -1 without a core, without a camera or when the camera is not listed.
int32_t cal_smart_camera_index(const TQVCamera* camera) {
  TQVSVM* core = g_core.load();
  if (!core || !camera) return -1;
  const int32_t n = qv::rcm_length(core->cameras);
  for (int32_t i = 0; i < n; ++i)
    if (core->cameras[i].data == camera) return i;
  return -1;
}

// Fills the handle and index that the library calls need. Both must be present: on false, out is
// only partly usable and the caller has to stop.
bool cal_smart_library(const TQVCamera* camera, SmartLibrary* out) {
  TQVSVM* core = g_core.load();
  out->handle = core ? static_cast<mevra_context*>(core->mevra) : nullptr;
  if (!out->handle) {
    QVX_LOG('!', "Failed to load the Mevra library");
    return false;
  }
  out->camera = cal_smart_camera_index(camera);
  if (out->camera < 0) {
    QVX_LOG('!', "the camera is not one of the core's cameras");
    return false;
  }
  return true;
}

// Also restarts the count of generators, so fixing the same seed before two runs gives both the
// same sequence. An empty seed goes back to the random device and leaves rand() as it is.
void cal_smart_fix_seed(std::optional<uint32_t> seed) {
  g_fixed_seed = seed;
  g_seedings = 0;
  // the board stage's uniform restarts draw from rand(), which the core seeds from the clock
  if (seed) srand(*seed);
}

std::mt19937 cal_smart_generator() {
  // Each restart asks for a new generator, so the counter is needed to make their draws differ:
  // seed 7 yields generators seeded 7, 8, 9. With the bare seed, every restart would draw the same
  // numbers.
  if (g_fixed_seed) return std::mt19937(*g_fixed_seed + g_seedings++);
  std::random_device device;
  return std::mt19937(device());
}

// Polar method: a point is drawn in the square from -1 to 1 until it falls inside the unit circle,
// then its a coordinate is scaled into a normal value. The second value that b could give is
// dropped.
float cal_smart_normal(std::mt19937* generator, float mean, float deviation) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double a, b, s;
  do {
    a = u(*generator), b = u(*generator);
    s = a * a + b * b;
  } while (s >= 1.0 || s == 0.0);
  // The loop has ruled out s = 0, where the logarithm is infinite, and s >= 1, where the root
  // would be of a negative number or the point outside the circle.
  return mean + deviation * (float)(a * std::sqrt(-2.0 * std::log(s) / s));
}

// --- pairs, statistics, the curve metric ---

void cal_collect_pairs(SmartFitContext* context, std::vector<PointPair>* pairs, const MarkerPoint* points,
                       int32_t count) {
  pairs->clear();
  for (int32_t i = 0; points && i < count; ++i) {
    const MarkerPoint& p = points[i];
    // Weight 0 marks a point to leave out, so pair positions can differ from point positions;
    // index keeps the original one.
    if (p.weight == 0) continue;  // NaN stays in: it compares unequal to 0
    PointPair pair{};
    pair.phy = {p.phy.x, p.phy.y, p.phy.z, 1.0f};
    pair.measured = p.img;
    pair.weight = p.weight;
    pair.index = (int16_t)i;
    pair.candidate = -1;
    pairs->push_back(pair);
  }
  // The context only borrows the vector's storage. The vector must outlive the fit and must not
  // grow meanwhile, and each new collection has to set the pointer again, as done here.
  context->fit.pairs = pairs->empty() ? nullptr : pairs->data();
  context->fit.count = (int32_t)pairs->size();
}

// Answers mean x, mean y, variance x and variance y; stride is in bytes so that points inside
// larger structs can be read. For x values 0 and 20 the mean is 10 and the variance 400 / 2 - 100
// = 100. No points give four zeros.
void cal_point_stats(float out[4], const float* first, int32_t stride, int32_t count) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (!first || count < 1) return;
  float sx = 0, sy = 0;
  // Squares are summed in double because the variance is a small difference of two large numbers,
  // which float would round away for picture coordinates.
  double qx = 0, qy = 0;
  const char* at = reinterpret_cast<const char*>(first);
  for (int32_t i = 0; i < count; ++i, at += stride) {
    const float* p = reinterpret_cast<const float*>(at);
    sx += p[0], sy += p[1];
    qx += (double)p[0] * p[0], qy += (double)p[1] * p[1];
  }
  out[0] = sx / (float)count, out[1] = sy / (float)count;
  out[2] = (float)(qx / count - (double)out[0] * out[0]);
  out[3] = (float)(qy / count - (double)out[1] * out[1]);
}

// Root mean square distance, in the picture, between the images of the same rays under curves a
// and b. The camera itself is borrowed for the mapping and put back at the end, so nothing else
// may use it during the call.
float cal_lens_curve_metric(TQVCamera* camera, uint32_t image_size, const float a[4], const float b[4]) {
  constexpr int kRays = 18;
  vec3_f32 rays[kRays];
  for (int i = 0; i < kRays; ++i)
    rays[i] = {std::tan((float)(1 + 5 * i) * (float)M_PI / 180.0f) * 1000.0f, 0, 1000.0f};
  const CAM_POS pos = camera->pos;
  const LENS_PARAM lens = camera->lens;
  const vec2_f32 scale = camera->scale;
  // A neutral pose at the origin with the lens centred in the picture makes the distance depend on
  // the curves rather than on where the camera currently stands.
  camera->pos = {};
  camera->pos.pitch = 90;
  camera->lens.center = {(float)(image_size & 0xFFFF) * 0.5f, (float)(image_size >> 16) * 0.5f};
  vec2_f32 under_a[kRays], under_b[kRays];
  camera->lens.crv = {a[0], a[1], a[2], a[3]};
  camera->Update();
  camera->MapPhyToStdCoord(&under_a[0].x, sizeof(vec2_f32), &rays[0].x, sizeof(vec3_f32), kRays, 3);
  camera->lens.crv = {b[0], b[1], b[2], b[3]};
  camera->Update();
  camera->MapPhyToStdCoord(&under_b[0].x, sizeof(vec2_f32), &rays[0].x, sizeof(vec3_f32), kRays, 3);
  double sum = 0;
  for (int i = 0; i < kRays; ++i) {
    // The rays vary only in x, so the distance between the two curves is measured along x.
    const double d = (double)under_a[i].x - under_b[i].x;
    sum += d * d;
  }
  camera->pos = pos;
  camera->lens = lens;
  camera->scale = scale;
  // The restored values need this update as well; otherwise the next projection would still work
  // with curve b and the neutral pose.
  camera->Update();
  return (float)std::sqrt(sum / kRays);
}

// --- residuals and the Gauss restarts ---

int cal_smart_residuals(void* p, int m, int, const double* x, double* fvec, int iflag) {
  // Sets the trial parameters on the camera, projects the pairs and stores the x residuals in the
  // first half of fvec and the y residuals in the second.
  SmartFitContext* c = smart_context(p);
  cal_unpack_params_d(c->fit.camera, x);
  // The bound m / 2 keeps the second half, which ends at 2 * count, within the m entries of fvec.
  const int32_t count = std::min(c->fit.count, m / 2);
  project_pairs(c, count);
  for (int32_t i = 0; i < count; ++i) {
    const PointPair& pair = c->fit.pairs[i];
    fvec[i] = cal_signed_residual(pair.projected.x - pair.measured.x, 0.5f * pair.weight, 0);
    fvec[count + i] = cal_signed_residual(pair.projected.y - pair.measured.y, 0.5f * pair.weight, 0);
  }
  add_to_first(fvec, count, curve_penalty(c));
  return iflag;
}

// The first chessboard_count pairs are compared with their fixed measured points; the rest are
// compared with the picture points the library finds near each projection, asked anew for each
// trial position.
int cal_smart_cloud_residuals(void* p, int m, int, const double* x, double* fvec, int iflag) {
  SmartFitContext* c = smart_context(p);
  TQVCamera* camera = c->fit.camera;
  cal_unpack_params_d(camera, x);
  const int32_t count = std::min(c->fit.count, m / 2);
  project_pairs(c, count);
  const float width = camera->area_size[0], height = camera->area_size[1];
  auto inside = [&](vec2_f32 q) { return q.x >= 0 && q.x < width && q.y >= 0 && q.y < height; };
  int32_t inside_count = 0;
  for (int32_t i = 0; i < count; ++i) inside_count += inside(c->fit.pairs[i].projected);
  // Guards the down-weighting below. With 48 pairs and 30 inside, board points outside count
  // almost nothing; with 20 inside, the count drops to 0 and they keep full weight, so a camera
  // turned away from the scene cannot lower its error by pushing points out of the picture.
  if (2 * inside_count < count) inside_count = 0;
  SmartLibrary lib;
  lib.handle = g_core.load() ? static_cast<mevra_context*>(g_core.load()->mevra) : nullptr;
  lib.camera = cal_smart_camera_index(camera);
  for (int32_t i = 0; i < count; ++i) {
    PointPair& pair = c->fit.pairs[i];
    const vec2_f32 q = pair.projected;
    if (i < c->chessboard_count) {
      // The weight is tiny rather than 0, so the residual keeps a trace of its direction.
      const float w = !inside(q) && inside_count > 3 ? 1e-8f : pair.weight;
      fvec[i] = cal_signed_residual(q.x - pair.measured.x, w, 0);
      fvec[count + i] = cal_signed_residual(q.y - pair.measured.y, w, 0);
      continue;
    }
    mevra_vec2 near[kCloudCapacity];
    int32_t found = 0;
    g_api->getImgMappingPoints(lib.handle, lib.camera, {q.x, q.y}, kCloudCapacity, near, &found);
    // The answered count is used as a loop bound and index, so it is held to the size of near.
    found = std::clamp(found, 0, kCloudCapacity);
    if (found == 0) {
      fvec[i] = fvec[count + i] = kNoCloudPoint;
      continue;
    }
    double sx = 0, sy = 0;
    for (int32_t k = 0; k < found; ++k) {
      sx += pair.weight * std::fabs(near[k].x - q.x);
      sy += pair.weight * std::fabs(near[k].y - q.y);
    }
    // Averages absolute distances per axis: a projection at x = 100 with neighbours at 98 and 104
    // and weight 1 gives (2 + 4) / 2 = 3. These residuals are never negative for a positive
    // weight.
    fvec[i] = sx / found, fvec[count + i] = sy / found;
    pair.measured = {near[found - 1].x, near[found - 1].y};
  }
  add_to_first(fvec, count, curve_penalty(c));
  return iflag;
}

// Repeats the fit from randomly shifted cameras and leaves the camera at the best state found,
// answering its score. With fresh set, earlier scores are ignored and the bar starts at 1000;
// otherwise a result has to beat the best_error already in the context, and the camera on entry
// must be the state that earned it.
float cal_smart_restart_gauss(SmartFitContext* context, cal_residual_fn residual, float threshold,
                              int32_t tries, uint8_t fresh) {
  TQVCamera* camera = context->fit.camera;
  CalCameraState saved = cal_save_state(camera);
  float best = fresh ? 1000.0f : context->fit.best_error;
  int stalls = 0;
  for (int32_t t = 0; t < tries; ++t) {
    const float s = cal_lmdif(&context->fit, residual);
    if (s < threshold) {
      // Below the threshold the search ends either way. With a best of 0.30, a new 0.35 is under
      // 0.4 but worse, so the saved camera is put back and 0.30 answered.
      if (!(s > best)) {
        camera->Update();
        context->fit.best_error = s;
        return s;
      }
      cal_restore_state(camera, saved);
      context->fit.best_error = best;
      return best;
    }
    if (s < best + 0.001f) {
      // A score within 0.001 of the best counts as a stall, and the third one ends the search. A
      // clear improvement clears the count, while a clearly worse score leaves it alone.
      if ((s - best) * (s - best) < 1.0000001e-6f) {
        if (++stalls >= 3) break;
      } else {
        stalls = 0;
      }
    }
    // After an improvement the next try goes on from the improved camera without a shift.
    // Otherwise, also for a NaN score, the best camera is restored and shifted.
    if (s < best) {
      saved = cal_save_state(camera);
      best = s;
    } else {
      cal_restore_state(camera, saved);
      perturb_gauss(camera);
    }
  }
  cal_restore_state(camera, saved);
  context->fit.best_error = best;
  return best;
}

// --- rectangle markers, capture name ---

void cal_smart_processRectMarker(TQVCamera* camera, const MarkerPoint* corners, int32_t count,
                                 const char* command, std::vector<float>* values, float scale) {
  SmartLibrary lib;
  if (!cal_smart_library(camera, &lib)) return;
  if (count < 0 || (count > 0 && !corners)) {
    QVX_LOG('!', "%d marker corners without a list", count);
    return;
  }
  const bool reg = command && !strcmp(command, "reg"), update = command && !strcmp(command, "update");
  const float* value_data = values && !values->empty() ? values->data() : nullptr;
  const int32_t value_count = value_data ? (int32_t)values->size() : 0;
  std::vector<vec3_f32> ground((size_t)kGrid * kGrid);
  std::vector<mevra_vec2> grid(ground.size());
  for (int32_t i = 0; i < count / 4; ++i) {
    if (!reg && !update) {
      QVX_LOG('!', "Invalid command '%s' encountered.", command ? command : "(null)");
      continue;
    }
    const MarkerPoint* q = corners + 4 * i;
    // Grid step so that 32 steps cover scale times the block size. For a block of 320 and scale
    // 1.8 the step is 18, and the grid starts 16 * 18 = 288 before the marker's centre, the mean
    // of its four corners.
    const float h = scale * q[0].block_size / (float)kGrid;
    const float ox = (q[0].phy.x + q[1].phy.x + q[2].phy.x + q[3].phy.x) * 0.25f - 16 * h;
    const float oy = (q[0].phy.y + q[1].phy.y + q[2].phy.y + q[3].phy.y) * 0.25f - 16 * h;
    for (int32_t j = 0; j < kGrid; ++j)
      for (int32_t k = 0; k < kGrid; ++k)
        ground[(size_t)(j * kGrid + k)] = {ox + (float)k * h, oy + (float)j * h, 0};
    camera->MapPhyToStdCoord(&grid[0].x, sizeof(mevra_vec2), &ground[0].x, sizeof(vec3_f32), kGrid * kGrid,
                             2);
    if (reg)
      g_api->regRectMarkerContour(lib.handle, lib.camera, i, kGrid, kGrid, grid.data(), kGrid * kGrid);
    else
      g_api->updateRectMarker(lib.handle, lib.camera, i, kGrid, kGrid, grid.data(), kGrid * kGrid, value_data,
                              value_count, scale);
  }
}

// Empty when no entry of the capture list is selected or the entry is null. The name from
// rcm_file_name is owned here, so it is copied before it is freed.
std::string cal_capture_file_name() {
  const CapFileState& state = cap_file_state();
  const int32_t n = qv::rcm_length(state.list);
  const int32_t current = state.current.load();
  if (current < 0 || current >= n || !state.list[current]) return "";
  char* name = qv::rcm_file_name(state.list[current], -1);
  std::string out = name ? name : "";
  qv::rcm_free(&name);
  return out;
}

// The JSON writer adds the quotes and escapes, so a file name holding a quote or backslash still
// yields a valid text.
std::string cal_smart_snapshot_json(const std::string& file_name) {
  // a name that is no valid UTF-8 is written with replacement characters rather than throw
  const std::string value =
      nlohmann::json(file_name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "{\"snapshot_file\" : " + value + "}";
}

// --- the entry points ---

namespace {

// Relies on the layout checks at the top; the library's writes land directly in the caller's
// points.
mevra_marker_point* as_library(MarkerPoint* points) { return reinterpret_cast<mevra_marker_point*>(points); }

// The record's counts fit its point list, the camera has a picture: else logged, false.
bool check_record(const MasterCalCamera* record, TQVCamera* camera) {
  if (!record || !camera) {
    QVX_LOG('!', "no record or camera");
    return false;
  }
  const int32_t n = record->checker_points, m = record->marker_points;
  const int32_t have = qv::rcm_length(record->points);
  // Added in 64 bits, so two large counts cannot wrap around and pass the comparison.
  if (n < 0 || m < 0 || (int64_t)n + m > have) {
    QVX_LOG('!', "%d board and %d marker points, but %d in the record", n, m, have);
    return false;
  }
  if (n > 0 && (record->checker_columns <= 0 || record->checker_rows <= 0 ||
                (int64_t)record->checker_columns * record->checker_rows != n)) {
    QVX_LOG('!', "a %d x %d board does not have %d points", record->checker_columns, record->checker_rows, n);
    return false;
  }
  // Also fetches the grey picture, which hand_image relies on being there.
  const uint32_t size = cal_get_gray_image(camera);
  if (!size || !GetCAL_V0(camera)->gray) {
    QVX_LOG('!', "the camera has no picture");
    return false;
  }
  return true;
}

// The packed size holds the height above and the width below, and the image struct takes the
// height first.
void hand_image(const SmartLibrary& lib, TQVCamera* camera) {
  const uint32_t size = cal_get_gray_image(camera);
  const QVX_CAL_SMART_IMAGE image = {GetCAL_V0(camera)->gray, (int32_t)(size >> 16), (int32_t)(size & 0xFFFF),
                                     1};
  g_api->set_image(lib.handle, lib.camera, &image, 0);
}

void zero_marker_offsets(TQVCamera* camera) {
  camera->length_dx1 = camera->length_dy1 = camera->length_dx2 = camera->length_dy2 = 0;
}

// The pose saved at the start, the lens of the camera type and both scales 1: where a second
// attempt starts.
void restart_from_type(TQVCamera* camera, const CAM_POS& pose) {
  camera->pos = pose;
  camera->lens = camera->cam_model.lens;
  camera->scale = {1, 1};
  camera->Update();
}

void append_display(CAL_V0* record, const MarkerPoint* points, int32_t count) {
  for (int32_t i = 0; i < count; ++i) cal_append_display(record, points[i].img, kSmartColour);
}

// One run of CalSmart_v1_impl.
class SmartRun {
 public:
  // Copies the record's points, so detection and fitting never alter the record. kept_ holds the
  // board as detected, working_ the points of the current fit, reference_ the points for the
  // spread test and markers_ the current marker corners.
  SmartRun(MasterCalCamera* record, TQVCamera* camera, const SmartLibrary& lib)
      : record_(record),
        camera_(camera),
        lib_(lib),
        n_(record->checker_points),
        m_(record->marker_points),
        kept_(record->points, record->points + qv::rcm_length(record->points)),
        working_(kept_),
        reference_(kept_),
        markers_(kept_.begin() + n_, kept_.begin() + n_ + m_) {
    context_.fit.camera = camera;
    context_.point_count = m_;
    context_.chessboard_count = n_;
  }

  float Run() {
    qv::rcm_free(&GetCAL_V0(camera_)->display);
    Introduce();
    if (!DetectBoard()) return 0;
    zero_marker_offsets(camera_);
    pose_ = camera_->pos;
    stage_ = overall_ = cal_save_state(camera_);
    // Two attempts at most. The results compete across both through result_ and overall_, so a
    // poorer second attempt does not displace the first.
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) {
        // The first attempt may have changed the board's image points and lowered their weights to
        // 0.2; the board fit needs the detected points and original weights again.
        std::copy(kept_.begin(), kept_.begin() + n_, working_.begin());
        restart_from_type(camera_, pose_);
      }
      const float board = BoardStage();
      // Written as a negation so that a NaN score counts as a failure too.
      if (!(board < kBoardFail)) {
        QVX_LOG('!', "chessboard fitting fail - score(%f) , retry(%d)", board, attempt);
        continue;
      }
      const float t = MarkerStage(board);
      // The marker total is compared at ten times its value, so cloud results are favoured: a
      // marker total of 0.5 is entered as 5, and a cloud score of 3 then replaces it.
      if (10 * t < result_) result_ = 10 * t, overall_ = stage_;
      if (CloudStage() < kAttemptDone) break;
    }
    Finish();
    return result_;
  }

 private:
  // The camera type and the snapshot's name, then the picture (which the library needs
  // before its board search).
  void Introduce() {
    TQVSVM* core = g_core.load();
    g_api->load_camconfig(lib_.handle, lib_.camera,
                          core && core->camera_type_script ? core->camera_type_script : "");
    g_api->sendData(lib_.handle, lib_.camera, cal_smart_snapshot_json(cal_capture_file_name()).c_str());
    hand_image(lib_, camera_);
  }

  // false on the library's error. A record without board points has no board to look for.
  bool DetectBoard() {
    if (n_ == 0) return true;
    const mevra_grid_dims dims = {record_->checker_columns, record_->checker_rows};
    int32_t found = 0;
    const int32_t r =
        g_api->findchessboard(lib_.handle, lib_.camera, dims, as_library(working_.data()), &found, 0);
    if (r == MEVRA_BOARD_ERROR) {
      QVX_LOG('!', "findchessboard error(%d)", r);
      return false;
    }
    // When only part of the board was found, the library is asked to estimate the rest in the same
    // points; found is then judged again.
    if (r == MEVRA_BOARD_SOME)
      g_api->estimate_chessboard(lib_.handle, lib_.camera, dims, as_library(working_.data()), &found, 0);
    found_ = found >= n_;
    // Only a complete board is kept. Otherwise kept_ retains the record's points, and the later
    // stages work without the board's measurements.
    if (found_) std::copy(working_.begin(), working_.begin() + n_, kept_.begin());
    return true;
  }

  float BoardStage() {
    context_.reference_curve = camera_->lens.crv;
    float score = kBoardNotFoundScore;
    // Without a detected board the image points become the camera's own projections, in place of
    // whatever a partial search left there.
    if (!found_) project_points(camera_, working_.data(), n_);
    cal_collect_pairs(&context_, &pairs_, working_.data(), n_);
    cal_param_mask = kMaskBoard;
    if (found_) {
      score = cal_smart_restart(&context_.fit, kFitThreshold, 1, cal_smart_residuals);
      for (int32_t r = 1; r <= 10; ++r) {
        score = cal_smart_restart(&context_.fit, kFitThreshold, 0, cal_smart_residuals);
        if (r >= 5 && score >= kFitThreshold) break;
      }
    }
    // Gives the marker search corners projected with the camera as the board stage left it.
    project_points(camera_, markers_.data(), m_);
    return score;
  }

  // Answers the best candidate's total, or the board score when the library found no marker.
  float MarkerStage(float board_score) {
    best_total_ = kCalNoResult;
    // The context before the candidates; each candidate starts from it, and the best candidate
    // replaces it.
    snapshot_ = context_;
    int32_t candidates = 0;
    if (m_ > 0 && g_api->findmarker(lib_.handle, lib_.camera, as_library(markers_.data()), m_) == MEVRA_OK)
      candidates = std::clamp(g_api->getCandidateCount(lib_.handle, lib_.camera), 0, kMaxCandidates);
    // Saved even when no candidate follows, because Run takes stage_ as the camera belonging to
    // the answered score.
    stage_ = cal_save_state(camera_);
    if (candidates == 0) return board_score;
    for (int32_t k = 0; k < candidates; ++k) TryCandidate(k);
    // Returns to the best candidate's camera, or to the one after the board stage if none was
    // accepted.
    cal_restore_state(camera_, stage_);
    context_ = snapshot_;
    return best_total_;
  }

  // The board's spread under the camera: a board too small in the picture cannot hold the
  // lens. Nothing to measure without board points.
  bool BoardSpreads() {
    if (n_ == 0) return true;
    project_points(camera_, reference_.data(), n_);
    float stats[4];
    cal_point_stats(stats, &reference_[0].img.x, sizeof(MarkerPoint), n_);
    // Both variances must reach 200, a standard deviation of about 14 pixels per axis; a board
    // seen edge-on fails on one axis alone.
    return stats[2] >= kSpreadMin && stats[3] >= kSpreadMin;
  }

  // Fits the camera to the k-th set of marker corners in two steps and keeps the result if its
  // total beats the earlier candidates.
  void TryCandidate(int32_t k) {
    for (int32_t j = 0; j < m_; ++j) {
      const mevra_vec2 v = g_api->getMappingPoint(lib_.handle, lib_.camera, k, j);
      working_[(size_t)(n_ + j)].img = {v.x, v.y};
      working_[(size_t)(n_ + j)].weight = kMarkerWeight;
    }
    for (int32_t i = 0; i < n_; ++i) working_[(size_t)i].weight = kBoardWeightWithMarkers;
    context_ = snapshot_;
    // A board that was not found has no measured corners, so the fit then rests on the markers
    // alone.
    if (found_)
      cal_collect_pairs(&context_, &pairs_, working_.data(), n_ + m_);
    else
      cal_collect_pairs(&context_, &pairs_, working_.data() + n_, m_);
    cal_param_mask = kMaskBoard;
    const float s1 = cal_smart_restart_gauss(&context_, cal_smart_residuals, kFitThreshold, 30, 1);
    cal_param_mask = found_ ? kMaskMarkersAndCurve : kMaskMarkers;
    // Tested with the camera from the first step; a candidate that fails is dropped before it can
    // be scored.
    if (!BoardSpreads()) return;
    context_.metric_weight = kMarkerCurveWeight;
    const CalCameraState after_s1 = cal_save_state(camera_);
    float s2 = cal_smart_restart_gauss(&context_, cal_smart_residuals, kFitThreshold, 15, 1);
    // The second step starts fresh and may therefore end worse than the first, in which case the
    // first step's camera and score are used.
    if (s1 < s2) cal_restore_state(camera_, after_s1), s2 = s1;
    // The library's mapping score counts five times: 0.2 with a fit error of 0.5 gives 1.5.
    const float total = 5 * g_api->getMappingScore(lib_.handle, lib_.camera, k) + s2;
    // Ties keep the earlier candidate, and a NaN total is refused.
    if (!(total < best_total_)) return;
    // The winning corners are stored because the cloud stage, the marker update and the display
    // read markers_ later.
    for (int32_t j = 0; j < m_; ++j) markers_[(size_t)j].img = working_[(size_t)(n_ + j)].img;
    stage_ = cal_save_state(camera_);
    snapshot_ = context_;
    best_total_ = total;
  }

  // The board's floor points and the library's cloud, fitted to the picture's edges.
  float CloudStage() {
    const int32_t asked = std::max(0, g_api->getCloudMappingPoint(lib_.handle, lib_.camera));
    // Sized before the call because the library writes its points directly behind the n_ board
    // points; the list is cut to the number really delivered afterwards.
    cloud_.assign((size_t)n_ + (size_t)asked, MarkerPoint{});
    for (int32_t i = 0; i < n_; ++i) cloud_[(size_t)i].phy = working_[(size_t)i].phy;
    int32_t got = 0;
    if (asked > 0)
      got = std::clamp(g_api->getPhyCloudMappingPoints(lib_.handle, lib_.camera, cloud_.data() + n_,
                                                       sizeof(MarkerPoint), asked),
                       0, asked);
    cloud_.resize((size_t)(n_ + got));
    // The equal non-zero weight also keeps cal_collect_pairs from dropping a point, so the first
    // n_ pairs are exactly the board, as the residual function assumes.
    for (MarkerPoint& p : cloud_) p.plane = 'z', p.weight = 1.0f;
    cal_collect_pairs(&context_, &pairs_, cloud_.data(), n_ + got);
    context_.chessboard_count = n_;
    cal_smart_processRectMarker(camera_, markers_.data(), m_, "reg", nullptr, 1.8f);
    cal_param_mask = kMaskMarkersAndCurve;
    context_.fit.best_error = kCalNoResult;
    float s = kCalNoResult;
    const int32_t repeats = found_ ? 3 : 6;
    for (int32_t r = 1; r <= repeats; ++r) {
      const int32_t board = std::min(n_, context_.fit.count);
      project_pairs(&context_, board);
      // Anchors the board to where the current camera projects it, not to the detected corners.
      // The board then resists drift while the cloud pulls, and the anchor moves along with each
      // round.
      for (int32_t i = 0; i < board; ++i) context_.fit.pairs[i].measured = context_.fit.pairs[i].projected;
      context_.metric_weight = kCloudCurveWeight;
      // Not fresh: best_error carries over from round to round, so a later round has to beat the
      // earlier ones.
      s = cal_smart_restart_gauss(&context_, cal_smart_cloud_residuals, kFitThreshold, 2, 0);
      if (s < result_) overall_ = cal_save_state(camera_), result_ = s;
      // Matters for the six rounds used without a board; with a board, the loop ends after three.
      if (r >= 5 && s < kFitThreshold) break;
    }
    return s;
  }

  std::vector<float> ErrorList() {
    if (!found_) return {result_};
    return cal_smart_board_errors(camera_, kept_.data(), record_->checker_columns, record_->checker_rows,
                                  result_);
  }

  void Finish() {
    // Must come first: the errors, the marker update and the built points below all depend on the
    // camera and should describe the best one.
    cal_restore_state(camera_, overall_);
    std::vector<float> values = ErrorList();
    cal_smart_processRectMarker(camera_, markers_.data(), m_, "update", &values, 1.44f);
    cal_build_points(camera_);
    CAL_V0* record = GetCAL_V0(camera_);
    if (found_) append_display(record, kept_.data(), n_);
    append_display(record, markers_.data(), m_);
  }

  MasterCalCamera* record_;
  TQVCamera* camera_;
  SmartLibrary lib_;
  int32_t n_, m_;
  // Members are initialised in declaration order. kept_ must stay ahead of the lists copied from
  // it, and n_ and m_ ahead of markers_, whose range they give.
  std::vector<MarkerPoint> kept_, working_, reference_, markers_, cloud_;
  std::vector<PointPair> pairs_;
  SmartFitContext context_, snapshot_;
  bool found_ = false;
  CAM_POS pose_{};
  CalCameraState stage_{}, overall_{};
  float result_ = kCalNoResult, best_total_ = kCalNoResult;
};

}  // namespace

void cal_smart_project_points(const TQVCamera* camera, MarkerPoint* points, int32_t count) {
  project_points(camera, points, count);
}

bool cal_smart_check_record(const MasterCalCamera* record, TQVCamera* camera) {
  return check_record(record, camera);
}

void cal_smart_append_display(CAL_V0* record, const MarkerPoint* points, int32_t count) {
  append_display(record, points, count);
}

// Answers first, followed by one error per column of the board's middle row, each measured in
// units of the mean corner spacing. With spacings of 40 and 30, a miss of 4 across and 3 down
// gives hypot(0.1, 0.1), about 0.14.
std::vector<float> cal_smart_board_errors(const TQVCamera* camera, const MarkerPoint* detected,
                                          int32_t columns, int32_t rows, float first) {
  std::vector<float> values = {first};
  // A spacing needs two neighbours in each direction; a smaller board would divide by zero below,
  // so only first is answered.
  if (columns < 2 || rows < 2) return values;
  const int32_t n = columns * rows;
  std::vector<MarkerPoint> mapped(detected, detected + n);
  project_points(camera, mapped.data(), n);
  auto det = [&](int32_t r, int32_t c) { return detected[r * columns + c].img; };
  double h = 0, v = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c + 1 < columns; ++c) h += std::fabs(det(r, c + 1).x - det(r, c).x);
  for (int32_t r = 0; r + 1 < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) v += std::fabs(det(r + 1, c).y - det(r, c).y);
  h /= (double)rows * (columns - 1), v /= (double)(rows - 1) * columns;
  // Coinciding corners give a spacing of 0 and unusable ones NaN; both end here before the
  // division.
  if (!(h > 0 && v > 0)) return values;
  const int32_t r = rows / 2;
  for (int32_t c = 0; c < columns; ++c) {
    const vec2_f32 p = mapped[(size_t)(r * columns + c)].img, d = det(r, c);
    values.push_back((float)std::hypot((p.x - d.x) / h, (p.y - d.y) / v));
  }
  return values;
}

float CalSmart_v1_impl(MasterCalCamera* record, TQVCamera* camera) {
  SmartLibrary lib;
  if (!cal_smart_library(camera, &lib) || !check_record(record, camera)) return kCalNoResult;
  // Set up before the run because its stages overwrite the global mask.
  CalParamMaskScope mask(cal_param_mask);
  SmartRun run(record, camera, lib);
  return run.Run();
}

// Runs two complete passes over the given points, the second from the type's lens and the pose on
// entry, and leaves the camera at the better one. It answers kCalNoResult for unusable input.
float CalSmartMatching_v1_impl(MasterCalCamera* record, TQVCamera* camera, const MarkerPoint* points,
                               int32_t count) {
  SmartLibrary lib;
  if (!cal_smart_library(camera, &lib) || !check_record(record, camera)) return kCalNoResult;
  if (count < 0 || (count > 0 && !points)) {
    QVX_LOG('!', "%d points without a list", count);
    return kCalNoResult;
  }
  CalParamMaskScope mask(cal_param_mask);
  CAL_V0* cal = GetCAL_V0(camera);
  qv::rcm_free(&cal->display);
  const int32_t n = record->checker_points, m = record->marker_points;
  std::vector<MarkerPoint> copy(record->points, record->points + n + m);
  hand_image(lib, camera);
  const CAM_POS pose = camera->pos;
  // If neither pass beats kCalNoResult, this entry state is what gets restored.
  CalCameraState best = cal_save_state(camera);
  zero_marker_offsets(camera);
  float result = kCalNoResult;
  SmartFitContext context;
  context.fit.camera = camera;
  context.point_count = m;
  std::vector<PointPair> pairs;
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (pass > 0) restart_from_type(camera, pose);
    context.reference_curve = camera->lens.crv;
    cal_collect_pairs(&context, &pairs, points, count);
    // no board pre-fit: over an empty board it could only fail
    cal_param_mask = kMaskMarkers;
    // The first round ignores older scores; the three that follow continue from its best and can
    // only keep or improve it.
    float s = cal_smart_restart_gauss(&context, cal_smart_residuals, kFitThreshold, 30, 1);
    for (int i = 0; i < 3; ++i)
      s = cal_smart_restart_gauss(&context, cal_smart_residuals, kFitThreshold, 30, 0);
    project_points(camera, copy.data() + n, m);
    context.fit.best_error = kCalNoResult;
    if (s < result) best = cal_save_state(camera), result = s;
  }
  cal_restore_state(camera, best);
  cal_build_points(camera);
  qv::rcm_free(&camera->smart_image_points);
  if (m > 0) {
    // Projected again after the best camera was restored, so the published marker points belong to
    // the final camera.
    std::vector<MarkerPoint> restored(copy.begin() + n, copy.end());
    project_points(camera, restored.data(), m);
    auto* out = static_cast<vec2_f32*>(qv::rcm_data(qv::rcm_alloc(m, sizeof(vec2_f32))));
    // The check of out leaves the list empty when the allocation fails.
    for (int32_t j = 0; out && j < m; ++j) out[j] = restored[(size_t)j].img;
    camera->smart_image_points = out;
  }
  append_display(cal, copy.data() + n, m);
  return result;
}
