/*
 * Carries out a view mode switch: ApplyViewMode stores the mode, sets corner flags, picks the
 * layout, places the cameras, adds the tuned offsets and ends with the top view's base and tuning.
 * The order matters, because later steps overwrite or read what earlier ones set. The state lies
 * in the core's scene views, CamView2D() and two values kept here, the corner flags and the fixed
 * 3D eye. Several steps can also be called alone, such as SetTopViewExtent and
 * SetViewParamOfDefaultState.
 */
#include "qvsvm_view_switch.h"

#include <algorithm>
#include <cstdio>

#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_orbit.h"
#include "qvsvm_view_selection.h"
#include "render/qvsvm_frame_render.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_tuning.h"

namespace {

// Both values outlast a switch. Corner flags are rewritten by each ApplyViewMode that gets past
// its checks, but the fixed-eye flag changes in some modes only and otherwise carries over.
uint8_t g_corner_flags = 0;
bool g_keep_fixed_eye = false;

// kFar is 1 - kEdge, so a rectangle from kEdge to kFar keeps the same margin on both sides.
constexpr float kEdge = 0.003125f, kFar = 0.996875f;

TQVSVM* core() { return g_core.load(); }
TQVView* view(int i) {
  TQVSVM* c = core();
  return c ? c->scene_views[i] : nullptr;
}

float core_length() {
  const QV_VEHICLE_SPEC* s = CoreVehicleSpec();
  return s ? s->length : 0;
}

// Reads back what BeginViewModeSwitch stored, so in a switch it already names the new mode.
// Without a core it is -1.
int32_t current_mode() {
  TQVSVM* c = core();
  return c ? c->view_mode.load() : -1;
}

// View 0 gets the first rectangle; views 1 to 3 share the second.
void set_rects(const rect_f32& top, const rect_f32& views) {
  for (int i = 0; i < 4; ++i)
    if (TQVView* v = view(i)) v->layout = i == 0 ? top : views;
}

void set_3d_visible(uint8_t visible) {
  if (TQVView* v = view(1)) v->visible = visible;
}

// Eye and look-at of a view at once (duration 0) or over the duration.
void move(int32_t index, float ex, float ey, float ez, float lx, float ly, float lz, uint32_t ms) {
  const float eye[3] = {ex, ey, ez}, look[3] = {lx, ly, lz};
  MoveView(index, eye, look, ms);
}

// --- step 5: the layout ---------------------------------------------------------------------

enum class Next { PerMode, TrailerThenBase, Base };

void rear_side_view(int32_t mode) {
  CamView2DState& st = CamView2D();
  // The split leaves a narrow gap: in mode 51 the top view ends at 0.5953125 and the others start
  // at 0.6015625.
  const float right = mode == 51 ? 0.5953125f : 0.3984375f, left = mode == 51 ? 0.6015625f : 0.4015625f;
  set_rects({kEdge, kEdge, right, kFar}, {left, kEdge, kFar, kFar});
  st.rear_right = mode == 51 ? 1 : st.rear_right;
  st.rear_left = mode == 52 ? 1 : st.rear_left;
  st.four_channel = 0;
  SetupRear2DView();
  st.second.mode = 1;
  st.second.scale[0] = 0.5f, st.second.scale[1] = 0.7f;
}

void trailer_split(const QV_VEHICLE_SPEC* spec) {
  TQVSVM* c = core();
  // The tuned ratio is used when the core has one switched on, otherwise 0.3. The top view then
  // ends at 0.3 and the others start at 0.31.
  const float r = c && c->tune.trailer_split ? c->tune.trailer_split_ratio : 0.3f;
  SetTrailerSplitRatio(r);
  // The rectangles are set before the top view is framed, because FrameTopView updates the
  // viewport and takes its proportions from it.
  set_rects({kEdge, kEdge, r, kFar}, {r + 0.01f, kEdge, kFar, kFar});
  SetTopViewExtent(0, spec);
  SetupRear2DView();
  CamView2D().main.mode = 2;
}

Next choose_layout(int32_t mode, const QV_VEHICLE_SPEC* spec) {
  CamView2DState& st = CamView2D();
  // Cleared for every mode up front; rear_side_view sets it again for mode 52.
  st.rear_left = 0;
  switch (mode) {
    case 0:
    case 9:
    case 12:
    case 20:
    case 44:
    case 49:
    case 50:
    case 53:
      ApplyViewLayout("WIDE    ");
      st.rear_right = st.four_channel = 0;
      return Next::PerMode;
    case 4:
    case 5:
      ApplyViewLayout("DUALBP  ");
      st.four_channel = 0;
      return Next::PerMode;
    case 10:
      ApplyViewLayout("NORMAL  ");
      set_3d_visible(1);
      st.rear_right = st.four_channel = 0;
      return Next::TrailerThenBase;
    case 41:
      // Mode 41 returns Base, so it gets no camera setup and no offsets: the wide layout, the
      // hidden 3D view and the four-channel flag are its whole treatment.
      ApplyViewLayout("WIDE    ");
      set_3d_visible(0);
      st.rear_right = 0;
      st.four_channel = 1;
      return Next::Base;
    case 51:
    case 52:
      rear_side_view(mode);
      return Next::Base;
    case 46:
    case 47:
    case 48:
      trailer_split(spec);
      return Next::PerMode;
    default:
      ApplyViewLayout("NORMAL  ");
      st.rear_right = st.four_channel = 0;
      return Next::PerMode;
  }
}

// --- step 6: the mode's own treatment -------------------------------------------------------

void single_camera(const char* name, float sx, float sy) {
  // BeginViewModeSwitch has set main.mode to 0, so it has to be set again here. snprintf cuts a
  // long name to the buffer and terminates it.
  CamView2DState& st = CamView2D();
  st.main.mode = 1;
  snprintf(st.camera, sizeof st.camera, "%s", name);
  st.main.scale[0] = sx, st.main.scale[1] = sy;
}

void side_3d_view(float side, const QV_VEHICLE_SPEC* s) {
  SetKeepFixed3DEye(false);
  // Side is -1 for left and 1 for right and mirrors x alone. With side 1, width 2000 and length
  // 5000 the eye is at x 4385 and looks at (1000, 2250, 0).
  const float eye[3] = {side * 4385, -5355, 9630}, look[3] = {side * s->width / 2, 0.45f * s->length, 0};
  if (TQVSVM* c = core()) Start3DViewTransition(c, eye, look, 45);
}

void per_mode(int32_t mode, const QV_VEHICLE_SPEC* s) {
  const float L = s->length;
  switch (mode) {
    case 0:
      SetupWideFront2DView(L);
      break;
    case 1:
      SetupFront2DView();
      SetTopViewExtent(0, s);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      Set3DViewOfMode(mode);
      break;
    case 8:
      SetupRear2DView();
      SetTopViewExtent(0, s);
      break;
    case 9:
      SetupWideRear2DView(L);
      break;
    case 10:
    case 17:
      SetTrailer3DEye(s);
      break;
    case 12:
    case 41:
      break;
    case 13:
      SetTopViewExtent(0, s);
      SetFront3DView(s);
      break;
    case 14:
      side_3d_view(-1, s);
      break;
    case 15:
      side_3d_view(1, s);
      break;
    case 16:
    case 53:
      SetKeepFixed3DEye(false);
      move(1, 0, -5000, L < 6000 ? 3000 : 10000, 0, 1100, -900, 200);
      break;
    case 18:
      SetKeepFixed3DEye(true);
      move(1, 0, L + 450, L < 6000 ? 6257 : 10000, 0, L + 505, 0, 300);
      break;
    case 20:
      // The orbit moves the eye, so it is skipped while an earlier mode, such as 18 or the trailer
      // view, has fixed it.
      if (!KeepFixed3DEye()) Update3DOrbit();
      break;
    case 42:
    case 43:
      single_camera(mode == 42 ? "left" : "right", 0.5f, 0.7f);
      SetTopViewExtent(0, s);
      break;
    case 44:
      // The vehicle's length runs along y, so an up vector along x lays it across the screen.
      // Framing 1 fits the extent to the width to match.
      SetTopViewExtent(1, s);
      if (TQVView* top = view(0)) top->up = {1, 0, 0, 0};
      break;
    case 45:
      SetTopViewExtent(0, s);
      SetupMirror2DView();
      break;
    case 49:
    case 50:
      single_camera(mode == 49 ? "left" : "right", 0.75f, 0.7f);
      break;
    default:
      // Brings the top eye back to the middle in x, since modes 4 and 5 move view 0 sideways.
      if (TQVView* top = view(0)) top->eye.x = 0;
      break;
  }
}

// --- step 7: the tuned offsets --------------------------------------------------------------

void add_offsets(int32_t mode) {
  // Runs after per_mode, so the offsets go on top of the mode's own camera setup. Modes 4 and 5
  // adjust both camera states, the other listed modes just main.
  CamView2DState& st = CamView2D();
  switch (mode) {
    case 4:
    case 5:
      st.second = ApplyViewOffsets(mode, st.second);
      st.main = ApplyViewOffsets(mode, st.main);
      break;
    case 0:
    case 1:
    case 2:
    case 3:
    case 6:
    case 7:
    case 8:
    case 9:
    case 45:
      st.main = ApplyViewOffsets(mode, st.main);
      break;
    default:
      break;
  }
}

// Step 4: the corner flags and, for the 2D modes, the default state first.
void corner_flags(int32_t mode, float L) {
  // SetCornerViewFlagsOfMode covers modes up to 10 itself; 14 and 15 lie outside its range and get
  // the default state here.
  SetCornerViewFlagsOfMode(mode, L, SetViewParamOfDefaultState);
  if (mode == 14 || mode == 15) SetViewParamOfDefaultState(L);
}

}  // namespace

void BeginViewModeSwitch(int32_t mode) {
  // Stored before anything else, because SetTopViewExtent reads the mode back to decide whether to
  // use the trailer framing.
  if (TQVSVM* c = core()) c->view_mode.store(mode);
  ViewModes().changed = true;
  ResetViewScales(UiStyle());
  CamCalMetrics metrics;
  BindCameraCalRecords(metrics);
  CamView2D().main.mode = 0;
  // Undoes the sideways up vector that mode 44 or the trailer framing leaves behind; most modes
  // don't set it themselves.
  if (TQVView* top = view(0)) top->up = {0, 1, 0, 0};
}

void SetCornerViewFlagsOfMode(int32_t mode, float length, void (*default_state)(float length)) {
  uint8_t flags = mode >= 2 && mode <= 7 ? kCornerView : 0;
  // The flags are stored twice, so default_state runs with no side bit set yet. For mode 6 it sees
  // kCornerView alone, and kCornerLeft is added afterwards.
  SetCornerViewFlags(flags);
  if (mode >= 0 && mode <= 10 && mode != 4 && mode != 5) default_state(length);
  if (mode == 2 || mode == 6) flags |= kCornerLeft;
  if (mode == 3 || mode == 7) flags |= kCornerRight;
  if (mode == 4 || mode == 5) flags |= kCornerDual;
  SetCornerViewFlags(flags);
}

// The switch's top view as the base the tuning starts from, then the mode's tuning.
void FinishViewModeSwitch(int32_t mode) {
  TQVView* top = view(0);
  // Must come after the cameras are placed, or the base would hold the previous mode's view. A
  // hidden top view keeps its old base.
  if (top && top->visible) top->StoreBase();
  if (TQVSVM* c = core()) ApplyTopViewParams(c, mode);
}

const QV_VEHICLE_SPEC* SpecOrCoreSpec(const QV_VEHICLE_SPEC* spec) { return spec ? spec : CoreVehicleSpec(); }

uint8_t CornerViewFlags() { return g_corner_flags; }
void SetCornerViewFlags(uint8_t flags) { g_corner_flags = flags; }
bool KeepFixed3DEye() { return g_keep_fixed_eye; }
void SetKeepFixed3DEye(bool keep) { g_keep_fixed_eye = keep; }

void SetTrailer3DEye(const QV_VEHICLE_SPEC* s) {
  SetKeepFixed3DEye(true);
  // Eye and look-at move with the rear overhang and stay 105 apart in y: an overhang of 1000 gives
  // -450 and -345. The spec is read without a null check, so callers pass a valid one.
  move(1, 0, 550 - s->rear_overhang, s->length < 6000 ? 4677 : 10000, 0, 655 - s->rear_overhang, 0, 300);
}

void SetFront3DView(const QV_VEHICLE_SPEC* s) {
  // Relies on the remembered mode still being the previous one, so callers must update it after
  // the switch.
  const bool from_3d = UiState().remembered_view_mode >= 11;
  if (s->length < 6000) {
    Set3DViewPresetBehind(from_3d);
  } else if (from_3d) {
    Set3DViewPresetAbove(true);
  } else if (UiStyle() == 1 || UiStyle() == 2) {
    move(1, 0, 2323, 10000, 0, s->length, 0, 0);
  }
}

void SetTopViewExtent(int32_t framing, const QV_VEHICLE_SPEC* spec) {
  spec = SpecOrCoreSpec(spec);
  if (!spec) return;
  const int32_t mode = current_mode();
  // The extent is capped, so a 12000 long vehicle is framed with 8500, while the eye and target
  // still use the full length.
  FrameTopView(framing, spec, std::min(spec->length, 8500.0f), IsTrailerViewMode(mode));
}

void FrameTopView(int32_t framing, const QV_VEHICLE_SPEC* spec, float E, bool trailer) {
  TQVSVM* c = core();
  TQVView* top = view(0);
  if (!c || !top || !spec) return;
  const float L = spec->length;
  const rect_i16 display = {c->display_rect[0], c->display_rect[1], c->display_rect[2], c->display_rect[3]};
  top->UpdateViewport(c->border_thickness, display);
  if (trailer) {
    top->up = {1, 0, 0, 0};
    top->eye = {0, L, L, 0};
    top->target = {0, L, 0, 0};
  } else {
    top->eye = {0, L / 2 - 1, L, 0};
    top->target = {0, L / 2, 0, 0};
  }
  // Modes 4 and 5 turn perspective on for view 0, so it is turned off again before the
  // orthographic extents are used.
  top->perspective = 0;
  const float w = (float)(top->viewport.right - top->viewport.left),
              h = (float)(top->viewport.bottom - top->viewport.top);
  // Both framings divide by one of these sizes, so an empty viewport has to leave here. Eye,
  // target and projection type are already changed by then.
  if (w <= 0 || h <= 0) {
    // the WIDE layouts hide the top view at the display's edge: nothing to frame
    QVX_LOG('!', "SetTopViewExtent: the top view has no area; its extents stay");
    return;
  }
  if (framing == 1) {
    // Fits E to the width and scales the height: with E 5000 and a 1200 by 600 viewport, x spans
    // -5000 to 5000 and y -2500 to 2500.
    top->ortho = {-E, E * (h / w), E, -E * (h / w)};
  } else {
    // Fits E to the height and scales the width: with E 5000 and a 300 by 600 viewport, y spans
    // -5000 to 5000 and x -2500 to 2500.
    top->ortho = {-E * (w / h), E, E * (w / h), -E};
  }
}

void SetViewParamOfDefaultState(float L) {
  // Written as a negated comparison so that NaN is rejected along with zero and negative lengths.
  if (!(L > 0)) {
    QVX_LOG('!', "cannt change [Normal] view mode without vehicle length");
    return;
  }
  uint8_t* set = FrameRender().set;
  const uint8_t copies[kFrameSwitchCount] = {(uint8_t)UiState().parking_guide_on, 0, 0, 1, 0, 0, 0, 1, 0, 0};
  std::copy(copies, copies + kFrameSwitchCount, set);
  CamView2DState& st = CamView2D();
  st.rear_right = st.rear_left = 0;
  UiState().orbit_active = false;
  ApplyViewLayout("NORMAL  ");
  // The null spec makes SetTopViewExtent use the core's. It follows the layout so that the framing
  // fits the NORMAL rectangles.
  SetTopViewExtent(0, nullptr);
}

void Set3DViewOfMode(int32_t mode) {
  const float L = core_length();
  // Bands begin at 6000, 8000 and 10000, so a length of 7000 gives band 1 and exactly 8000 gives
  // band 2. They count in UI style 2 only.
  const int band = L < 6000 ? 0 : L < 8000 ? 1 : L < 10000 ? 2 : 3;
  const bool banded = UiStyle() == 2;
  switch (mode) {
    case 2:
    case 3: {
      // eye x, y, z and look-at x, z by band; the look-at's y is 88000
      static const float kStyle2[4][5] = {{24260, -24000, -4845, 24260, -21000},
                                          {22524, -17862, -3246, 22524, -16182},
                                          {20788, -11724, -1647, 20788, -11364},
                                          {10900, -5400, 0, 19000, -6400}};
      // the right-hand sets of the middle bands are not the left's mirror image
      static const float kStyle2Right[4][5] = {{24260, -24000, -4845, 24260, -21000},
                                               {19851.2f, -17862, -3246.15f, 22524.2f, -16182},
                                               {15442.4f, -11724, -1647.3f, 20788.4f, -11364},
                                               {10900, -5400, 0, 19000, -6400}};
      static const float kOther[5] = {14260, -24000, -4845, 14260, -21000};
      const float* e = banded ? (mode == 2 ? kStyle2[band] : kStyle2Right[band]) : kOther;
      // The tables hold x for the right side and mode 2 negates it. In style 2 with length 7000,
      // mode 2 puts the eye at (-22524, -17862, -3246).
      const float side = mode == 2 ? -1.0f : 1.0f;
      move(1, side * e[0], e[1], e[2], side * e[3], 88000, e[4], 0);
      break;
    }
    case 4:
    case 5: {
      static const float kDualFront[4] = {12440, 13243, 14047, 14875};
      const float X = mode == 4 ? (banded ? kDualFront[band] : 8440) : (banded ? 20840 : 14840);
      // Views 0 and 1 form a pair at -X and X, so the top view has to be drawn in perspective like
      // its partner.
      if (TQVView* top = view(0)) top->perspective = 1;
      if (mode == 4) {
        move(0, -X, -16650, -4860, -X, 0, -7835, 0);
        move(1, X, -16650, -4860, X, 0, -7835, 0);
      } else {
        move(0, -X, -68470, 1875, -X, 11500, -14550, 0);
        move(1, X, -68470, 1875, X, 11500, -14550, 0);
      }
      break;
    }
    case 6:
    case 7: {
      const float X = (banded ? 28640 : 18640) * (mode == 6 ? -1.0f : 1.0f);
      move(1, X, -77400, 975, X, 0, -13685, 0);
      break;
    }
    default:
      break;
  }
}

void ApplyBvmLayout() {
  SetCornerViewFlags(0);
  TQVView* v3d = view(1);
  // The flags are cleared even when nothing else happens, as with a hidden 3D view or a style
  // other than 1 and 2.
  if (!v3d || !v3d->visible) return;
  float Y = 0;
  if (UiStyle() == 1) {
    SetViewLayoutStyle1(ViewLayoutName("BVM     "), false, false);
    Y = -92425;
  } else if (UiStyle() == 2) {
    SetViewLayoutStyle2(ViewLayoutName("BVM2    "), false, false);
    Y = -82520;
  } else {
    return;
  }
  move(0, -19380, Y, -12000, -19380, 11500, -12000, 0);
  move(1, 19380, Y, -12000, 19380, 11500, -12000, 3);
}

void ApplyViewMode(int32_t mode, const QV_VEHICLE_SPEC* spec) {
  spec = SpecOrCoreSpec(spec);
  if (!core() || !spec) {
    QVX_LOG('!', "ApplyViewMode(%d): no core or vehicle spec", mode);
    return;
  }
  BeginViewModeSwitch(mode);
  // Comes before the layout is chosen, because the default state applies NORMAL and clears the
  // rear flags, which would undo a wide or split layout.
  corner_flags(mode, spec->length);
  const Next next = choose_layout(mode, spec);
  if (next == Next::TrailerThenBase) SetTrailer3DEye(spec);
  if (next == Next::PerMode) {
    per_mode(mode, spec);
    add_offsets(mode);
  }
  // Reached by all three paths, so modes that skip per_mode still get their base stored and the
  // top view tuned.
  FinishViewModeSwitch(mode);
}
