/*
 * Turns vehicle dimensions and parking-sensor readings into geometry, and draws the sensor zones
 * with OpenGL ES. The helpers that compute positions, angles and colours work from their
 * arguments, the placement table and the build's zone colours, and make no GL calls. The two draw
 * methods feed each reading through them: visibility and colour first, then position, then the
 * tilt that depends on that position's y. Both need the zone program made current before a zone's
 * uniforms are set. The ground mask is separate: its vertices come from the vehicle description
 * and the shared backdrop extent, and go into one process-wide buffer.
 */
#include "render/qvsvm_render.h"

#include <cmath>

#include "host/qvsvm_variant.h"
#include "model/qvsvm_model.h"
#include "qvx_gles2.h"
#include "render/qvsvm_gl_check.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "scene/qvsvm_camera.h"

namespace {

constexpr float kDegree = 3.14159265358979f / 180;

// One sensor's zone position: x = track factor x track + sin sign x sin(angle) x d +
// offset sign x layout x; y = reference line + y add + cos sign x cos(angle) x d + layout y.
// Centre sensors have no angle (sin 0, cos 1).
struct PdcZonePlacement {
  float track_factor;
  // Selects the rear wheel track instead of the front one as the width that track_factor
  // multiplies.
  bool rear_track;
  bool angled;
  float sin_sign;
  bool rear_reference;
  float y_add;
  float cos_sign;
  float offset_x_sign;
};

// Indexed by group (0 front, 1 rear, 2 side), then by sensor. In the front and rear groups only
// sensors 0 and 3 are angled; the middle two move straight along y with distance.
constexpr PdcZonePlacement kPdcPlacement[kPdcGroupCount][4] = {
    {{-0.5f, false, true, -1, false, -100, 1, -1},
     {-0.2f, false, false, 0, false, 0, 1, -1},
     {0.2f, false, false, 0, false, 0, 1, -1},
     {0.5f, false, true, 1, false, -100, 1, -1}},
    {{-0.5f, true, true, -1, true, 100, -1, -1},
     {-0.2f, true, false, 0, true, 0, -1, -1},
     {0.2f, true, false, 0, true, 0, -1, 1},
     {0.5f, true, true, 1, true, 100, -1, 1}},
    {{-0.7f, false, true, -1, false, -700, 1, -1},
     {0.7f, false, true, 1, false, -700, 1, -1},
     {-0.65f, true, true, -1, true, 500, -1, 1},
     {0.65f, true, true, 1, true, 500, -1, -1}},
};

float FrontReference(const QV_VEHICLE_SPEC* spec) { return spec->length + 0.3f * spec->tire_width; }
float RearReference(const QV_VEHICLE_SPEC* spec) { return -0.5f * spec->tire_width; }

// Path angle in degrees: front and rear outer sensors take their group's first or last path
// direction + 45, side sensors their own + 90.
float PdcPathAngle(const QV_PDC_LAYOUT* layout, int group, int sensor) {
  // Side sensors each have their own path direction, so this case must return before the choice
  // between the front and rear arrays.
  if (group == 2) return layout->side_path_dir[sensor] + 90;
  const float* dir = group == 0 ? layout->front_path_dir : layout->rear_path_dir;
  // Only sensors 0 and 3 are meant to get here. A middle sensor would silently receive dir[3], but
  // the placement table marks those as not angled, so PdcZonePosition doesn't ask for them.
  return (sensor == 0 ? dir[0] : dir[3]) + 45;
}

// Returns a reference into the layout, so the layout must outlive its use.
const vec3_f32& PdcOffset(const QV_PDC_LAYOUT* layout, int group, int sensor) {
  const vec3_f32* offsets = group == 0 ? layout->front_pos : group == 1 ? layout->rear_pos : layout->side_pos;
  return offsets[sensor];
}

GroundMaskVertex Ground(float x, float y, uint8_t alpha) { return {{x, y, 0}, {255, 255, 255, alpha}}; }

void FillGroundBands(const QV_VEHICLE_SPEC* spec, GroundMaskVertex* v) {
  // The outer limits lie 16000 beyond the vehicle plus a margin: a width of 1800 gives X = 900 +
  // 30 + 16000 = 16930.
  const float X = spec->width / 2 + 30 + 16000, Yf = spec->length + 250 + 16000, rear_far = -15670;
  const float l = spec->cliprect.left, t = spec->cliprect.top, r = spec->cliprect.right,
              b = spec->cliprect.bottom;
  // The last 16 vertices form the fades, where alpha runs from 0 to 255 over 500 units of y. The
  // fades slant: at the clip rectangle's left edge the rear one spans b - 500 to b, while at -X it
  // spans b - 4500 to b - 4000. The front one mirrors this around t.
  const GroundMaskVertex bands[32] = {
      Ground(X, t, 255),         Ground(X, Yf, 255),       Ground(X, t, 255),
      Ground(X, Yf, 255),        Ground(-X, t, 255),       Ground(-X, Yf, 255),
      Ground(-X, t, 255),        Ground(-X, Yf, 255),      Ground(X, rear_far, 255),
      Ground(X, b, 255),         Ground(X, rear_far, 255), Ground(X, b, 255),
      Ground(-X, rear_far, 255), Ground(-X, b, 255),       Ground(-X, rear_far, 255),
      Ground(-X, b, 255),        Ground(-X, b - 4500, 0),  Ground(l, b - 500, 0),
      Ground(-X, b - 4000, 255), Ground(l, b, 255),        Ground(-X, t + 4000, 255),
      Ground(l, t, 255),         Ground(-X, t + 4500, 0),  Ground(l, t + 500, 0),
      Ground(r, b - 500, 0),     Ground(X, b - 4500, 0),   Ground(r, b, 255),
      Ground(X, b - 4000, 255),  Ground(r, t, 255),        Ground(X, t + 4000, 255),
      Ground(r, t + 500, 0),     Ground(X, t + 4500, 0),
  };
  for (int i = 0; i < 32; ++i) v[i] = bands[i];
}

void FillBackdropWalls(const BackplaneExtent& e, GroundMaskVertex* v) {
  const vec3_f32 walls[8] = {{-e.x, e.y, e.z},      {-e.x, e.y, -e.z},    {e.x, e.y, e.z},
                             {e.x, e.y, -e.z},      {e.x, e.blend, -e.z}, {e.x, e.blend, e.z},
                             {-e.x, e.blend, -e.z}, {-e.x, e.blend, e.z}};
  // The same eight corners are written twice, filling 16 vertices, so the output needs room for 16
  // after the ground bands.
  for (int copy = 0; copy < 2; ++copy)
    for (int i = 0; i < 8; ++i) v[8 * copy + i] = {walls[i], {255, 255, 255, 255}};
}

}  // namespace

// Read when the mask mesh is built, so a change shows only after BuildGroundMaskMesh runs again.
BackplaneExtent g_backplane_extent;

// Gives a signed turn radius in the unit of the wheelbase. Callers must treat 0 as driving
// straight, not as a tiny radius.
float SteeringToTurnRadius(float a, const QV_VEHICLE_SPEC* spec) {
  const float inner = spec->frontwheel_inner_angle * kDegree;
  // Converts the inner front wheel's full-lock angle to that of an imagined wheel midway between
  // the two. With 40 degrees, a track of 1600 and a wheelbase of 2700, the cotangent grows from
  // 1.192 to 1.488, giving about 33.9 degrees and a full-lock radius near 4018.
  const float centre = std::atan(1 / (1 / std::tan(inner) + spec->front_wheel_track / (2 * spec->wheelbase)));
  // The two locks are expected to have opposite signs, which makes the fraction positive on the
  // clockwise side and negative on the other. With locks 500 and -500, an angle of 250 gives 0.5
  // and -250 gives -0.5.
  const float fraction =
      spec->steering_wheel_cw * a > 0 ? a / spec->steering_wheel_cw : -a / spec->steering_wheel_ccw;
  const float d = std::tan(fraction * centre);
  // Near zero the division would give a huge or infinite radius, so straight ahead is reported as
  // 0.
  if (d >= -0.000001f && d < 0.000001f) return 0;
  return spec->wheelbase / d;
}

void FillGroundMaskVertices(const QV_VEHICLE_SPEC* spec, const BackplaneExtent& backdrop,
                            GroundMaskVertex out[kGroundMaskVertexCount]) {
  FillGroundBands(spec, out);
  FillBackdropWalls(backdrop, out + 32);
}

// Created on first use and never deleted, so no destructor runs for it at process exit.
TGLAttribBuffer* GroundMaskBuffer() {
  static TGLAttribBuffer* buffer = new TGLAttribBuffer;
  return buffer;
}

int BuildGroundMaskMesh(const QV_VEHICLE_SPEC* spec) {
  GroundMaskVertex vertices[kGroundMaskVertexCount];
  FillGroundMaskVertices(spec, g_backplane_extent, vertices);
  return GroundMaskBuffer()->Upload(vertices, sizeof vertices, GL_STATIC_DRAW);
}

// The limits are strict: 309 is red, 310 already orange, and 650 already green.
vec4_f32 PdcZoneColor(float d) {
  if (d < 310) return {1, 0, 0, 0.5f};
  if (d < 650) return {1, 0.5f, 0, 0.5f};
  return {0, 1, 0, 0.5f};
}

bool PdcZoneVisible(float d) { return d < kPdcHiddenDistance; }

bool PdcZoneShown(int group, int sensor, float distance, vec4_f32* colour) {
  // the build's zone colours, 1 to 3, are the distance colours from far to near
  static constexpr float kZoneDistance[4] = {kPdcHiddenDistance, 1000, 500, 0};
  // A value above 3 hides the zone and leaves colour unwritten; a negative one falls back to the
  // measured distance. Otherwise 0 selects the hidden distance, 1 green, 2 orange and 3 red.
  const int32_t zone = BuildPdcZoneColour(group, sensor);
  if (zone > 3) return false;
  const float d = zone < 0 ? distance : kZoneDistance[zone];
  *colour = PdcZoneColor(d);
  return PdcZoneVisible(d);
}

// Rear sensor 2 reads entry 6 and side sensor 3 entry 11, so the distance array needs 12 entries.
int PdcDistanceIndex(int group, int sensor) { return 4 * group + sensor; }

vec3_f32 PdcZonePosition(const QV_VEHICLE_SPEC* spec, const QV_PDC_LAYOUT* layout, int group, int sensor,
                         float d) {
  const PdcZonePlacement& p = kPdcPlacement[group][sensor];
  const vec3_f32& offset = PdcOffset(layout, group, sensor);
  // A zero angle makes the sine term vanish and the cosine 1, so d moves the zone only along y.
  // Front sensor 1 with a track of 1500, length 4700, tyre width 200, no offset and d = 400 lands
  // at x = -300, y = 4760 + 400 = 5160, z = 366.
  const float angle = p.angled ? PdcPathAngle(layout, group, sensor) * kDegree : 0;
  const float track = p.rear_track ? spec->rear_wheel_track : spec->front_wheel_track;
  const float reference = p.rear_reference ? RearReference(spec) : FrontReference(spec);
  return {p.track_factor * track + p.sin_sign * std::sin(angle) * d + p.offset_x_sign * offset.x,
          reference + p.y_add + p.cos_sign * std::cos(angle) * d + offset.y, offset.z + 366};
}

float PdcZoneTurn(const QV_PDC_LAYOUT* layout, int group, int sensor) {
  static constexpr float kBias[2][4] = {{-60, -90, 90, 60}, {60, 90, -90, -60}};
  static constexpr float kSign[2][4] = {{-1, -1, 1, 1}, {1, 1, -1, -1}};
  // The bias and sign tables have rows only for front and rear, so side sensors must leave here.
  if (group == 2) return layout->side_model_dir[sensor] * kDegree;
  const float* dir = group == 0 ? layout->front_model_dir : layout->rear_model_dir;
  // The signs mirror left against right and front against rear: a direction of 10 turns front
  // sensor 0 by -70 degrees, front sensor 3 by 70 and rear sensor 0 by 70.
  return (kBias[group][sensor] + kSign[group][sensor] * dir[sensor]) * kDegree;
}

float PdcZoneTilt(const QV_VEHICLE_SPEC* spec, int group, float y) {
  if (group == 0) return -std::atan(800 / (y + 100));
  // The tilt flattens as the zone moves away. With a front reference of 4760 and y = -500, the
  // divisor is 2380 - 100 + 500 = 2780, giving about 16 degrees.
  if (group == 1) return std::atan(800 / (FrontReference(spec) * 0.5f - 100 - y));
  return 0;
}

float PdcRearViewZoneTilt(const QV_VEHICLE_SPEC* spec, float y) {
  // Using a quarter of the front reference instead of half shortens the divisor, so zones stand
  // steeper here: the same 4760 and -500 give about 27 degrees.
  return std::atan(800 / (FrontReference(spec) * 0.25f - 100 - y));
}

// --- parking-sensor zones ---

namespace {

constexpr float kZoneAxisX[4] = {1, 0, 0, 0};
constexpr float kZoneAxisZ[4] = {0, 0, 1, 0};
constexpr float kZoneMeshScale = 0.08f;

// The zone passes' program (null: the shading mode's), made current with the stack top as
// "uProjection"; null, with no GL call, when there is no program, no model, or a model without
// its description, sensor layout or vehicle input.
TGLProgram* BeginZonePass(TQVVehicleRenderer& r, TGLProgram* program) {
  // With no program passed, a shading mode outside 0 to 3 leaves it null and the pass draws
  // nothing.
  if (!program && r.shading_mode >= 0 && r.shading_mode <= 3) program = r.programs[r.shading_mode];
  const TQVVehicle* m = r.model;
  if (!program || !m || !m->description || !m->layout || !m->input) return nullptr;
  program->Use();
  program->Uniform("uProjection", 1, &r.Top());
  return program;
}

}  // namespace

// Expects program to be current already, as BeginZonePass leaves it. Slot i of the zone matrices
// is shared by all three groups, so its contents last only until another group draws the same
// index.
void TQVVehicleRenderer::PrepareZone(TGLProgram* program, TQVPolyRenderer* obj, int i, const vec3_f32& p,
                                     float tilt, float turn, const vec4_f32& c, const vec3_f32& k) {
  obj->BindBuffer(program, kPolyVertexStride);
  const tag_vec4_f32 white = {1, 1, 1, 1};
  program->Uniform("uGlobalColor", 1, &white);
  // The location is -1 when the linked program has no active aColor; the zone colour is then not
  // set.
  const GLint colour = glGetAttribLocation(program->GetHandle(), "aColor");
  if (colour >= 0) {
    program->Attribute(colour, tag_vec4_f32{c.x, c.y, c.z, c.w});
  }
  zone_scale_matrix = Mat4Diagonal(kZoneMeshScale * k.x, kZoneMeshScale * k.y, kZoneMeshScale * k.z);
  // Recomputed from the untouched base matrix on each draw, so the scale does not build up over
  // frames.
  zone_matrix[i] = Mat4Product(zone_base[i], zone_scale_matrix);
  tag_mat4_t m = Mat4Translation(p.x, p.y, p.z);
  if (tilt != 0) qv::mat4_rotate_axis_angle(reinterpret_cast<qv::mat4_t*>(&m), tilt, kZoneAxisX);
  qv::mat4_rotate_axis_angle(reinterpret_cast<qv::mat4_t*>(&m), turn, kZoneAxisZ);
  const tag_mat4_t placed = Mat4Product(m, zone_matrix[i]);
  program->Uniform("uModel", 1, &placed);
}

// Returns 1 on every path, including a bad group or nothing drawn, so the result says nothing
// about success. The range check also protects the placement table from a bad index.
int TQVVehicleRenderer::DrawPdcs(TGLProgram* program, int group) {
  if (group < 0 || group >= kPdcGroupCount) return 1;
  program = BeginZonePass(*this, program);
  if (!program) return 1;
  const QV_VEHICLE_SPEC* spec = model->description;
  const QV_PDC_LAYOUT* layout = model->layout;
  const QV_VEHICLE_INPUT* input = model->input;
  TQVPolyRenderer* zones = group == 0 ? pdc_front : group == 1 ? pdc_rear : pdc_side;
  for (int i = 0; i < 4; ++i) {
    TQVPolyRenderer* obj = &zones[i];
    const float d = input->pdc_distance[PdcDistanceIndex(group, i)];
    vec4_f32 c;
    if (obj->GetIndiceCount() <= 0 || !PdcZoneShown(group, i, d, &c)) continue;
    // Position follows the measured distance even when the build dictates the colour.
    const vec3_f32 p = PdcZonePosition(spec, layout, group, i, d);
    PrepareZone(program, obj, i, p, PdcZoneTilt(spec, group, p.y), PdcZoneTurn(layout, group, i), c,
                layout->scale_pdc[group]);
    // This binding must precede the draw: the null pointer given to glDrawElements means offset 0
    // in the bound index buffer.
    QV_GL_AS("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, obj->tri.GetHandle())",
             glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, obj->tri.GetHandle()));
    QV_GL_AS("glDrawElements(GL_TRIANGLES, obj->GetIndiceCount(), QV_INDICE_TYPE, NULL)",
             glDrawElements(GL_TRIANGLES, obj->GetIndiceCount(), QV_INDICE_TYPE, nullptr));
  }
  return 1;
}

// Position k stands where rear sensor k stands but shows sensor 3 - k: its distance, mesh
// and base matrix, so the mirrored camera image keeps each zone on its own side.
int TQVVehicleRenderer::DrawPdcs_2DRearView(TGLProgram* program, int /*unused_group*/) {
  program = BeginZonePass(*this, program);
  if (!program) return 1;
  const QV_VEHICLE_SPEC* spec = model->description;
  const QV_PDC_LAYOUT* layout = model->layout;
  const QV_VEHICLE_INPUT* input = model->input;
  for (int k = 0; k < 4; ++k) {
    // At k = 0 this shows sensor 3, with distance entry 7, at the place and turn of rear sensor 0.
    const int shown = 3 - k;
    TQVPolyRenderer* obj = &pdc_rear[shown];
    const float d = input->pdc_distance[PdcDistanceIndex(1, shown)];
    vec4_f32 c;
    if (obj->GetIndiceCount() <= 0 || !PdcZoneShown(1, shown, d, &c)) continue;
    const vec3_f32 p = PdcZonePosition(spec, layout, 1, k, d);
    // The matrix slot follows the shown sensor, but the turn follows the position, so the zone
    // faces outward from where it stands.
    PrepareZone(program, obj, shown, p, PdcRearViewZoneTilt(spec, p.y), PdcZoneTurn(layout, 1, k), c,
                layout->scale_pdc[1]);
    QV_GL_AS("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, obj->tri.GetHandle())",
             glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, obj->tri.GetHandle()));
    QV_GL_AS("glDrawElements(GL_TRIANGLES, obj->GetIndiceCount(), QV_INDICE_TYPE, NULL)",
             glDrawElements(GL_TRIANGLES, obj->GetIndiceCount(), QV_INDICE_TYPE, nullptr));
  }
  return 1;
}
