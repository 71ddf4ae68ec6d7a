// The first build's backplane pass: with "Backplane" on, the 3D view's vehicle layer in the two
// side panels over a cleared display.
#include "render/qvsvm_backplane_first.h"

#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_operator_settings.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_gl_check.h"
#include "render/qvsvm_render_resources.h"
#include "scene/qvsvm_classes.h"

namespace {

// Takes the position from the settings and w from the caller, which passes the w of the view's own
// point.
vec4_f32 point_of(const float v[4], float w) { return {v[0], v[1], v[2], w}; }

}  // namespace

tag_rect_i16 BackplaneRect(int side) {
  const int32_t* l = Operator().bvm_layout[side == 0 ? 0 : 1];
  return {(int16_t)l[0], (int16_t)l[1], (int16_t)l[2], (int16_t)l[3]};
}

void Draw3DViewBackplane(const tag_rect_i16& rect, TQVView* view, const VehicleLayerDraw& layer,
                         int32_t type) {
  // Tested before any state changes, so a refused call has nothing to undo.
  if (!view || (type != kBackplaneLeft && type != kBackplaneRight)) return;
  // These are copies, since the view's own fields are overwritten below and put back from here at
  // the end.
  const vec4_f32 eye = view->eye, target = view->target;
  const rect_i16 viewport = view->viewport;
  const int side = type == kBackplaneLeft ? 0 : 1;
  const OperatorSettings& op = Operator();
  // The flag covers just the draw below. An early return added between the two calls would leave
  // it set for later passes and the view on the panel's eye.
  SetBackplanePass(true);
  view->viewport = rect;
  view->eye = point_of(op.bvm_eye[side], eye.w);
  view->target = point_of(op.bvm_at[side], target.w);
  RenderVehicleView(view, layer.model, layer.line, layer.image, layer.grid, type);
  SetBackplanePass(false);
  view->eye = eye;
  view->target = target;
  view->viewport = viewport;
}

void DrawBuildBackplane(TQVSVM* core) {
  TQVView* view = core ? core->scene_views[1] : nullptr;
  if (!view || !Operator().backplane) return;
  // One clear serves both panels. It covers the whole display whatever the viewport is, so
  // clearing again between the two draws would wipe the left panel.
  QV_GL(glClearColor(0, 0, 0, 0));
  QV_GL(glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
  const VehicleLayerDraw layer{ProgramByName(core, "phong"), ProgramByName(core, "general"),
                               ProgramByName(core, "general_2d"), &core->grid};
  Draw3DViewBackplane(BackplaneRect(0), view, layer, kBackplaneLeft);
  Draw3DViewBackplane(BackplaneRect(1), view, layer, kBackplaneRight);
}
