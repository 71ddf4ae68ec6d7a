// The view-tuning operations (see the header).
#include "view/qvsvm_view_tuning.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_render_resources.h"
#include "scene/qvsvm_surround.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_tune.h"

namespace {

// This number serves twice in Set2DViewParams: as the most checks the wait loop makes and, in
// milliseconds, as its deadline. The two agree because a check is followed by a 1 ms sleep.
constexpr int kCaptureChecks = 1000;
constexpr uint8_t kTweenF32 = 6;

// In this code slot 0 is the top view, 1 the 3D view and 2 the 2D view. A missing core gives null;
// the index is not checked, so it must name an existing slot.
TQVView* view_at(TQVSVM* core, int i) { return core ? core->scene_views[i] : nullptr; }
bool shown(const TQVView* v) { return v && v->visible; }
// The length is the y of the vehicle's front, with the rear at 0. Without a vehicle record 4975 is
// used, which puts the middle at 2487.5.
float vehicle_length(const TQVSVM* core) { return core->vehicle ? core->vehicle->length : 4975.0f; }

bool compact(const ojson& j, std::string* text) {
  if (DumpCompact(j, text)) return true;
  QVX_LOG('!', "view parameters hold a text that is not UTF-8");
  return false;
}

// Exact comparison works because ApplyTopViewRotation stores exactly the length or 0 for the two
// ends. With length 4975, y 4975 reads as Front, 0 as Rear and 2487.5, like any other value, as
// Center.
const char* origin_of(float y, float length) {
  if (y == length) return "Front";
  if (y == 0) return "Rear";
  return "Center";
}

// The view's rectangle and rotation as a record (enable and aspect left to the caller).
void read_top_view(const TQVView* top, bool initial, float length, TopViewParams* p) {
  const rect_f32& r = initial ? top->base_ortho : top->ortho;
  const vec4_f32& up = initial ? top->base_up : top->up;
  p->rotate_origin = origin_of(initial ? top->base_eye.y : top->eye.y, length);
  // Undoes ApplyTopViewRotation, which sets up to (-sin a, cos a): for 90 degrees up is (-1, 0)
  // and the result is 90 again. Results lie within -180 to 180, so a rotation set as 270 reads
  // back as -90.
  float angle = (float)(-std::atan2((double)up.x, (double)up.y) * 57.29577951308232);
  // An upright view gives -0 from the negated arctangent, and rounding can leave a tiny remainder;
  // both become a plain 0.
  if (std::fabs(angle) < 1e-6f) angle = 0;
  p->rotate_angle = angle;
  p->ortho[0] = r.left, p->ortho[1] = r.top, p->ortho[2] = r.right, p->ortho[3] = r.bottom;
}

void set_ortho(TQVView* v, const float o[4]) { v->ortho = {o[0], o[1], o[2], o[3]}; }

void set_surface_angles(const BlendAreaParams& b) {
  QV_PROJ_SURFACE_SETTINGS& s = ProjSurfaceSettings();
  // A default-constructed record supplies the angles while the tuning is disabled. The record
  // passed in is not changed, so its own angles survive in the stored copy.
  const BlendAreaParams builtin;
  const BlendAreaParams& a = b.enable ? b : builtin;
  s.front_view_angle = a.front_view_angle;
  s.front_blend_angle = a.front_blend_angle;
  s.rear_view_angle = a.rear_view_angle;
  s.rear_blend_angle = a.rear_blend_angle;
}

// Writes eye, target and field of view at once, without a tween, and leaves the up vector as it
// is.
void put_3d(TQVView* v, const View3DParams& p) {
  v->eye.x = p.eye[0], v->eye.y = p.eye[1], v->eye.z = p.eye[2];
  v->target.x = p.look_at[0], v->target.y = p.look_at[1], v->target.z = p.look_at[2];
  v->fov = p.fov;
}

void sleep_1ms() {
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
}

// The capture request as the loop thread left it; a core that went counts as not taken. The
// flag is atomic: a check does not queue behind the frame that holds the core mutex, so the
// thousand checks take about a second whatever the frame time.
bool capture_pending() {
  auto call = LockHostCall();
  TQVSVM* core = g_core.load();
  // A vanished core answers true, so the wait in Set2DViewParams ends with 138 instead of
  // reporting a capture that did not happen.
  return !core || core->tune.capture_2d.load();
}

// What Set2DViewParams does under the lock: true when it then waits for the capture.
enum class Set2D { kDone, kWait, kInvalid };
// Needs the core mutex held, since it changes the table the loop thread also uses. A disabled
// record never leads to a wait, a first enabled one does, and a later enabled one does so when it
// is neutral.
Set2D store_2d(TQVSVM* core, const View2DParams& p) {
  auto& table = core->tune.views_2d;
  const int32_t mode = core->view_mode.load();
  const auto entry = table.find(mode);
  if (!p.enable) {
    // Switching off touches an existing entry and makes no new one; without an entry
    // Get2DViewParams answers the default record.
    if (entry != table.end()) entry->second.adjust = p;
    return Set2D::kDone;
  }
  if (entry != table.end()) {
    entry->second.adjust = p;
    // a neutral adjustment asks for a new base (translate.y is not part of the test)
    const bool neutral = p.rotate == 0 && p.scale[0] == 1 && p.scale[1] == 1 && p.translate[0] == 0;
    if (!neutral) return Set2D::kDone;
  } else {
    table[mode].adjust = p;
  }
  // Raised after the adjustment is in the table, so a reader that takes the request under the core
  // mutex finds the matching entry.
  core->tune.capture_2d.store(true);
  return Set2D::kWait;
}

}  // namespace

// --- top view ---

bool GetTopViewParams(TQVSVM* core, bool initial, std::string* text) {
  if (!core) return false;
  std::lock_guard<CoreMutex> lock(core->mutex);
  const TQVView* top = view_at(core, 0);
  if (!shown(top)) return false;
  TopViewParams seen;
  read_top_view(top, initial, vehicle_length(core), &seen);
  auto& table = core->tune.top_views;
  const auto entry = table.find(TopViewKey(core->view_mode.load()));
  if (entry == table.end()) {
    // Without an entry the values are reported but not stored, so a plain read creates no tuning
    // for this key.
    seen.preserve_aspect_ratio = true;
    return compact(ToJson(seen), text);
  }
  // A reference, so this getter also changes state: rectangle, origin and angle of the entry take
  // the values just read, the base copies when initial is set. Its enable and aspect settings stay
  // as the host stored them.
  TopViewParams& stored = entry->second;
  stored.rotate_origin = seen.rotate_origin;
  stored.rotate_angle = seen.rotate_angle;
  std::copy(seen.ortho, seen.ortho + 4, stored.ortho);
  return compact(ToJson(stored), text);
}

int32_t SetTopViewParams(TQVSVM* core, const char* text) {
  TopViewParams p;
  if (!core || !ReadWhole(text, &p)) return kViewTuneInvalid;
  {
    std::lock_guard<CoreMutex> lock(core->mutex);
    auto& table = core->tune.top_views;
    const int32_t key = TopViewKey(core->view_mode.load());
    TQVView* top = view_at(core, 0);
    if (p.enable) {
      table[key] = p;
      if (top) set_ortho(top, p.ortho);
      ApplyTopViewRotation(core, p.rotate_origin, p.rotate_angle);
    } else {
      // The key must be looked up before the assignment below creates it. The base is restored
      // just when an entry existed, so disabling a key that was never tuned leaves the view alone.
      if (top && table.count(key)) top->RestoreBase();
      table[key] = p;
    }
  }
  PushCoreCommand("RebuildProjSurfaces");
  return 0;
}

void ApplyTopViewRotation(TQVSVM* core, const std::string& origin, float angle_deg) {
  TQVView* top = view_at(core, 0);
  if (!top || origin.empty()) return;
  const float length = vehicle_length(core);
  // A text other than Front or Rear counts as the middle, which matches what origin_of reports for
  // such a y.
  const float y = origin == "Front" ? length : origin == "Rear" ? 0.0f : length / 2;
  // Eye and target get the same y, so the line of sight stays square to the y axis and the up
  // vector alone carries the rotation.
  top->eye.y = top->target.y = y;
  const float a = (float)(angle_deg * 0.017453292519943295);
  top->up.x = (float)-std::sin(a), top->up.y = (float)std::cos(a), top->up.z = 0;
}

void ApplyTopViewParams(TQVSVM* core, int32_t mode) {
  TQVView* top = view_at(core, 0);
  if (!shown(top)) return;
  const auto& table = core->tune.top_views;
  // Looks up the mode it was given, not the core's current one, so the caller decides whose tuning
  // is applied. A disabled entry leaves the view untouched.
  const auto entry = table.find(TopViewKey(mode));
  if (entry == table.end() || !entry->second.enable) return;
  set_ortho(top, entry->second.ortho);
  ApplyTopViewRotation(core, entry->second.rotate_origin, entry->second.rotate_angle);
}

// --- 2D view ---

bool Get2DViewParams(TQVSVM* core, std::string* text) {
  if (!core) return false;
  std::lock_guard<CoreMutex> lock(core->mutex);
  if (!shown(view_at(core, 2)) || !Resources().switches.single_camera_view) return false;
  const auto& table = core->tune.views_2d;
  const auto entry = table.find(core->view_mode.load());
  return compact(ToJson(entry == table.end() ? View2DParams{} : entry->second.adjust), text);
}

int32_t Set2DViewParams(const char* text) {
  View2DParams p;
  if (!ReadWhole(text, &p)) return kViewTuneInvalid;
  {
    auto call = LockHostCall();
    TQVSVM* core = g_core.load();
    if (!core) return kViewTuneInvalid;
    // The host-call lock is taken first and the core mutex second; both end with this block,
    // before the wait begins.
    std::lock_guard<CoreMutex> lock(core->mutex);
    if (store_2d(core, p) == Set2D::kDone) return 0;
  }
  // no lock while sleeping: the loop thread takes the request in its next frame of this mode.
  // The thousand 1 ms sleeps end at a steady-clock second, however long a busy system lets
  // each sleep last.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCaptureChecks);
  for (int i = 0; i < kCaptureChecks && std::chrono::steady_clock::now() < deadline; ++i) {
    if (!capture_pending()) return 0;
    sleep_1ms();
  }
  // One last look, because the request may have been taken during the final sleep or after the
  // deadline check ended the loop.
  return capture_pending() ? kViewTuneNotTaken : 0;
}

// --- model, blend areas, guide lines ---

std::string ModelParamsText(TQVSVM* core) {
  std::lock_guard<CoreMutex> lock(core->mutex);
  std::string text;
  // A record that cannot be written as text gives an empty object, so the caller still gets valid
  // JSON.
  return compact(ToJson(core->tune.model), &text) ? text : "{}";
}

int32_t SetModelParams(TQVSVM* core, const char* text) {
  ModelParams p;
  {
    std::lock_guard<CoreMutex> lock(core->mutex);
    // The text is read into a copy with the mutex released, so parsing does not hold up the loop
    // thread and a failed read cannot leave a half-changed record behind.
    p = core->tune.model;
  }
  if (!ReadWhole(text, &p)) return kViewTuneInvalid;
  std::lock_guard<CoreMutex> lock(core->mutex);
  core->tune.model = p;
  return 0;
}

std::string BlendAreaParamsText(TQVSVM* core) {
  std::lock_guard<CoreMutex> lock(core->mutex);
  std::string text;
  return compact(ToJson(core->tune.blend), &text) ? text : "{}";
}

int32_t SetBlendAreaParams(TQVSVM* core, const char* text) {
  {
    std::lock_guard<CoreMutex> lock(core->mutex);
    // Working on a copy means neither the stored record nor the surface angles change unless the
    // whole text was read.
    BlendAreaParams p = core->tune.blend;
    if (!ReadWhole(text, &p)) {
      QVX_LOG('!', "SetBlendAreaParams: the text is not a whole blend-area record");
      return 0;
    }
    core->tune.blend = p;
    set_surface_angles(p);
  }
  PushCoreCommand("RebuildProjSurfaces");
  return 0;
}

bool GetGuideLineParams(TQVSVM* core, bool defaults, std::string* text) {
  if (!core) return false;
  std::lock_guard<CoreMutex> lock(core->mutex);
  if (!core->input || core->input->gear != 'R') return false;
  return compact(ToJson(defaults ? DefaultGuideLineParams() : core->tune.guide_line), text);
}

int32_t SetGuideLineParams(TQVSVM* core, const char* text) {
  if (!core) return 0;
  std::lock_guard<CoreMutex> lock(core->mutex);
  GuideLineParams p = core->tune.guide_line;
  if (!ReadWhole(text, &p)) {
    QVX_LOG('!', "SetGuideLineParams: the text is not a whole guide-line record");
    return 0;
  }
  core->tune.guide_line = p;
  return 0;
}

// --- 3D view ---

bool Get3DViewParams(TQVSVM* core, bool defaults, std::string* text) {
  if (!core) return false;
  std::lock_guard<CoreMutex> lock(core->mutex);
  if (!shown(view_at(core, 1))) return false;
  // Starts from the default view marked as disabled. A stored entry of the mode replaces it, even
  // a disabled one, so the host gets back the values it set.
  View3DParams p = core->tune.default_3d;
  p.enable = false;
  if (!defaults) {
    const auto entry = core->tune.views_3d.find(core->view_mode.load());
    if (entry != core->tune.views_3d.end()) p = entry->second;
  }
  return compact(ToJson(p), text);
}

int32_t Set3DViewParams(TQVSVM* core, const char* text) {
  View3DParams p;
  if (!core || !ReadWhole(text, &p)) return kViewTuneInvalid;
  std::lock_guard<CoreMutex> lock(core->mutex);
  core->tune.views_3d[core->view_mode.load()] = p;
  if (TQVView* v = view_at(core, 1)) put_3d(v, p.enable ? p : core->tune.default_3d);
  return 0;
}

void Start3DViewTransition(TQVSVM* core, const float eye[3], const float look_at[3], float fov) {
  // The default is updated first, through a reference, because the goal chosen below may be this
  // same record. It is also kept when the 3D view is missing and no animation starts.
  View3DParams& d = core->tune.default_3d;
  std::copy(eye, eye + 3, d.eye);
  std::copy(look_at, look_at + 3, d.look_at);
  d.fov = fov;
  d.enable = false;
  const auto entry = core->tune.views_3d.find(core->view_mode.load());
  const View3DParams& to = entry != core->tune.views_3d.end() && entry->second.enable ? entry->second : d;
  TQVView* v = view_at(core, 1);
  if (!v) return;
  // The order here must match the list of targets, since the loop pairs value and goal by index.
  float* values[7] = {&v->eye.x, &v->eye.y, &v->eye.z, &v->target.x, &v->target.y, &v->target.z, &v->fov};
  const float targets[7] = {to.eye[0],     to.eye[1],     to.eye[2], to.look_at[0],
                            to.look_at[1], to.look_at[2], to.fov};
  for (int i = 0; i < 7; ++i) StartTween(values[i], 200, kTweenF32, &targets[i]);
}
