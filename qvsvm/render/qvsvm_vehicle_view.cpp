// The vehicle view: one scene view with the surround image, the vehicle (model, custom image
// or flat car), the parking-sensor zones or the backdrop, the custom top-view image, the guide
// lines, the ground grid and the outline.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "calib/qvsvm_mastercal.h"
#include "host/qvsvm_core.h"
#include "model/qvsvm_model.h"
#include "plat_svm_device.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_switch.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_gl_check.h"
#include "render/qvsvm_render.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_util_topview.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

namespace {

constexpr mat4_t kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
// Without perspective the flat ground is seen through a fixed orthographic projection.
constexpr mat4_t kPlaneOrtho = {{0.00025f, 0, 0, 0, 0, 0.00025f, 0, 0, 0, 0, 0.00125f, 0, 0, -0.625f, 0, 1}};

void trace(const char* step) {
  if (FrameRender().trace) FrameRender().trace->push_back(step);
}

mat4_t first_view_look_at(TQVSVM* core) {
  const TQVView* first = core->scene_views[0];
  return first ? LookAtMatrix(first->eye, first->target, first->up) : kIdentity;
}

// The projection of V (perspective) or the fixed one, over the first scene view's look-at.
mat4_t plane_view_matrix(TQVSVM* core, const TQVView* v) {
  if (!v->perspective) return Mat4Product(kPlaneOrtho, first_view_look_at(core));
  TQVView seen;
  seen.fov = v->fov;
  seen.viewport = v->viewport;
  if (const TQVView* first = core->scene_views[0])
    seen.eye = first->eye, seen.target = first->target, seen.up = first->up;
  seen.Refresh(&kIdentity);
  return *seen.local;
}

void copy_model_params(const TQVSVM* core, TQVVehicleRenderer& r) {
  const ModelParams& p = core->tune.model;
  r.model_params.enable = p.enable;
  memcpy(r.model_params.scale, p.scale, sizeof p.scale);
  memcpy(r.model_params.translation, p.translate, sizeof p.translate);
}

void draw_model(TQVSVM* core, TQVView* v, const mat4_t* plane_m) {
  QV_GL(glEnable(GL_DEPTH_TEST));
  QV_GL(glActiveTexture(GL_TEXTURE0));
  Resources().atlas_a.Bind();
  mat4_t view_matrix;
  if (plane_m) {
    view_matrix = *plane_m;
  } else {
    v->Refresh(nullptr);
    view_matrix = *v->MutLocalCoord();
  }
  TQVVehicleRenderer& r = VehicleRenderer();
  r.SetViewMatrix(view_matrix);
  const vec4_f32 eye = core->scene_views[0] ? core->scene_views[0]->eye : v->eye;
  r.SetViewPosition({eye.x, eye.y, eye.z});
  copy_model_params(core, r);
  if (!core->tune.custom_vehicle_enable) {
    trace("top:vehicle");
    r.Draw(nullptr, true);
  }
  QV_GL(glDepthMask(GL_FALSE));
}

bool g_backplane_pass = false;

// The surround image: the projection surfaces, or in "Plane" mode the four ground bands (not in
// the backplane panels).
mat4_t draw_surround(TQVSVM* core, TQVView* v, const mat4_t& plane_m) {
  if (g_backplane_pass && Operator().plane) return plane_m;
  if (!Operator().plane) {
    trace("top:surround");
    v->Draw(const_cast<mat4_t*>(&kIdentity));
    return v->local ? *v->local : kIdentity;
  }
  const int32_t n = qv::rcm_length(core->cameras);
  for (int32_t i = 0; i < n && i < 4; ++i) DrawGroundStrip(core, i, i, plane_m);
  return plane_m;
}

// Zones or, with "Backplane" (not in style 0) or the backdrop flag, the backdrop through the
// third camera; with fewer than three cameras the backdrop is skipped.
void draw_zones_or_backdrop(TQVSVM* core, const mat4_t& m) {
  if (g_backplane_pass) return;
  const OperatorSettings& op = Operator();
  const bool backdrop_flag = CornerViewFlags() & kCornerDual;
  if (core->switches.car_top && core->switches.pdc_3d && !op.backplane && !backdrop_flag) {
    QV_GL(glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
    trace("top:zones");
    for (int g = 0; g < kPdcGroupCount; ++g) VehicleRenderer().DrawPdcs(nullptr, g);
    QV_GL(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
  }
  if ((op.backplane && UiStyle() != 0) || backdrop_flag) DrawGroundStrip(core, 2, 4, m);
}

constexpr tag_vec4_f32 kWhite = {1, 1, 1, 1};

// A failing custom image fails again every frame: its message is logged when it first appears.
void log_once(const char* message) {
  static std::string last;
  if (last == message) return;
  last = message;
  QVX_LOG('!', "custom image: %s", message);
}

// Sets up P for a custom image and empties the batch.
void begin_custom_image(TGLProgram* program, TGLGlyphBatch* batch) {
  program->Use();
  program->Uniform("uGlobalColor", 1, &kWhite);
  program->Uniform("uTexture0", 0);
  batch->Clear();
}

// Draws the batch's one glyph with the record's texture through the projection, face culling
// and depth testing off for the draw.
void draw_custom_image(TGLProgram* program, TGLGlyphBatch* batch, CustomImageRecord* record,
                       const mat4_t& projection) {
  QV_GL(glActiveTexture(GL_TEXTURE0));
  record->texture->Bind();
  const GLboolean cull = glIsEnabled(GL_CULL_FACE), depth = glIsEnabled(GL_DEPTH_TEST);
  QV_GL(glDisable(GL_CULL_FACE));
  QV_GL(glDisable(GL_DEPTH_TEST));
  program->Uniform("uProjection", 1, &projection);
  DrawSpriteBatch(batch);
  if (cull) QV_GL(glEnable(GL_CULL_FACE));
  if (depth) QV_GL(glEnable(GL_DEPTH_TEST));
}

// A record that can be drawn: texture with an image on the GL side, and a glyph.
bool drawable(const CustomImageRecord* record) {
  return record->texture && record->texture->GetNameHolders() > 0 && record->glyph;
}

// The custom vehicle image over the vehicle's footprint, placed as the model parameters place
// the model. False when the image cannot be drawn (missing or undecodable file): the caller
// draws the model instead.
bool draw_custom_vehicle(TQVSVM* core, TGLProgram* program, const mat4_t& m) {
  TGLGlyphBatch* batch = Resources().batch_2d;
  if (!batch || !program) return false;
  begin_custom_image(program, batch);
  if (!core->custom_vehicle) core->custom_vehicle.reset(new CustomImageRecord());
  CustomImageRecord* record = core->custom_vehicle.get();
  if (!record->texture || record->texture->GetNameHolders() == 0)
    Prepare(record, plat_device_path(CustomVehicleFilePath(nullptr).c_str()).c_str());
  if (!drawable(record)) return false;
  const ModelParams& p = core->tune.model;
  const float sx = p.enable ? p.scale[0] : 1, sy = p.enable ? p.scale[1] : 1;
  const float w = core->vehicle->width, l = core->vehicle->length;
  batch->AddGlyph(record->glyph, {-w / 2 * sx, 0}, {w / 2 * sx, sy * l}, 0xFFFFFFFFu);
  mat4_t projection = m;
  if (p.enable) {
    const float s = VehicleRenderer().scale[0];
    projection = Mat4Product(m, Mat4Translation(s * p.translate[0] * sx, s * p.translate[1] * sy, 0));
  }
  trace("top:custom vehicle");
  draw_custom_image(program, batch, record, projection);
  return true;
}

// With "TopView Car" on and "Backplane" off, the custom vehicle layer in place of the model;
// otherwise its record goes.
void draw_or_release_custom_vehicle(TQVSVM* core, TGLProgram* program, const mat4_t& m) {
  if (!core->switches.car_top || Operator().backplane || !core->tune.custom_vehicle_enable) {
    core->custom_vehicle.reset();
    return;
  }
  bool drawn = false;
  try {
    drawn = draw_custom_vehicle(core, program, m);
  } catch (const std::exception& e) {
    log_once(e.what());
  }
  if (!drawn) {
    trace("top:vehicle");
    VehicleRenderer().Draw(nullptr, true);
  }
}

bool readable(const std::string& path) {
  FILE* f = qvx_fopen(path.c_str(), "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

// The custom top-view image of the current mode's key over the whole viewport; a key whose
// layer is off loses its image.
void draw_custom_top_view(TQVSVM* core, TQVView* v, TGLProgram* program) {
  auto& layers = core->tune.custom_top_views;
  const int32_t mode = core->view_mode, key = TopViewKey(mode);
  const auto entry = layers.find(key);
  if (entry == layers.end()) return;
  CustomTopViewLayer& layer = entry->second;
  if (!layer.enable) {
    layer.image.reset();
    return;
  }
  TGLGlyphBatch* batch = Resources().batch_2d;
  if (!batch || !program) return;
  begin_custom_image(program, batch);
  if (!layer.image) layer.image.reset(new CustomImageRecord());
  CustomImageRecord* record = layer.image.get();
  if (!record->texture) {
    const std::string path = plat_device_path(CustomTopviewFilePath(key, nullptr).c_str());
    if (!readable(path)) return;
    try {
      Prepare(record, path.c_str());
    } catch (const std::exception& e) {
      log_once(e.what());
      return;
    }
  }
  if (!drawable(record)) return;
  batch->AddGlyph(record->glyph, {-1, -1}, {1, 1}, 0xFFFFFFFFu);
  trace("top:custom top view");
  draw_custom_image(program, batch, record, CustomTopViewProjection(mode, v->up));
}

// Guide lines with the wheel tracks forced on and the rear, axle, alternative and static side
// lines forced off for the call.
void draw_guide_lines(TQVSVM* core, TGLProgram* program, const mat4_t& m) {
  uint8_t* set = FrameRender().set;
  const int forced[5] = {0, 6, 7, 8, 9};
  const uint8_t values[5] = {0, 1, 0, 0, 0};
  uint8_t kept[5];
  for (int i = 0; i < 5; ++i) kept[i] = set[forced[i]], set[forced[i]] = values[i];
  DPGL_DRAW_ARGS args = VehicleSpaceGuideLines(core->switches, program, m);
  args.tuning = &core->tune.guide_line;
  args.colour[3] = 0.5f;
  trace("top:guide lines");
  DrawDPGL(args);
  for (int i = 0; i < 5; ++i) set[forced[i]] = kept[i];
}

uint32_t colour_word(const float c[4]) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = (uint8_t)(c[i] * 255);
  uint32_t w;
  memcpy(&w, b, 4);
  return w;
}

void add_grid_lines(TGLGlyphBatch* batch, const TQVGrid* g) {
  const int32_t lines = GridLineCount(g);
  if (!g->visible || lines <= 0 || g->left >= g->right || g->rear >= g->front) return;
  float* xy = new float[(size_t)lines * 4];
  BuildGridLines(g, xy);
  const int32_t first = batch->vertices.GetLocalLength();
  auto* out =
      static_cast<QVX_GLYPH_VERTEX*>(batch->vertices.AppendLocalData(2 * lines, sizeof(QVX_GLYPH_VERTEX)));
  if (out) {
    const uint32_t word = colour_word(g->colour);
    for (int32_t i = 0; i < 2 * lines; ++i) {
      out[i] = {xy[2 * i], xy[2 * i + 1], {}, 1.0f / 1024, 1.0f / 1024};
      memcpy(out[i].rgba, &word, 4);
    }
    QVX_RENDER_COMMAND* c = batch->commands.Add(GL_LINES);
    c->first = first;
    c->count = 2 * lines;
    batch->binder.dirty = 1;
  }
  delete[] xy;
}

void add_flat_car(TQVSVM* core, TGLGlyphBatch* batch) {
  RenderResources& res = Resources();
  const float w = core->vehicle->width, l = core->vehicle->length;
  batch->AddGlyph(&res.glyphs[1], {-w / 2, l}, {w / 2, 0}, 0xFFFFFFFFu);
  const tag_vec4_f32 c = VehicleRenderer().shell.color;
  const float rgba[4] = {c.x, c.y, c.z, c.w};
  batch->AddGlyph(&res.glyphs[2], {-w / 2, l}, {w / 2, 0}, colour_word(rgba));
}

// The ground grid, then (with "TopView Car" off) the flat car, in one batch.
void draw_grid_and_flat_car(TQVSVM* core, TGLProgram* program, const TQVGrid* grid, const mat4_t& m) {
  TGLGlyphBatch* batch = Resources().batch_2d;
  if (!batch || !program) return;
  batch->Clear();
  if (grid) add_grid_lines(batch, grid);
  if (!core->switches.car_top) {
    trace("top:flat car");
    add_flat_car(core, batch);
  }
  if (batch->commands.GetCount() == 0) return;
  program->Uniform("uProjection", 1, &m);
  program->Uniform("uGlobalColor", 1, &kWhite);
  program->Uniform("uTexture0", 0);
  QV_GL(glActiveTexture(GL_TEXTURE0));
  Resources().atlas_b.Bind();
  trace("top:batch");
  DrawSpriteBatch(batch);
}

void draw_outline(TQVSVM* core, const mat4_t& m) {
  TGLProgram* line = GetProgram(nullptr);
  const vec2_f32* points = core->vehicle_model ? core->vehicle_model->outline : nullptr;
  const int32_t n = qv::rcm_length(points);
  if (!line || n == 0) return;
  line->Uniform("uProjection", 1, &m);
  const tag_vec4_f32 white = {1, 1, 1, 1};
  line->Uniform("uGlobalColor", 1, &white);
  line->DisableArrayMode(-1);
  QV_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
  const int position = line->LocationOfAttribType(ATTRIB_POSITION);
  const int colour = line->LocationOfAttribType(ATTRIB_COLOR);
  if (colour >= 0) line->Attribute(colour, tag_vec4_u8{255, 255, 255, 255});
  if (position < 0) return;
  line->Attribute(position, points, (int)sizeof(vec2_f32));
  trace("top:outline");
  QV_GL(glDrawArrays(GL_LINE_STRIP, 0, n));
  line->DisableArrayMode(-1);
}

}  // namespace

void SetBackplanePass(bool on) { g_backplane_pass = on; }
bool BackplanePass() { return g_backplane_pass; }

mat4_t CustomTopViewProjection(int32_t view_mode, const vec4_f32& up) {
  if (view_mode != 44 || up.x == 0) return kIdentity;
  const float a = std::atan2(up.y, up.x) - 1.5707964f;
  const float c = std::cos(a), s = std::sin(a);
  return {{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

void RenderVehicleView(TQVView* v, TGLProgram*, TGLProgram*, TGLProgram* image_program, TQVGrid* grid,
                       int32_t) {
  TQVSVM* core = g_core.load();
  if (!v || !core || !core->vehicle) return;
  const int H = GetActiveDisplayHeight();
  const rect_i16& vp = v->viewport;
  QV_GL(glViewport(vp.left, H - vp.bottom, vp.right - vp.left, vp.bottom - vp.top));
  const OperatorSettings& op = Operator();
  const bool car = core->switches.car_top;
  const mat4_t plane_m = op.plane ? plane_view_matrix(core, v) : kIdentity;
  if (car && (!op.backplane || g_backplane_pass)) draw_model(core, v, op.plane ? &plane_m : nullptr);
  const mat4_t m = draw_surround(core, v, plane_m);
  draw_zones_or_backdrop(core, m);
  draw_or_release_custom_vehicle(core, image_program, m);
  draw_custom_top_view(core, v, image_program);
  draw_guide_lines(core, image_program, m);
  draw_grid_and_flat_car(core, image_program, grid, m);
  if (op.outline) draw_outline(core, m);
  if (car) {
    QV_GL(glDepthMask(GL_TRUE));
    QV_GL(glDisable(GL_DEPTH_TEST));
  }
}
