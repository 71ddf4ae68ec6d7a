/*
 * Draws a vehicle model in separate passes for shell, chrome, body, glasses and wheels. SetModel
 * comes first: it hands the meshes to the part renderers and derives scale, offset and wheel
 * placement from the bounding box and the spec. The body passes share one model transform through
 * BeginDraw and EndDraw, which push a stack level for the outermost pair, while DrawWheels uses
 * the bare projection view and puts the whole placement in uModel. The shell colour's alpha is the
 * translucency the passes follow, and zero there means opaque.
 */
#include "qvsvm_vehicle_render.h"

#include <cstring>
#include <initializer_list>

#include "qvsvm_mat4_util.h"
#include "qvsvm_poly_draw.h"
#include "svec.h"
#include "system/qvx_system.h"

using namespace qvsvm_poly;

namespace {

constexpr tag_vec4_f32 kAxisX = {1, 0, 0, 0};
constexpr tag_vec4_f32 kAxisZ = {0, 0, 1, 0};
constexpr tag_vec4_f32 kOpaque = {1, 1, 1, 1};

using qvsvm_mat4::diagonal;
using qvsvm_mat4::identity;
using qvsvm_mat4::translation;

// "Non-zero" counts a NaN translucency as set, like the comparison does.
bool is_set(float a) { return a != 0.0f; }

// Zero stands for "no translucency set" and gives full opacity, not invisibility; 0.4 gives the
// factor {1, 1, 1, 0.4}. The passes call this after BeginDraw, which resets uCC to opaque.
void set_colour_factor(TGLProgram* program, float a) {
  const tag_vec4_f32 cc = is_set(a) ? tag_vec4_f32{1, 1, 1, a} : kOpaque;
  program->Uniform("uCC", 1, &cc);
}

}  // namespace

tag_mat4_t* mat4_mul_into(tag_mat4_t* a, const tag_mat4_t* b, tag_mat4_t* out) {
  if (!a || !b) return out;
  // The product is built in a local because out may be a or b; writing in place would overwrite
  // elements that later sums still read.
  tag_mat4_t r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a->m[4 * k + row] * b->m[4 * c + k];
      r.m[4 * c + row] = s;
    }
  tag_mat4_t* dst = out ? out : a;
  *dst = r;
  return dst;
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

TQVVehicleRenderer::TQVVehicleRenderer()
    : model(nullptr),
      wheel_radius{0, 0, 0, 0},
      model_scale(identity()),
      zone_scale(identity()),
      stack{nullptr, 0},
      scale{1, 1, 1},
      offset{0, 0, 0},
      depth(0),
      programs{nullptr, nullptr, nullptr, nullptr},
      mode(2),
      roll_wheels(true),
      steer_wheels(true) {
  for (int k = 0; k < 4; ++k) {
    wheel_base[k] = zone_base[k] = zone_matrix[k] = identity();
    for (int i = 0; i < 3; ++i) {
      tire_box[k][i] = 1e10f;
      tire_box[k][3 + i] = -1e10f;
    }
  }
  stack.mats = static_cast<tag_mat4_t*>(svec_alloc(4, sizeof(tag_mat4_t)));
  if (stack.mats)
    for (int i = 0; i < 4; ++i) stack.mats[i] = identity();
}

// Member-wise; the stack shares its array copy-on-write, so either renderer may go first.
TQVVehicleRenderer::TQVVehicleRenderer(const TQVVehicleRenderer& other) : TQVVehicleRenderer() {
  *this = other;
}

TQVVehicleRenderer& TQVVehicleRenderer::operator=(const TQVVehicleRenderer& other) {
  if (this == &other) return *this;
  commands = other.commands;
  model = other.model;
  memcpy(wheel_radius, other.wheel_radius, sizeof wheel_radius);
  memcpy(wheel_base, other.wheel_base, sizeof wheel_base);
  memcpy(zone_base, other.zone_base, sizeof zone_base);
  memcpy(zone_matrix, other.zone_matrix, sizeof zone_matrix);
  model_scale = other.model_scale;
  zone_scale = other.zone_scale;
  memcpy(tire_box, other.tire_box, sizeof tire_box);
  // Shares the array instead of copying it, so a writer has to call svec_make_unique first, as
  // SetViewMatrix does.
  if (stack.mats != other.stack.mats) svec_assign(&stack.mats, svec_share(other.stack.mats));
  stack.index = other.stack.index;
  memcpy(scale, other.scale, sizeof scale);
  memcpy(offset, other.offset, sizeof offset);
  depth = other.depth;
  shell = other.shell;
  body = other.body;
  clearparts = other.clearparts;
  chromeparts = other.chromeparts;
  windshields = other.windshields;
  for (int k = 0; k < 4; ++k) {
    tires[k] = other.tires[k];
    rims[k] = other.rims[k];
    calipers[k] = other.calipers[k];
    pdc_front[k] = other.pdc_front[k];
    pdc_rear[k] = other.pdc_rear[k];
    pdc_side[k] = other.pdc_side[k];
  }
  memcpy(programs, other.programs, sizeof programs);
  env_map = other.env_map;
  mode = other.mode;
  roll_wheels = other.roll_wheels;
  steer_wheels = other.steer_wheels;
  return *this;
}

// The members then go in reverse order: cube map, part arrays, single parts, command list.
TQVVehicleRenderer::~TQVVehicleRenderer() { svec_free(&stack.mats); }

// ---------------------------------------------------------------------------------------------
// Model
// ---------------------------------------------------------------------------------------------

int TQVVehicleRenderer::SetModel(TQVVehicle* vehicle) {
  if (!vehicle || !vehicle->spec) return 0;
  QVX_POLY_MODEL* parts = vehicle->parts;
  shell.SetModel(&parts[QV_PART_SHELL]);
  body.SetModel(&parts[QV_PART_BODY]);
  windshields.SetModel(&parts[QV_PART_WINDSHIELDS]);
  clearparts.SetModel(&parts[QV_PART_CLEAR]);
  chromeparts.SetModel(&parts[QV_PART_CHROME]);

  const float* bbox = vehicle->bbox;
  // Brings the mesh's y extent to the spec's length, so that extent must not be zero. For y from
  // -2.4 to 2.4 and a length of 4800, s is 1000.
  const float s = vehicle->spec->length / (bbox[4] - bbox[1]);
  scale[0] = scale[1] = scale[2] = s;
  // The offsets are in model units because BeginDraw applies them before the scale. In y the rear
  // end moves to 0; in z the top moves to the spec's height: with s 1000, height 1500 and a top at
  // 1.4 the offset is 0.1, and the top lands at 1500.
  offset[0] = 0.0f;
  offset[1] = -bbox[1];
  offset[2] = vehicle->spec->height / s - bbox[5];
  model_scale = diagonal(s, s, s);

  for (int k = 0; k < 4; ++k) {
    rims[k].SetModel(&parts[QV_PART_RIMS + k]);
    tires[k].SetModel(&parts[QV_PART_TIRES + k]);
    calipers[k].SetModel(&parts[QV_PART_CALIPERS + k]);
    pdc_front[k].SetModel(&parts[QV_PART_PDC_FRONT + k]);
    pdc_rear[k].SetModel(&parts[QV_PART_PDC_REAR + k]);
    pdc_side[k].SetModel(&parts[QV_PART_PDC_SIDE + k]);

    float* box = tire_box[k];
    // Reset on each call with minimum above maximum; otherwise the box of a previously set model
    // would be widened instead of replaced.
    for (int i = 0; i < 3; ++i) {
      box[i] = 1e10f;
      box[3 + i] = -1e10f;
    }
    const QVX_POLY_VERTEX* v = parts[QV_PART_TIRES + k].vertices;
    CalcClipCuboid(box, v, (int)svec_length(v), kPolyVertexStride);
    // Half the tire's z extent in the spec's units: a box from -0.3 to 0.4 with s 1000 gives 350.
    wheel_radius[k] = (box[5] - box[2]) * 0.5f * s;
    // Moves the tire's centre to the origin so that DrawWheels can rotate about it. Rims and
    // calipers use the same matrix, which keeps their position relative to the tire.
    const tag_mat4_t to_origin =
        translation(-(box[0] + box[3]) / 2, -(box[1] + box[4]) / 2, -(box[2] + box[5]) / 2);
    mat4_mul_into(&model_scale, &to_origin, &wheel_base[k]);
    zone_base[k] = wheel_base[k];
  }
  model = vehicle;
  return 1;
}

void TQVVehicleRenderer::SetViewMatrix(tag_mat4_t projection_view) {
  // After an assignment two renderers may share the array, and without a private copy this write
  // would change the other's projection too. Call it outside a BeginDraw and EndDraw pair: inside,
  // it would replace the pushed level with its model transform, and EndDraw would drop the new
  // matrix.
  if (!svec_make_unique(&stack.mats)) return;
  stack.mats[stack.index] = projection_view;
}

void TQVVehicleRenderer::SetViewPosition(const float* xyz) {
  if (!xyz) return;
  const tag_vec3_f32 eye = {xyz[0], xyz[1], xyz[2]};
  for (int slot : {0, 2, 3})
    if (programs[slot]) programs[slot]->Uniform("uViewPos", 1, &eye);
}

const tag_mat4_t& TQVVehicleRenderer::Top() const { return stack.mats[stack.index]; }

float TQVVehicleRenderer::Translucency() const { return shell.color.w; }

TGLProgram* TQVVehicleRenderer::DefaultPassProgram() const {
  static const int kSlotOfMode[4] = {1, 0, 2, 3};
  if (mode < 0 || mode > 3) return nullptr;
  return programs[kSlotOfMode[mode]];
}

// ---------------------------------------------------------------------------------------------
// Passes
// ---------------------------------------------------------------------------------------------

void TQVVehicleRenderer::BeginDraw(TGLProgram* program) {
  // Counts nested pairs. Draw opens one around passes that open their own, and only the outermost
  // applies the model transform; otherwise scale and offset would be multiplied in twice.
  depth += 1;
  if (program) program->Use();
  if (depth == 1) {
    MSTK_push(&stack);
    const tag_mat4_t shift = translation(offset[0], offset[1], offset[2]);
    // Taken after the push, which moves the index. The result is view x scale x shift, so a vertex
    // v goes to s * (v + offset) before the projection.
    tag_mat4_t* top = &stack.mats[stack.index];
    mat4_mul_into(top, &model_scale, nullptr);
    mat4_mul_into(top, &shift, nullptr);
  }
  if (!program) return;
  const tag_mat4_t model_matrix = identity();
  program->Uniform("uProjection", 1, &Top());
  program->Uniform("uModel", 1, &model_matrix);
  program->Uniform("uCC", 1, &kOpaque);
}

// Owed once for each BeginDraw, even one given a null program. The pop at depth zero brings back
// the bare projection view that DrawWheels needs.
void TQVVehicleRenderer::EndDraw() {
  depth -= 1;
  if (depth == 0) MSTK_pop(&stack);
}

int TQVVehicleRenderer::DrawShell(TGLProgram* program) {
  if (!program) return 1;
  BeginDraw(program);
  program->DisableArrayMode(-1);
  shell.BindBuffer(program, kPolyVertexStride);
  if (is_set(Translucency()) && has_attribute(program, "aColor"))
    program->Attribute(attribute_location(program, "aColor"), shell.color);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, shell.tri.GetHandle());
  if (shell.GetIndiceCount() > 0) draw_bound(shell);
  EndDraw();
  return 1;
}

int TQVVehicleRenderer::DrawChrome(TGLProgram* program) {
  if (!program) return 1;
  BeginDraw(program);
  set_colour_factor(program, Translucency());
  draw_part(chromeparts, program);
  EndDraw();
  return 1;
}

int TQVVehicleRenderer::DrawBody(TGLProgram* program) {
  if (!program) return 1;
  BeginDraw(program);
  body.BindBuffer(program, kPolyVertexStride);
  if (has_attribute(program, "aTexCoord"))
    program->Attribute(attribute_location(program, "aTexCoord"), tag_vec2_f32{1.0f / 1024, 1.0f / 1024});
  set_colour_factor(program, Translucency());
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, body.tri.GetHandle());
  draw_bound(body);
  EndDraw();
  return 1;
}

int TQVVehicleRenderer::DrawGlasses(TGLProgram* program) {
  if (!program) program = DefaultPassProgram();
  if (!program) return 1;
  const float a = Translucency();

  BeginDraw(program);
  windshields.BindBuffer(program, kPolyVertexStride);
  if (is_set(windshields.color.w) && has_attribute(program, "aColor")) {
    // The translucency is multiplied into a copy, so the stored colour stays as set: 0.5 with a
    // translucency of 0.4 draws at 0.2.
    tag_vec4_f32 c = windshields.color;
    if (is_set(a)) c.w *= a;
    program->Attribute(attribute_location(program, "aColor"), c);
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, windshields.tri.GetHandle());
  draw_bound(windshields);
  EndDraw();

  BeginDraw(program);
  clearparts.BindBuffer(program, kPolyVertexStride);
  if (is_set(a)) set_colour_factor(program, a);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, clearparts.tri.GetHandle());
  draw_bound(clearparts);
  EndDraw();
  return 1;
}

int TQVVehicleRenderer::DrawWheels(TGLProgram* program, int part) {
  if (!program) return 0;
  const float a = Translucency();
  program->Use();
  // Top() has to be the bare projection view here, so this pass belongs outside a BeginDraw and
  // EndDraw pair: wheel_base already contains the model scale.
  program->Uniform("uProjection", 1, &Top());
  // Keeps the wheels more visible than the body: a translucency of 0.5 gives 0.65, and one just
  // above zero still gives 0.3.
  const tag_vec4_f32 cc = is_set(a) ? tag_vec4_f32{1, 1, 1, a * 0.7f + 0.3f} : kOpaque;
  program->Uniform("uCC", 1, &cc);
  if (part < 0 || part > 2 || !model) return 1;

  const QV_VEHICLE_SPEC* spec = model->spec;
  const QV_VEHICLE_STATE* state = model->state;
  // Axle positions count from the rear end: an overhang of 900 and a wheelbase of 2800 put the
  // front axle at 3700.
  const float front_y = spec->rear_overhang + spec->wheelbase, rear_y = spec->rear_overhang;
  const float x[4] = {spec->front_wheel_track / 2, -spec->front_wheel_track / 2, spec->rear_wheel_track / 2,
                      -spec->rear_wheel_track / 2};
  const float y[4] = {front_y, front_y, rear_y, rear_y};
  static const int kSteerOf[2] = {1, 0};       // wheel_steer entry of front right, front left
  static const int kRollOf[4] = {1, 0, 3, 2};  // wheel_roll entry of wheel k
  TQVPolyRenderer* parts = part == 0 ? tires : part == 1 ? rims : calipers;

  for (int k = 0; k < 4; ++k) {
    TQVPolyRenderer& p = parts[k];
    bind_part(p, program);
    // With the radius as its centre height, the tire stands on z 0.
    tag_mat4_t m = translation(x[k], y[k], wheel_radius[k]);
    // Only the front pair steers, and calipers steer but do not roll. Without a live state the
    // wheels stay straight.
    if (steer_wheels && k < 2 && state) mat4_rotate(&m, state->wheel_steer[kSteerOf[k]], kAxisZ, &m);
    if (roll_wheels && part < 2 && state) mat4_rotate(&m, -state->wheel_roll[kRollOf[k]], kAxisX, &m);
    // Multiplied on the right, so the mesh is centred and scaled before the rotations and the
    // placement act on it.
    mat4_mul_into(&m, &wheel_base[k], nullptr);
    program->Uniform("uModel", 1, &m);
    draw_bound(p);
  }
  return 1;
}

int TQVVehicleRenderer::Draw(TGLProgram* /*unused*/, bool glasses, bool wheels) {
  const float a = Translucency();
  auto draw_wheels = [&] {
    DrawWheels(programs[1], 0);
    DrawWheels(programs[3], 1);
    DrawWheels(programs[1], 2);
  };
  // A translucent body lies over its wheels; an opaque one covers them.
  if (wheels && is_set(a)) draw_wheels();

  TGLProgram* shell_program = mode == 0 ? programs[1] : mode == 2 ? programs[2] : programs[0];
  if (mode == 2 && shell_program) {
    shell_program->Use();
    glActiveTexture(GL_TEXTURE0);
    env_map.Bind();
    shell_program->Uniform("uTexture0", 0);
  }
  DrawShell(shell_program);

  // Without a chrome program the shell's program serves chrome and glasses; with neither, the body
  // is skipped as well.
  TGLProgram* chrome_program = programs[3] ? programs[3] : shell_program;
  if (chrome_program) {
    BeginDraw(chrome_program);
    chrome_program->Use();
    glActiveTexture(GL_TEXTURE0);
    env_map.Bind();
    chrome_program->Uniform("uTexture0", 0);
    DrawChrome(chrome_program);
    DrawBody(programs[1]);
    if (glasses) DrawGlasses(chrome_program);
    EndDraw();
  }

  // The exact complement of is_set, so the wheels are drawn once for any translucency, NaN
  // included.
  if (wheels && a == 0.0f) draw_wheels();
  return 1;
}
