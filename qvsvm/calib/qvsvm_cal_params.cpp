// A camera's configured parameters, the number readers of the calibration input, and the
// inversion of a camera's projection onto the floor.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_camera_types.h"
#include "host/qvsvm_core.h"
#include "system/qvx_system.h"

namespace {

// The index is the output position: "z" fills the third float whatever order the object lists its
// members in.
const char* const kVectorMembers[4] = {"x", "y", "z", "w"};

// Entries past n are ignored and missing ones become 0, so [5] read with n = 3 gives (5, 0, 0) and
// replaces all three old values. An empty array fails and leaves out alone.
bool read_array(qv::qv_var_t value, float* out, int32_t n) {
  const qv::qv_var_t* items = qv::var_get_arr(value);
  const int32_t count = qv::rcm_length(items);
  if (count == 0) return false;
  // Values collect here first, so an unreadable entry halfway through leaves out untouched. Four
  // slots suffice because cal_read_floats refuses a larger n.
  float v[4] = {0, 0, 0, 0};
  for (int32_t i = 0; i < count && i < n; ++i)
    if (!cal_read_number(items[i], &v[i])) return false;
  memcpy(out, v, sizeof(float) * (size_t)n);
  return true;
}

// One known member is enough: {"y": 3} with n = 2 gives (0, 3), the absent x becoming 0 rather
// than keeping its old value. A member that is present but unreadable fails the whole read, and
// out then stays as it was.
bool read_members(qv::qv_var_t value, float* out, int32_t n) {
  float v[4] = {0, 0, 0, 0};
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    qv::qv_var_t* member = qv::var_obj_find_key(&value, kVectorMembers[i], 1);
    if (!member) continue;
    if (!cal_read_number(*member, &v[i])) return false;
    any = true;
  }
  if (any) memcpy(out, v, sizeof(float) * (size_t)n);
  return any;
}

// Appends n zeros to the list; answers the first of them (null when n is 0 or memory short).
float* append_zeros(float** list, int32_t n) {
  if (n <= 0) return nullptr;
  auto* added = static_cast<float*>(qv::rcm_insert(list, qv::rcm_length(*list), n, sizeof(float)));
  if (added) memset(added, 0, sizeof(float) * (size_t)n);
  return added;
}

// The configuration's keys for one camera, in the order they apply.
struct CameraKey {
  const char* suffix;
  // Gives the address of the first of count floats, which are written as one run; the members
  // behind it must therefore lie next to each other in the camera.
  float* (*target)(TQVCamera* camera);
  int32_t count;  // 1: a plain number (the angles)
};
const CameraKey kCameraKeys[] = {
    {".lens.crv", [](TQVCamera* c) { return &c->lens.crv.x; }, 4},
    {".lens.center", [](TQVCamera* c) { return &c->lens.center.x; }, 2},
    {".scale", [](TQVCamera* c) { return &c->scale.x; }, 2},
    {".pos.coord", [](TQVCamera* c) { return &c->pos.coord.x; }, 3},
    {".pos.yaw", [](TQVCamera* c) { return &c->pos.yaw; }, 1},
    {".pos.pitch", [](TQVCamera* c) { return &c->pos.pitch; }, 1},
    {".pos.roll", [](TQVCamera* c) { return &c->pos.roll; }, 1},
};

void apply_configured_params(TQVCamera* camera, const char* name, qv::qv_var_t root) {
  const qv::qv_var_t cameras = qv::var_find_dotted(root, "camera", -1);
  if (qv::var_get_type(cameras) != qv::QV_TYPE_OBJ) return;
  for (const CameraKey& key : kCameraKeys) {
    // Name and suffix form a dotted path below "camera", such as "front" + ".pos.yaw" for camera
    // -> front -> pos -> yaw.
    const std::string path = std::string(name) + key.suffix;
    const qv::qv_var_t value = qv::var_find_dotted(cameras, path.c_str(), (int32_t)path.size());
    // an absent or unreadable key leaves its parameters as they are
    if (key.count == 1)
      cal_read_number(value, key.target(camera));
    else
      cal_read_floats(value, key.target(camera), key.count);
  }
  // Runs once, after all keys are in, so the camera never updates from a half-applied set.
  camera->Update();
}

// One floor point whose projection should meet the image point.
struct GroundSolve {
  const TQVCamera* camera;
  vec2_f32 target;
};

// Two unknowns, the floor x and y at height 0, against two residuals, the image x and y misses of
// the projected point.
int ground_residual(void* p, int, int, const double* x, double* fvec, int iflag) {
  const auto* s = static_cast<const GroundSolve*>(p);
  const float floor[3] = {(float)x[0], (float)x[1], 0};
  float image[2];
  s->camera->MapPhyToStdCoord(image, sizeof image, floor, sizeof floor, 1, 3);
  fvec[0] = cal_signed_residual(image[0] - s->target.x, 1, 0);
  fvec[1] = cal_signed_residual(image[1] - s->target.y, 1, 0);
  return iflag;
}

constexpr int kGroundSolves = 10;
constexpr int kGroundMaxfev = 600;
constexpr double kGroundTolerance = 0.1;  // pixels

// Repeats the minimisation until the miss is below kGroundTolerance. A run that improves on the
// best lets the next one continue from its end point; any other run restarts near the best point
// so far.
vec2_f32 solve_ground_point(const TQVCamera* camera, vec2_f32 start, vec2_f32 target) {
  GroundSolve solve{camera, target};
  const double offsets[2] = {kCalOffsetStepMm, kCalOffsetStepMm};
  double x[2] = {start.x, start.y};
  double best[2] = {start.x, start.y};
  double best_error = INFINITY;
  for (int s = 0; s < kGroundSolves; ++s) {
    double fvec[2];
    cal_minimise(ground_residual, &solve, 2, 2, x, 2, kGroundMaxfev, offsets, fvec);
    const double error = std::hypot(fvec[0], fvec[1]);
    if (error < kGroundTolerance && std::isfinite(x[0]) && std::isfinite(x[1]))
      return {(float)x[0], (float)x[1]};
    // A NaN error compares false here and so leads to a restart; best keeps the caller's start
    // point until some run gives a finite error.
    if (error < best_error) {
      best_error = error;
      best[0] = x[0], best[1] = x[1];
    } else {
      // no better than before: start again near the best point
      const int dx = rand() % 200 - 100;
      const int dy = rand() % 200 - 100;
      // Each offset lies in -100 .. 99 mm, drawn separately for x and y.
      x[0] = best[0] + dx, x[1] = best[1] + dy;
    }
  }
  // Without a run inside the tolerance the caller still gets the closest point found, with no sign
  // of the remaining miss.
  return {(float)best[0], (float)best[1]};
}

}  // namespace

// Writes out only on success. Callers rely on this: they pass live camera parameters or zeroed
// list entries that must survive an unreadable value.
bool cal_read_number(qv::qv_var_t value, float* out) {
  switch (qv::var_get_type(value)) {
    case qv::QV_TYPE_UNDEF:
    case qv::QV_TYPE_BOOL:
    case qv::QV_TYPE_OBJ:
    case qv::QV_TYPE_ARR:
      return false;
    default:
      break;
  }
  int ok = 0;
  const float v = qv::var_as_f32(value, &ok);
  if (!ok || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A plain number fills the first float and zeroes the others: 5 with n = 3 gives (5, 0, 0). On
// failure out is unchanged.
bool cal_read_floats(qv::qv_var_t value, float* out, int32_t n) {
  if (n < 1 || n > 4) return false;
  switch (qv::var_get_type(value)) {
    case qv::QV_TYPE_ARR:
      return read_array(value, out, n);
    case qv::QV_TYPE_OBJ:
      return read_members(value, out, n);
    default: {
      float v = 0;
      if (!cal_read_number(value, &v)) return false;
      out[0] = v;
      for (int32_t i = 1; i < n; ++i) out[i] = 0;
      return true;
    }
  }
}

// The caller owns the returned name and releases it with rcm_free. Null without a core or a
// camera.
char* cal_camera_name(const TQVCamera* camera) {
  TQVSVM* core = g_core.load();
  char* name = nullptr;
  if (core && camera) qv::rcm_named_key_of(&core->cameras, &name, camera);
  return name;
}

// Answers how many entries the value held, not the list's length: [7, 8] with min_count 4 adds 7,
// 8, 0, 0 and answers 2.
int32_t cal_read_float_list(float** list, qv::qv_var_t value, int32_t min_count, uint8_t append,
                            uint8_t sort) {
  if (!list) return 0;
  const int32_t minimum = std::max(min_count, 0);
  if (qv::var_get_type(value) != qv::QV_TYPE_ARR) {
    float v = 0;
    if (!cal_read_number(value, &v)) {
      // The list is not cleared on this path, so earlier entries stay in front of the added zeros.
      append_zeros(list, minimum);
      return 0;
    }
    if (!append) qv::rcm_free(list);
    if (float* added = append_zeros(list, 1)) *added = v;
    return 1;
  }
  const qv::qv_var_t* items = qv::var_get_arr(value);
  const int32_t n = qv::rcm_length(items);
  if (!append) qv::rcm_free(list);
  float* added = append_zeros(list, std::max(n, minimum));
  if (!added) return n;
  // an entry that is no number stays 0
  for (int32_t i = 0; i < n; ++i) cal_read_number(items[i], &added[i]);
  // Sorts the whole list, earlier entries and padding zeros included, so 7, 8, 0, 0 becomes 0, 0,
  // 7, 8 and positions no longer match the input array.
  if (sort) std::sort(*list, *list + qv::rcm_length(*list));
  return n;
}

// The front camera's y is replaced after pos is copied, which would overwrite it, and before
// Update, which must see the final position.
void cal_apply_camera_type(TQVCamera* camera, const CalCameraTypeValues& values) {
  camera->lens.center = values.lens.center;
  camera->lens.fov = values.lens.fov;
  camera->lens.axis = values.lens.axis;
  camera->lens.crv = values.lens.crv;
  camera->pos = values.pos;
  camera->scale = values.scale;
  char* name = cal_camera_name(camera);
  TQVSVM* core = g_core.load();
  // the front camera sits at the front end, wherever the type puts it
  if (name && !strcmp(name, "front") && core && core->vehicle) camera->pos.coord.y = core->vehicle->length;
  qv::rcm_free(&name);
  camera->Update();
}

void cal_load_camera_params(TQVCamera* camera) {
  TQVSVM* core = g_core.load();
  char* name = cal_camera_name(camera);
  // cal_camera_name answers null without a core, so no name is left to free here.
  if (!core || !name) return;
  if (IsSmartCalMethod()) {
    CalCameraTypeValues values{};
    // a camera the type file does not name keeps the values an earlier type gave it
    LoadCamTypeInfo();
    // Type values replace the configured ones entirely: on success the camera's configuration keys
    // are not read at all.
    if (GetCamTypeValues(camera, &values)) {
      cal_apply_camera_type(camera, values);
      qv::rcm_free(&name);
      return;
    }
    // a reset without type values keeps to the configuration rather than zeroing the camera
    QVX_LOG('!', "no camera type read for %s: the configured values apply", name);
  }
  apply_configured_params(camera, name, core->root);
  qv::rcm_free(&name);
}

// ground is input and output: each entry holds the start guess for its point on entry and the
// solved floor position on return, so the caller must fill it first.
void cal_image_to_ground(TQVCamera* camera, vec2_f32* ground, const void* image_points, int32_t stride,
                         int32_t count) {
  if (!camera || !ground || !image_points) return;
  const auto* bytes = static_cast<const unsigned char*>(image_points);
  for (int32_t i = 0; i < count; ++i) {
    vec2_f32 target;
    // stride counts bytes, so points can sit inside larger records: with stride 20, point 3 starts
    // at byte 60. Copying avoids any demand on their alignment.
    memcpy(&target, bytes + (ptrdiff_t)i * stride, sizeof target);
    ground[i] = solve_ground_point(camera, ground[i], target);
  }
}
