// The first build's view-mode switch and the small view steps of its on-device UI: the gear
// view, the orbit placement, the normal arrangement the renderer draws in and one view's
// viewport. Loop thread; a caller on another thread holds the core mutex.
#include <algorithm>

#include "driver/qvsvm_mcu_first.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_orbit.h"
#include "qvsvm_view_selection.h"
#include "qvsvm_view_switch.h"
#include "render/qvsvm_frame_render.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_first.h"
#include "view/qvsvm_view_modes_first.h"
#include "view/qvsvm_view_tuning.h"

namespace {

// kFar is 1 - kEdge, so the margins on opposite sides are equal; change both together.
constexpr float kEdge = 0.003125f, kFar = 0.996875f;

TQVSVM* core() { return g_core.load(); }

// Guards only against a missing core. The index is not checked, so callers must keep it within 0
// to 3.
TQVView* view(int i) {
  TQVSVM* c = core();
  return c ? c->scene_views[i] : nullptr;
}

// Answers 0 without a spec, a value SetViewParamOfDefaultStateV1 rejects and ResetToNormalViewV1
// treats as a short vehicle.
float core_length() {
  const QV_VEHICLE_SPEC* s = CoreVehicleSpec();
  return s ? s->length : 0;
}

void move(int32_t index, float ex, float ey, float ez, float lx, float ly, float lz, uint32_t ms) {
  const float eye[3] = {ex, ey, ez}, look[3] = {lx, ly, lz};
  MoveView(index, eye, look, ms);
}

// Returns a copy, so the caller can work with the values after the lock is released.
ViewOffsetEntryV1 offsets_of(int32_t mode) {
  // Looked up before the lock is taken, because ViewOffsetV1 takes the same non-recursive mutex
  // itself. The reference stays valid in between, since inserting into a std::map does not move
  // its entries.
  ViewOffsetEntryV1& e = ViewOffsetV1(mode);
  std::lock_guard<std::mutex> hold(CustomViewLock());
  return e;
}

// A copy of p with the entry's position, scale and direction offsets added.
SingleCamViewParams with_offsets(const SingleCamViewParams& p, const ViewOffsetEntryV1& e) {
  SingleCamViewParams out = p;
  for (int i = 0; i < 2; ++i) {
    out.translation[i] += e.vp_origin[i];
    out.scale[i] += e.scale[i];
    out.direction[i] += e.direction[i];
  }
  return out;
}

// Adds to whatever the view holds now. The base eye and target must be set anew before each call,
// or the offsets pile up from switch to switch.
void add_eye_offsets(TQVView* v, const ViewOffsetEntryV1& e) {
  if (!v) return;
  float* eye[4] = {&v->eye.x, &v->eye.y, &v->eye.z, &v->eye.w};
  float* at[4] = {&v->target.x, &v->target.y, &v->target.z, &v->target.w};
  for (int i = 0; i < 4; ++i) *eye[i] += e.eye[i], *at[i] += e.at[i];
}

// --- step 2: the default state without animation ---
void default_state(float L) { SetViewParamOfDefaultStateV1(L, false); }

// --- step 3: the layout ---
enum class Next { PerMode, TrailerThenBase, Base };

// View 0 gets the left strip up to 0.3; views 1 to 3 share one rectangle from 0.31 to the right
// edge, so they cover the same area.
void trailer_layout(const QV_VEHICLE_SPEC* spec) {
  // the split is fixed in this build
  for (int i = 0; i < 4; ++i)
    if (TQVView* v = view(i))
      v->layout = i == 0 ? rect_f32{kEdge, kEdge, 0.3f, kFar} : rect_f32{0.31f, kEdge, kFar, kFar};
  SetTopViewExtentV1(0, spec);
  SetupRear2DView();
  CamView2D().main.mode = 2;
}

bool clock_view(int32_t mode) { return mode == 17 || (mode >= 21 && mode <= 28); }

// Arranges the screen and tells SwitchViewModeV1 what remains: PerMode runs the mode's own step
// and the tuned offsets, TrailerThenBase places the trailer eye only, and Base does neither.
Next choose_layout(int32_t mode, const QV_VEHICLE_SPEC* spec) {
  CamView2DState& st = CamView2D();
  // every layout but the trailer's clears the four-channel flag
  if (mode < 45 || mode > 47) st.four_channel = 0;
  switch (mode) {
    case 0:
    case 9:
    case 12:
    case 20:
    case 44:
      ApplyViewLayout("WIDE    ");
      return Next::PerMode;
    case 4:
    case 5:
      ApplyViewLayout("DUALBP  ");
      return Next::PerMode;
    case 10:
      ApplyViewLayout("NORMAL  ");
      if (TQVView* v = view(1)) v->visible = 1;
      return Next::TrailerThenBase;
    case 41:
      ApplyViewLayout("WIDE    ");
      if (TQVView* v = view(1)) v->visible = 0;
      // Must stay below the clearing at the top of the function, which also runs for mode 41.
      st.four_channel = 1;
      return Next::Base;
    case 45:
    case 46:
    case 47:
      trailer_layout(spec);
      return Next::Base;
    default:
      // Clock views get the wide layout only in UI style 0 with wide_view equal to 1; every other
      // mode that ends up here gets the normal one.
      ApplyViewLayout(clock_view(mode) && UiStyle() == 0 && FirstView().wide_view == 1 ? "WIDE    "
                                                                                       : "NORMAL  ");
      return Next::PerMode;
  }
}

// --- step 4: the mode's own treatment ---
void side_3d_view(float side, const QV_VEHICLE_SPEC* s) {
  // side is -1 or 1 and mirrors the view about the vehicle's long axis. With side -1, width 2000
  // and length 5000, the eye is at (-3200, -5000, 3500) and looks at (-1000, 2500, 0).
  SetKeepFixed3DEye(false);
  move(1, side * 3200, -5000, 3500, side * s->width / 2, s->length / 2, 0, 200);
}

// s is dereferenced at once, so it must not be null; SwitchViewModeV1 checks this before calling.
void per_mode(int32_t mode, const QV_VEHICLE_SPEC* s) {
  const float L = s->length;
  switch (mode) {
    case 0:
      SetupWideFront2DView(L);
      break;
    case 9:
      SetupWideRear2DView(L);
      break;
    case 1:
      SetupFront2DView();
      SetTopViewExtentV1(0, s);
      break;
    case 8:
      SetupRear2DView();
      SetTopViewExtentV1(0, s);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      Set3DViewOfModeV1(mode);
      break;
    case 10:
    case 17:
      SetTrailer3DEye(s);
      break;
    case 12:
      // Each zoom step is one degree, so a step of 5 gives a field of view of 50.
      if (TQVView* v = view(1)) v->fov = 45.0f + (float)CustomViewV1().zoom_3d;
      break;
    case 13:
      SetTopViewExtentV1(0, s);
      SetFront3DView(s);
      break;
    case 14:
    case 15:
      side_3d_view(mode == 14 ? -1.0f : 1.0f, s);
      break;
    case 16:
      SetKeepFixed3DEye(false);
      move(1, 0, -5000, L < 6000 ? 3000 : 10000, 0, 1100, -900, 200);
      break;
    case 18:
      SetKeepFixed3DEye(true);
      // For a length of 5000 the eye is at y 5450 and the look-at point at y 5505, so the camera
      // looks almost straight down just beyond the front end.
      move(1, 0, L + 450, L < 6000 ? 6257 : 10000, 0, L + 505, 0, 300);
      break;
    case 20:
      if (!KeepFixed3DEye()) Update3DOrbit();
      break;
    case 44:
      SetTopViewExtentV1(1, s);
      // Turns the top view so that the x axis points up on the screen; done after the framing call
      // so that this value stands.
      if (TQVView* top = view(0)) top->up = {1, 0, 0, 0};
      break;
    default:
      break;
  }
}

// --- step 5: the tuned offsets ---
void add_offsets(int32_t mode) {
  CamView2DState& st = CamView2D();
  switch (mode) {
    case 4:
    case 5: {
      const ViewOffsetEntryV1 e = offsets_of(mode);
      st.second = with_offsets(st.second, e);
      st.main = with_offsets(st.main, e);
      break;
    }
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 9:
      st.main = with_offsets(st.main, offsets_of(mode));
      break;
    default:
      break;
  }
}

// One tuning step: which offset field and axis moves by how much; field -1 does nothing.
enum Field { kNone = -1, kEye, kAt, kOrigin, kScale };
struct TuningStep {
  Field field;
  int axis;
  float delta;
};
// [panel mode][corner view][direction 0 to 5]
constexpr TuningStep kTuningSteps[2][2][6] = {
    {{{kOrigin, 1, -0.005f},
      {kOrigin, 1, 0.005f},
      {kOrigin, 0, -0.005f},
      {kOrigin, 0, 0.005f},
      {kNone, 0, 0},
      {kNone, 0, 0}},
     {{kEye, 1, -600}, {kEye, 1, 600}, {kEye, 0, -600}, {kEye, 0, 600}, {kEye, 2, -600}, {kEye, 2, 600}}},
    {{{kScale, 1, 0.005f},
      {kScale, 1, -0.005f},
      {kScale, 0, -0.005f},
      {kScale, 0, 0.005f},
      {kNone, 0, 0},
      {kNone, 0, 0}},
     {{kAt, 2, -600}, {kAt, 2, 600}, {kAt, 0, -600}, {kAt, 0, 600}, {kNone, 0, 0}, {kNone, 0, 0}}}};

void apply_step(ViewOffsetEntryV1& e, const TuningStep& s) {
  // The field's enum value indexes this array, so its order must match Field. Axis 2 exists only
  // in eye and at; vp_origin and scale have two elements.
  float* fields[4] = {e.eye, e.at, e.vp_origin, e.scale};
  if (s.field != kNone) fields[s.field][s.axis] += s.delta;
}

}  // namespace

float TopViewExtentV1(float L, int32_t zoom_2d) {
  const int32_t z = std::max(zoom_2d, kMinZoom2D);
  // With a length of 5000, step 0 gives 5000, step 5 gives 7500, and step 6 would give 8000 but is
  // capped at 7800. Step -12 counts as -9 and gives 500. Above a length of 10600 the cap already
  // applies at step 0: 12000 gives 11300.
  return std::min(L / 2 + 5300, L * (1 + 0.1f * (float)z));
}

// A null spec means the core's own. The zoom step is copied under the lock, which is released
// before the framing starts.
void SetTopViewExtentV1(int32_t framing, const QV_VEHICLE_SPEC* spec) {
  spec = SpecOrCoreSpec(spec);
  TQVSVM* c = core();
  if (!spec || !c) return;
  int32_t z = 0;
  {
    std::lock_guard<std::mutex> hold(CustomViewLock());
    z = CustomViewV1().zoom_2d;
  }
  const int32_t mode = c->view_mode.load();
  FrameTopView(framing, spec, TopViewExtentV1(spec->length, z), IsTrailerViewMode(mode));
}

void SetViewParamOfDefaultStateV1(float L, bool animate) {
  // Written as a negation so that a NaN length is rejected along with zero and negative ones.
  if (!(L > 0)) {
    QVX_LOG('!', "cannt change [Normal] view mode without vehicle length");
    return;
  }
  const uint8_t copies[kFrameSwitchCount] = {(uint8_t)UiState().parking_guide_on, 0, 0, 1, 0, 0, 0, 1, 0, 0};
  std::copy(copies, copies + kFrameSwitchCount, FrameRender().set);
  CamView2DState& st = CamView2D();
  st.rear_right = st.rear_left = 0;
  ApplyViewLayout("NORMAL  ");
  // Null selects the core's spec, so the top view is framed by the core's vehicle length while the
  // 3D preset below is chosen by L.
  SetTopViewExtentV1(0, nullptr);
  if (L < 6000)
    Set3DViewPresetBehind(animate);
  else
    Set3DViewPresetAbove(animate);
  SetupFront2DView();
}

void Set3DViewOfModeV1(int32_t mode) {
  Set3DViewOfMode(mode);
  TQVView* top = view(0);
  TQVView* v3d = view(1);
  if (top) top->fov = 45;
  if (v3d) v3d->fov = 45;
  // Both fields of view are already back at 45 for any mode; only the corner modes 2 to 7 have eye
  // offsets to add.
  if (mode < 2 || mode > 7) return;
  const ViewOffsetEntryV1 e = offsets_of(mode);
  add_eye_offsets(v3d, e);
  add_eye_offsets(top, e);
}

// The order matters: corner flags and default state first, then the layout, then the mode's own
// cameras, and the offsets last, since each step may overwrite what an earlier one set. Without a
// core or a spec it logs and changes nothing.
void SwitchViewModeV1(int32_t mode, const QV_VEHICLE_SPEC* spec) {
  spec = SpecOrCoreSpec(spec);
  if (!core() || !spec) {
    QVX_LOG('!', "SwitchViewModeV1(%d): no core or vehicle spec", mode);
    return;
  }
  BeginViewModeSwitch(mode);
  // default_state is passed as a callback and resets without animation, so the steps below start
  // from settled values.
  SetCornerViewFlagsOfMode(mode, spec->length, default_state);
  const Next next = choose_layout(mode, spec);
  if (next == Next::TrailerThenBase) SetTrailer3DEye(spec);
  if (next == Next::PerMode) {
    per_mode(mode, spec);
    add_offsets(mode);
  }
  FinishViewModeSwitch(mode);
}

void ApplyTuningStep(int32_t panel_mode, int32_t direction) {
  const int32_t v = UiState().current_view_mode;
  if (direction >= 0 && direction < 6) {
    // Any nonzero panel mode uses the second table. For view 2, panel mode 0 and direction 0 lower
    // eye y by 600; for view 1 the same input lowers the origin's second axis by 0.005.
    const TuningStep& s = kTuningSteps[panel_mode == 0 ? 0 : 1][v >= 2 && v <= 7 ? 1 : 0][direction];
    ViewOffsetEntryV1& e = ViewOffsetV1(v);
    // The lock ends with this block. It must be free before the switch below, which takes it again
    // to read the offsets and would otherwise deadlock.
    std::lock_guard<std::mutex> hold(CustomViewLock());
    apply_step(e, s);
  }
  // Also runs for a direction outside 0 to 5, in which case the view is just applied again with
  // unchanged offsets.
  SwitchViewModeV1(v, nullptr);
}

// Gear index 0 or 2 leaves everything as it is. Index 1 or an active turn signal selects the rear
// view (16 in 3D, 8 in 2D), and any other gear the front view (13 or 1).
void ApplyGearViewV1(float L, bool turn_active) {
  FirstViewState& sel = FirstView();
  const int32_t g = Mcu().gear_index;
  if (g == 0 || g == 2) return;
  sel.panel_fade = 0;
  const bool view_pair_3d = UiState().settings.view_mode != 0;
  int32_t target = 0;
  if (g == 1 || turn_active) {
    const TQVView* v3d = First3dView();
    // Reads the 3D view's visibility before it is overwritten below. The move is animated only
    // when that view is already showing and no turn signal is active.
    SetViewParamOfDefaultStateV1(core_length(), v3d && v3d->visible ? !turn_active : false);
    target = view_pair_3d ? 16 : 8;
  } else {
    SetViewParamOfDefaultStateV1(L, true);
    target = view_pair_3d ? 13 : 1;
  }
  if (TQVView* v3d = First3dView()) v3d->visible = view_pair_3d ? 1 : 0;
  SwitchViewModeV1(target, sel.spec);
  QvUiState& ui = UiState();
  // While the trigger state is 1 only the current view changes, so the view to return to later is
  // kept.
  if (Trigger().state != 1) ui.remembered_view_mode = target;
  ui.current_view_mode = target;
  if (g == 1 || g == 3) {
    sel.main_menu_visible = true;
    sel.render_flag = false;
  }
}

void SetOrbitCameraV1(const QV_VEHICLE_SPEC* spec, bool rederive, bool animate) {
  ResetOrbitCamera(spec, rederive, false, animate ? 100 : 1);
  QvUiState& ui = UiState();
  // Mode 20 is kept while the camera orbits; any other mode is replaced by the one that matches
  // the new orbit angle.
  if (ui.current_view_mode != 20) ui.current_view_mode = OrbitAngleToViewMode();
}

// The key handling's reset and the touch orbit's placement both go through this build's orbit.
void ResetBuildOrbit(const QV_VEHICLE_SPEC* spec, bool rederive) { SetOrbitCameraV1(spec, rederive, false); }

void PlaceBuildOrbitEye(const QV_VEHICLE_SPEC* spec, bool rederive, bool animate) {
  SetOrbitCameraV1(spec, rederive, animate);
}

// An index outside 0 to 3, a missing core or a missing view gives an empty rectangle instead of an
// error.
rect_i16 UpdateViewViewport(int32_t index) {
  TQVSVM* c = core();
  TQVView* v = index >= 0 && index < 4 ? view(index) : nullptr;
  if (!c || !v) return {0, 0, 0, 0};
  v->UpdateViewport(UiStyle() == 0 ? 5.0f : 0.0f, {0, 0, c->display_rect[2], c->display_rect[3]});
  return v->viewport;
}

void ResetToNormalViewV1() {
  TQVSVM* c = core();
  if (!c) return;
  // Mode 44 keeps its own framing and the wide layout, so the 3D eye and the viewports are left
  // alone.
  if (c->view_mode.load() == 44) {
    SetTopViewExtentV1(1, nullptr);
    ApplyViewLayout("WIDE    ");
    return;
  }
  ApplyViewLayout("NORMAL  ");
  UpdateViewViewport(1);
  UpdateViewViewport(0);
  const float L = core_length();
  if (TQVView* v = view(1)) {
    if (L < 6000) {
      v->eye = {0, -5000, 6000, 1}, v->target = {0, 4000, -600, 1};
    } else {
      // Longer vehicles move the eye further back and up: 7000 uses the first position, 9000 the
      // second and 10000 or more the third. All three look at the same point.
      v->eye = L < 8000    ? vec4_f32{0, -5902, 8110, 1}
               : L < 10000 ? vec4_f32{0, -6818, 10252, 1}
                           : vec4_f32{0, -7735, 12395, 1};
      v->target = {0, 8610, 0, 1};
    }
  }
  SetTopViewExtentV1(0, nullptr);
}

bool IsTrailerViewMode(int32_t mode) { return mode >= 45 && mode <= 47; }

// The argument is ignored; the work is done on the global core.
void ArrangeBuildNormalView(TQVSVM*) { ResetToNormalViewV1(); }
