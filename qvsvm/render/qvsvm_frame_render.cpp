// The frame renderer of display 0: tweens, switch synchronisation, gear reactions, the top
// view (vehicle view), the 3D pass and the screen-space sprites, in that order.
#include "render/qvsvm_frame_render.h"

#include <algorithm>
#include <cstring>

#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_dpgl_set.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_pdc_set.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_selection.h"
#include "qvsvm_view_switch.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_gl_check.h"
#include "render/qvsvm_render.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_single_cam_pass.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"
#include "view/qvsvm_view_tuning.h"

namespace {

// Identity: the world transform for the surround surfaces, and the view matrix in the capture for
// a view without one of its own.
constexpr mat4_t kDefaultTransform = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

TQVCamera* camera_at(TQVSVM* core, int32_t index) {
  return index >= 0 && index < qv::rcm_length(core->cameras)
             ? static_cast<TQVCamera*>(core->cameras[index].data)
             : nullptr;
}

// --- display switches ------------------------------------------------------------------------

// The engine's values of switches [0] to [7]: "Dynamic", "Static", "Sweep", "3DView Car",
// "Backplane", the extra guide-line switch, then the wheel-track and axle-line fields.
void read_core_switches(const TQVSVM* core, uint8_t out[kSyncedSwitchCount]) {
  // The index order has to match write_core_switches. The wheel-track and axle fields come last so
  // that a sync of the first six leaves them out.
  const QV_DISPLAY_SWITCHES& s = core->switches;
  out[0] = s.dynamic;
  out[1] = s.static_lines;
  out[2] = s.sweep;
  out[3] = s.car_3d;
  out[4] = Operator().backplane ? 1 : 0;
  out[5] = s.switch_2;
  out[6] = s.switch_4;
  out[7] = s.switch_5;
}

// The first six are written whatever the count is; entries the sync did not compare still hold
// what was just read, so writing them changes nothing. A smaller count leaves the last two core
// fields alone.
void write_core_switches(TQVSVM* core, const uint8_t in[kSyncedSwitchCount], int count) {
  QV_DISPLAY_SWITCHES& s = core->switches;
  s.dynamic = in[0];
  s.static_lines = in[1];
  s.sweep = in[2];
  s.car_3d = in[3];
  Operator().backplane = in[4] != 0;
  s.switch_2 = in[5];
  if (count < kSyncedSwitchCount) return;
  s.switch_4 = in[6];
  s.switch_5 = in[7];
}

// Style 0 has no wheel-track switch of its own: wheel tracks off, axle line on.
void set_style0_line_bytes(uint8_t copy[kFrameSwitchCount]) {
  copy[6] = 0;
  copy[7] = 1;
  copy[8] = copy[9] = 0;
}

// Both copies start out equal to the core's values, so the next sync finds no change on either
// side.
void fill_switch_copies(TQVSVM* core, FrameRenderState& st) {
  uint8_t now[kSyncedSwitchCount];
  read_core_switches(core, now);
  for (uint8_t* copy : {st.seen, st.set}) {
    memcpy(copy, now, kSyncedSwitchCount);
    if (UiStyle() == 0)
      set_style0_line_bytes(copy);
    else
      copy[8] = copy[9] = 0;
  }
}

}  // namespace

// A change on the interface's copy wins while the core's value stands still; a change of the
// core's value goes to the interface's copy.
void SyncDisplaySwitches(TQVSVM* core, FrameRenderState& st, int count) {
  count = std::clamp(count, 0, kSyncedSwitchCount);
  uint8_t now[kSyncedSwitchCount];
  read_core_switches(core, now);
  for (int i = 0; i < count; ++i) {
    // With seen 1 and core 1, an interface value of 0 turns the core's switch off; with seen 1 and
    // core 0, the interface's copy becomes 0. If both sides changed, the core's value wins.
    if (now[i] == st.seen[i] && st.set[i] != st.seen[i])
      now[i] = st.set[i];
    else if (now[i] != st.seen[i])
      st.set[i] = now[i];
  }
  write_core_switches(core, now, count);
  // Seen has to hold the merged result. Otherwise a change just taken from the interface would
  // look like the core's own next frame and override a newer one from the interface.
  memcpy(st.seen, now, (size_t)count);
}

void SyncDisplaySwitchesStyle0(TQVSVM* core, FrameRenderState& st) {
  SyncDisplaySwitches(core, st, 6);
  set_style0_line_bytes(st.seen);
}

namespace {

// --- gear reaction ---------------------------------------------------------------------------

struct TweenTarget {
  // The member pointer picks the coordinate and the flag picks eye or target, so one loop can
  // start a tween on each of the six floats.
  float vec4_f32::*axis;
  bool eye;
  float to;
  uint32_t ms;
};
// The 'T' move of the 3D view: eye and target of view 1.
constexpr TweenTarget kGearTMove[6] = {
    {&vec4_f32::x, true, -895, 1000},   {&vec4_f32::y, true, 3215, 1000},   {&vec4_f32::z, true, 1105, 1000},
    {&vec4_f32::x, false, -4680, 2000}, {&vec4_f32::y, false, -4215, 1000}, {&vec4_f32::z, false, 1590, 1000},
};

// Called only in frames where the gear differs from the previous input. An unlisted gear keeps the
// current demo scene but still syncs the view to the steering.
void react_to_gear(TQVSVM* core, FrameRenderState& st, char gear) {
  switch (gear) {
    case 'D':
      st.demo_scene = 1;
      break;
    case 'P':
      st.demo_scene = 3;
      break;
    case 'T':
      st.demo_scene = 4;
      if (TQVView* v = core->scene_views[1])
        for (const TweenTarget& t : kGearTMove) {
          vec4_f32& point = t.eye ? v->eye : v->target;
          // Tweens were already stepped this frame, so the move counts from this frame's time and
          // first shows in the next one. A repeated 'T' restarts each move from wherever the
          // coordinate has got to.
          StartTween(&(point.*t.axis), t.ms, QV_TWEEN_F32, &t.to);
        }
      break;
    case 'b':
      st.demo_scene = 6;
      break;
    case 'f':
      st.demo_scene = 5;
      break;
    default:
      break;
  }
  SyncViewToSteering();
}

// The position of a name in the table is the program slot in both renderers, so reordering the
// names would swap materials.
void store_material_programs(TQVSVM* core) {
  static const char* const kMaterials[4] = {"matte", "phong", "reflect", "chrome"};
  TGLProgram* found[4];
  for (int m = 0; m < 4; ++m) found[m] = ProgramByName(core, kMaterials[m]);
  for (TQVVehicleRenderer* r : {&VehicleRenderer(), &PdcRenderer2D()})
    for (int m = 0; m < 4; ++m) r->Program(m) = found[m];
}

void begin_frame_state(TQVSVM* core) {
  const float* c = core->clear_colour;
  QV_GL(glClearColor(c[0], c[1], c[2], c[3]));
  // glClear obeys the depth mask, so depth is only cleared because pass_3d turns depth writes back
  // on when it ends.
  QV_GL(glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
  if (core->switches.cull_face)
    QV_GL(glEnable(GL_CULL_FACE));
  else
    QV_GL(glDisable(GL_CULL_FACE));
  QV_GL(glEnable(GL_BLEND));
  QV_GL(glBlendEquation(GL_FUNC_ADD));
  QV_GL(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
}

rect_i16 display_area(const TQVSVM* core) {
  const int16_t* a = core->display_rect;
  return {a[0], a[1], a[2], a[3]};
}

// --- top view --------------------------------------------------------------------------------

struct SavedView {
  // The part of a view that top_view_pass puts back; the viewport is not included, so a newly
  // computed one survives restore_view.
  vec4_f32 eye, target;
  rect_f32 layout;
};
SavedView save_view(const TQVView* v) { return {v->eye, v->target, v->layout}; }
void restore_view(TQVView* v, const SavedView& s) {
  v->eye = s.eye;
  v->target = s.target;
  v->layout = s.layout;
}

// What the normal arrangement of the vehicle picture changes on a view: its rectangles, eye,
// look-at point and extents, and with the top view's framing its up vector and projection.
struct ArrangedView {
  // The member order matters: keep_arranged fills the struct by position.
  rect_f32 layout;
  rect_i16 viewport;
  vec4_f32 eye, target, up;
  rect_f32 ortho;
  uint8_t perspective;
};
ArrangedView keep_arranged(const TQVView* v) {
  return {v->layout, v->viewport, v->eye, v->target, v->up, v->ortho, v->perspective};
}
void put_back(TQVView* v, const ArrangedView& a) {
  v->layout = a.layout;
  v->viewport = a.viewport;
  v->eye = a.eye;
  v->target = a.target;
  v->up = a.up;
  v->ortho = a.ortho;
  v->perspective = a.perspective;
}

// The vehicle picture, rendered offscreen in the build's normal arrangement of the two views.
void capture_vehicle_image(TQVSVM* core, TQVView* top, TQVView* main_view) {
  // The arrangement changes the live view objects, so both are saved in full before it and put
  // back after the capture; without that the normal arrangement would stay on the displayed views.
  const ArrangedView kept_top = keep_arranged(top), kept_3d = keep_arranged(main_view);
  ArrangeBuildNormalView(core);
  core->vehicle_image_texture = RenderVehicleCapture(top, main_view);
  put_back(top, kept_top);
  put_back(main_view, kept_3d);
}

// The first frame lays out the top view and the 3D view for the view mode and rebuilds the
// surround meshes for it.
void lay_out_first_frame(TQVSVM* core, const SavedView& saved_3d) {
  // View mode 44 takes the wide layout and sets its top-view extent before applying it; all other
  // modes take the normal one.
  if (core->view_mode == 44) {
    SetTopViewExtent(1, core->vehicle);
    ApplyViewLayout("WIDE    ");
  } else {
    ApplyViewLayout("NORMAL  ");
  }
  const float gap = UiStyle() == 0 ? 5.0f : 0.0f;
  core->scene_views[1]->UpdateViewport(gap, display_area(core));
  core->scene_views[0]->UpdateViewport(gap, display_area(core));
  // Gives the 3D view back the eye, target and layout it had before the capture, while the
  // viewport just computed from the new layout stays.
  restore_view(core->scene_views[1], saved_3d);
  // the layout as laid out is what a disabled tuning goes back to
  core->scene_views[0]->StoreBase();
  // Runs after StoreBase, so whatever it changes on the top view stays out of the stored base, and
  // before the rebuild, so the meshes are made with the final parameters.
  ApplyTopViewParams(core, core->view_mode);
  core->RebuildProjSurfaces();
}

void top_view_pass(TQVSVM* core, FrameRenderState& st, bool first) {
  TQVView* top = core->scene_views[0];
  TQVView* main_view = core->scene_views[1];
  if (!top || !main_view || !top->visible) return;
  // The first frame goes on even when covered, because the layout and the surround meshes are set
  // up further down.
  if (!first && BuildTopViewCovered()) return;  // an overlay of the on-device screen lies over it
  const SavedView saved_top = save_view(top), saved_3d = save_view(main_view);
  if (first || st.vehicle_image_refresh || Operator().texture_edit_mode) {
    // The picture is taken at full fade whatever the display is doing at the moment; the running
    // value is put back afterwards, also when the capture is suppressed.
    const float fade = st.vehicle_fade;
    st.vehicle_fade = 1.0f;
    if (!st.suppress_vehicle_image) {
      capture_vehicle_image(core, top, main_view);
      st.vehicle_image_mark = true;
    }
    st.vehicle_fade = fade;
  }
  if (first) {
    lay_out_first_frame(core, saved_3d);
  } else {
    restore_view(top, saved_top);
    restore_view(main_view, saved_3d);
  }
  st.vehicle_image_refresh = false;
  RenderVehicleView(top, ProgramByName(core, "phong"), ProgramByName(core, "general"),
                    ProgramByName(core, "general_2d"), &core->grid, 4);
}

// --- 3D pass ---------------------------------------------------------------------------------

void trace(const char* step) {
  // Stores the pointer and not the text, so steps have to be string literals or live as long as
  // the list.
  if (FrameRender().trace) FrameRender().trace->push_back(step);
}

struct DepthState {
  GLboolean test, write;
};
// Each 3D draw step saves the depth state and restores it, so the steps can be reordered for
// fading without affecting one another.
DepthState save_depth() {
  GLboolean write = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &write);
  return {glIsEnabled(GL_DEPTH_TEST), write};
}
// With the depth test off GL writes no depth either, whatever the mask says.
void set_depth(bool test, bool write) {
  if (test)
    QV_GL(glEnable(GL_DEPTH_TEST));
  else
    QV_GL(glDisable(GL_DEPTH_TEST));
  QV_GL(glDepthMask(write ? GL_TRUE : GL_FALSE));
}
void restore_depth(const DepthState& s) { set_depth(s.test, s.write); }

void draw_vehicle_3d(TQVSVM* core, TQVView* v, const mat4_t& projection) {
  if (!core->switches.car_3d || CornerViewFlags()) return;
  const DepthState saved = save_depth();
  // Writes depth so that surfaces and lines drawn later are hidden behind the body.
  set_depth(true, true);
  TQVVehicleRenderer& r = VehicleRenderer();
  r.SetViewMatrix(projection);
  r.SetViewPosition({v->eye.x, v->eye.y, v->eye.z});
  trace("3d:vehicle");
  r.Draw(nullptr, true);
  restore_depth(saved);
}

void draw_surfaces_3d(TQVView* v) {
  const DepthState saved = save_depth();
  // Tested but not written: the surround is hidden behind the vehicle yet leaves no depth that
  // could swallow the guide lines lying on the same ground.
  set_depth(true, false);
  const uint8_t visible = v->visible;
  // A corner view shows the surfaces even when the 3D view is switched off, so the flag is raised
  // for this one draw and then put back.
  if (CornerViewFlags() & kCornerView) v->visible = 1;
  trace("3d:surround");
  v->Draw(const_cast<mat4_t*>(&kDefaultTransform));
  v->visible = visible;
  restore_depth(saved);
}

void draw_guide_lines_3d(TQVSVM* core, const mat4_t& projection, bool fading) {
  const DepthState saved = save_depth();
  // While fading, the vehicle is drawn after the lines, so there is no body depth to test against
  // and the test is off.
  set_depth(!fading, false);
  trace("3d:guide lines");
  DPGL_DRAW_ARGS args = VehicleSpaceGuideLines(core->switches, ProgramByName(core, "general_2d"), projection);
  args.tuning = &core->tune.guide_line;
  DrawDPGL(args);
  restore_depth(saved);
}

void draw_zones(TQVVehicleRenderer& r) {
  // Colour is added unscaled, as for premultiplied sources: 0.4 with alpha 0.5 over 0.6 gives 0.4
  // + 0.3 = 0.7. The usual factors return afterwards for the passes that follow.
  QV_GL(glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
  for (int g = 0; g < kPdcGroupCount; ++g) r.DrawPdcs(nullptr, g);
  QV_GL(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
}

}  // namespace

// One camera's image through the ground program on ground-mask strip `strip`; nothing
// without the program, the strips or the camera.
void DrawGroundStrip(TQVSVM* core, int32_t camera_index, int strip, const mat4_t& projection) {
  // The sampler is set to unit 0, so that unit is made active before the camera's frame is bound.
  // Strips from 4 up are traced as backdrops, lower ones as ground bands.
  RenderResources& res = Resources();
  TQVCamera* camera = camera_at(core, camera_index);
  TGLProgram* program = res.proj_to_phy;
  if (!program || !camera || strip < 0 || strip >= kGroundMaskStrips) return;
  QV_GL(glActiveTexture(GL_TEXTURE0));
  program->Uniform("uTexture0", 0);  // the lens programs' sampler
  program->Uniform("uProjection", 1, &projection);
  CaptureDeviceBindFrame(camera->device);
  SetLensCalibParams(program, camera, &camera->area);
  trace(strip >= 4 ? "backdrop" : "ground band");
  DrawCommandList(&res.ground_strips[strip]);
}

namespace {

void pass_3d(TQVSVM* core, FrameRenderState& st, bool first) {
  TQVView* v = core->scene_views[1];
  if (!v) return;
  // View rectangles count from the top and GL from the bottom: on a display 1080 high, a rectangle
  // from y 100 to 700 starts at GL y 380 with height 600.
  const int H = GetActiveDisplayHeight();
  const rect_i16& vp = v->viewport;
  if (first || Operator().texture_edit_mode) {
    QV_GL(glClearColor(0, 0, 0, 0));
    // The vehicle capture may have drawn into the framebuffer in such frames, so this rectangle is
    // wiped. The scissor is needed because glClear ignores the viewport.
    QV_GL(glEnable(GL_SCISSOR_TEST));
    QV_GL(glScissor(vp.left, H - vp.bottom, vp.right - vp.left, vp.bottom - vp.top));
    QV_GL(glDisable(GL_DEPTH_TEST));
    QV_GL(glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
    QV_GL(glDisable(GL_SCISSOR_TEST));
  }
  QV_GL(glViewport(vp.left, H - vp.bottom, vp.right - vp.left, vp.bottom - vp.top));
  QV_GL(glEnable(GL_DEPTH_TEST));
  // Strictly between 0 and 1. A solid vehicle goes first so that its depth hides what lies behind
  // it; a translucent one goes after surround and lines so that it blends over them.
  const bool fading = st.vehicle_fade > 0 && st.vehicle_fade < 1;
  v->Refresh(nullptr);
  // Copied after Refresh, so the vehicle, guide lines and ground strip share one matrix for the
  // frame.
  const mat4_t P = *v->MutLocalCoord();
  if (!fading) draw_vehicle_3d(core, v, P);
  draw_surfaces_3d(v);
  draw_guide_lines_3d(core, P, fading);
  if (fading) draw_vehicle_3d(core, v, P);
  const uint8_t flags = CornerViewFlags();
  if (core->switches.car_3d && !flags) {
    TQVVehicleRenderer& r = VehicleRenderer();
    // Glass is blended, so it comes after the surfaces and lines that show through it; a fading
    // vehicle leaves it out.
    if (!fading) r.DrawGlasses(nullptr);
    if (core->switches.pdc_3d) draw_zones(r);
  }
  if ((Operator().backplane && UiStyle() != 0) || (flags & kCornerView)) {
    // The left corner takes camera 2 and strip 4; any other case, including the plain backplane
    // without corner flags, takes camera 3 and strip 5.
    const bool third = flags & kCornerLeft;
    QV_GL(glViewport(vp.left, H - vp.bottom, vp.right - vp.left, vp.bottom - vp.top));
    DrawGroundStrip(core, third ? 2 : 3, third ? 4 : 5, P);
  }
  // Depth writes go back on for the next frame's clear, and the test goes off for the screen
  // sprites.
  QV_GL(glDepthMask(GL_TRUE));
  QV_GL(glDisable(GL_DEPTH_TEST));
}

void step_first_frame_switches(TQVSVM* core, FrameRenderState& st) {
  Operator().show_grid = false;
  core->grid.visible = 0;
  fill_switch_copies(core, st);
}

void update_gears(TQVSVM* core, FrameRenderState& st, bool gear_changed) {
  const char gear = core->input->gear;
  // The second test keeps gear_before meaningful: going from 'P' to 'D' stores 'P' there, and a
  // 'D' that is already the last gear does not overwrite it.
  if (gear_changed && gear != st.last_gear) {
    st.gear_before = st.last_gear;
    st.last_gear = gear;
  }
}

// Has to follow the first top_view_pass, which produces the texture and may change what the sprite
// copies here.
void give_vehicle_image_sprite(TQVSVM* core) {
  VehicleImageSprite& g1 = Resources().vehicle_image;
  g1.program = ProgramByName(core, "general_2d");
  g1.texture = core->vehicle_image_texture;
  g1.visible = core->scene_views[0] && core->scene_views[0]->visible;
  g1.colour = 0xFFFFFFFFu;
}

}  // namespace

FrameRenderState& FrameRender() {
  static FrameRenderState state;
  return state;
}

// The attached trace list is carried over, so recording continues across a reset.
void ResetFrameRender() {
  std::vector<const char*>* kept = FrameRender().trace;
  FrameRender() = FrameRenderState{};
  FrameRender().trace = kept;
}

// Runs one whole frame on display 0 and does nothing for other displays. First-frame work is
// spread through the normal order because each piece needs what precedes it: switch copies before
// their sync, resources before the guide lines are assembled, view modes before the top view, and
// the captured picture before its sprite.
void Render(TQVSVM* core, int display_index) {
  if (!core || display_index != 0 || !core->Display0()) return;
  FrameRenderState& st = FrameRender();
  const bool first = !st.initialised;
  if (first) step_first_frame_switches(core, st);
  GetProgram(ProgramByName(core, "general"));
  // Stepped before the views are used, so this frame draws the new positions, and before the gear
  // reaction, whose tweens start from the frame time set here.
  StepTweens();
  begin_frame_state(core);
  if (UiStyle() == 0)
    SyncDisplaySwitchesStyle0(core, st);
  else
    SyncGuideLineFlags();
  for (TQVView* v : core->scene_views)
    if (v) v->UpdateViewport(core->border_thickness, display_area(core));
  const bool gear_changed = core->input->gear != core->previous_input.gear;
  if (gear_changed) react_to_gear(core, st, core->input->gear);
  store_material_programs(core);
  if (first) CreateRenderResources(core);
  AssembleGuideLines(core, st);
  ViewModeState& vm = ViewModes();
  // The flag is consumed here, so one change updates the previous mode once.
  if (vm.changed) {
    vm.changed = false;
    vm.previous = core->view_mode;
  }
  if (Operator().pdc_test)
    memcpy(g_pdc_test_levels.level, Operator().pdc_test_levels, sizeof g_pdc_test_levels.level);
  update_gears(core, st, gear_changed);
  if (first) InitViewModes(core->vehicle, core->input, core->Display0());
  // Alpha gets its own factors so that coverage builds up correctly: alpha 0.5 over an empty
  // target stays 0.5, where the plain factors would leave 0.25.
  QV_GL(glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
  top_view_pass(core, st, first);
  UpdatePdcDisplay2D(g_pdc_test_levels.level);
  TQVView* main_view = core->scene_views[1];
  // A corner view needs the 3D pass even if the main view is hidden. The single-camera picture is
  // drawn only when neither applies.
  if (main_view && (main_view->visible || (CornerViewFlags() & kCornerView)))
    pass_3d(core, st, first);
  else if (Resources().switches.single_camera_view)
    SingleCameraPass(core, st);
  DrawBuildBackplane(core);
  if (first) give_vehicle_image_sprite(core);
  DrawScreenSprites(core);
  // Set at the very end; a call that returned early at the top leaves the first-frame work still
  // to be done.
  st.initialised = true;
}

// Draws the vehicle from both views into the current framebuffer and returns the saved image's
// texture, or 0 without a view or a core. The viewports have to be arranged beforehand, as
// capture_vehicle_image does.
uint32_t RenderVehicleCapture(TQVView* top, TQVView* main_view) {
  TQVSVM* core = g_core.load();
  if (!top || !main_view || !core) return 0;
  const int H = GetActiveDisplayHeight();
  const rect_i16& t = top->viewport;
  QV_GL(glViewport(t.left, H - t.bottom, t.right - t.left, t.bottom - t.top));
  // A transparent background, so only the vehicle itself is opaque in the saved picture.
  QV_GL(glClearColor(0, 0, 0, 0));
  QV_GL(glDisable(GL_DEPTH_TEST));
  QV_GL(glClear(GL_COLOR_BUFFER_BIT));
  QV_GL(glEnable(GL_DEPTH_TEST));
  QV_GL(glActiveTexture(GL_TEXTURE0));
  Resources().atlas_a.Bind();
  TQVVehicleRenderer& r = VehicleRenderer();
  for (TQVView* v : {top, main_view}) {
    const rect_i16& vp = v->viewport;
    QV_GL(glViewport(vp.left, H - vp.bottom, vp.right - vp.left, vp.bottom - vp.top));
    QV_GL(glEnable(GL_DEPTH_TEST));
    v->Refresh(nullptr);
    r.SetViewMatrix(v->local ? *v->local : kDefaultTransform);
    r.SetViewPosition({v->eye.x, v->eye.y, v->eye.z});
    // The second argument is false here and true in the 3D pass. Glass is drawn for the main view
    // only.
    r.Draw(nullptr, false);
    if (v == top) {
      QV_GL(glDepthMask(GL_FALSE));
      QV_GL(glDepthMask(GL_TRUE));
    } else {
      r.DrawGlasses(nullptr);
    }
    QV_GL(glDisable(GL_DEPTH_TEST));
  }
  // Only the top view's rectangle is passed on, so the main view's picture counts where its
  // viewport lies inside that rectangle.
  return SaveVehImages(t.left, t.top, t.right, t.bottom);
}
