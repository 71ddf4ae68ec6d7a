/*
 * Uploads a vehicle's meshes and draws them part by part. SetModel derives the scale, the
 * placement and the wheel matrices from the mesh boxes and the vehicle description, and the draw
 * methods use them until ReleaseModel. The view matrix sits on top of a matrix stack: the
 * outermost BeginDraw pushes it multiplied by the body's placement, nested passes share that
 * entry, and the matching EndDraw pops it. Wheels carry their whole placement in their own matrix,
 * so they are drawn outside such a pair. SetViewMatrix has to precede the draws of a view, also
 * outside a pair.
 */
#include "render/qvsvm_vehicle_renderer.h"

#include <algorithm>
#include <cstring>

#include "host/qvsvm_records.h"
#include "model/qvsvm_model.h"
#include "render/qvsvm_gl_check.h"
#include "scene/qvsvm_camera.h"

namespace {

constexpr tag_vec4_f32 kOpaque = {1, 1, 1, 1};
constexpr float kAxisX[4] = {1, 0, 0, 0};
constexpr float kAxisZ[4] = {0, 0, 1, 0};

// Wheel i's entries of the vehicle input's wheel angles (FL, FR steering; FL, FR, RL, RR roll).
constexpr int kSteerAngleOfWheel[2] = {1, 0};
// The wheels run FR, FL, RR, RL, so wheel 0 reads entry 3 (FR roll) and wheel 3 reads entry 4 (RL
// roll).
constexpr int kRollAngleOfWheel[4] = {3, 2, 5, 4};

// Gives -1 when the linked program has no active attribute of that name; callers test for it
// before setting a value.
GLint AttribLocation(TGLProgram* program, const char* name) {
  return glGetAttribLocation(program->GetHandle(), name);
}

// "uCC" of the chrome and body passes: the vehicle alpha, opaque when there is none.
void SetAlphaFactor(TGLProgram* program, float alpha) {
  const tag_vec4_f32 cc = alpha != 0 ? tag_vec4_f32{1, 1, 1, alpha} : kOpaque;
  program->Uniform("uCC", 1, &cc);
}

void RotateBy(tag_mat4_t* m, float angle, const float axis[4]) {
  qv::mat4_rotate_axis_angle(reinterpret_cast<qv::mat4_t*>(m), angle, axis);
}

// Starts inside out, minima at 1e10 and maxima at -1e10, so the first vertex grown into the box
// sets all six values.
void ResetBox(float box[6]) {
  for (int i = 0; i < 3; ++i) box[i] = 1e10f, box[3 + i] = -1e10f;
}

void GrowBox(float box[6], const QVX_POLY_VERTEX* vertices) {
  const int n = qv::rcm_length(vertices);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i) {
      box[i] = std::min(box[i], vertices[k].vtx[i]);
      box[3 + i] = std::max(box[3 + i], vertices[k].vtx[i]);
    }
}

}  // namespace

// --- matrices ---

tag_mat4_t Mat4Diagonal(float x, float y, float z) {
  tag_mat4_t m{};
  // Elements are stored column by column: the diagonal is at 0, 5, 10 and 15, and a translation at
  // 12 to 14.
  m.m[0] = x, m.m[5] = y, m.m[10] = z, m.m[15] = 1;
  return m;
}

tag_mat4_t Mat4Identity() { return Mat4Diagonal(1, 1, 1); }

tag_mat4_t Mat4Translation(float x, float y, float z) {
  tag_mat4_t m = Mat4Identity();
  m.m[12] = x, m.m[13] = y, m.m[14] = z;
  return m;
}

// --- one mesh ---

void TQVPolyRenderer::SetModel(QVX_POLY_MODEL* poly) {
  // The pointer is kept, not the mesh: GetIndiceCount reads the index array through it at draw
  // time, so the mesh must outlive this part or its Release.
  model = poly;
  // The old attribute list goes first; otherwise a second SetModel would register the same three
  // attributes again.
  qv::rcm_free(&vtx.registers);
  // Offsets follow the vertex layout: three position floats fill bytes 0 to 11, three normal
  // floats 12 to 23, and four colour bytes start at 24.
  vtx.Register(ATTRIB_POSITION, qvx_attrib_format(QVX_GL_FLOAT, 3), 0)
      .Register(ATTRIB_NORMAL, qvx_attrib_format(QVX_GL_FLOAT, 3), 12)
      .Register(ATTRIB_COLOR, qvx_attrib_format(QVX_GL_UBYTE, 4), 24);
  const QVX_POLY_VERTEX* v = poly ? poly->vertices : nullptr;
  const uint32_t* i = poly ? poly->indices : nullptr;
  vtx.Upload(v, (GLsizeiptr)qv::rcm_length(v) * kPolyVertexStride, GL_STATIC_DRAW);
  tri.Upload(i, (GLsizeiptr)qv::rcm_length(i) * 4, GL_STATIC_DRAW);
}

int TQVPolyRenderer::BindBuffer(TGLProgram* program, int stride) { return vtx.BindTo(program, stride); }

int TQVPolyRenderer::GetIndiceCount() const { return model ? qv::rcm_length(model->indices) : 0; }

// Buffers and mesh pointer go back to empty, after which GetIndiceCount gives 0; the part's color
// is left as it was.
void TQVPolyRenderer::Release() {
  vtx = TGLAttribBuffer();
  tri = TGLIndexBuffer();
  model = nullptr;
}

// --- vehicle ---

TQVVehicleRenderer::TQVVehicleRenderer() {
  for (auto& box : tire_box) ResetBox(box);
  // Entry 0 holds the view matrix and one more is used while a pass is open, as nested passes do
  // not push.
  stack.m = static_cast<qv::mat4_t*>(qv::rcm_data(qv::rcm_alloc(4, sizeof(qv::mat4_t))));
  const tag_mat4_t identity = Mat4Identity();
  if (stack.m) std::memcpy(&stack.m[0], &identity, sizeof identity);
}

TQVVehicleRenderer::~TQVVehicleRenderer() { qv::rcm_free(&stack.m); }

TQVVehicleRenderer& VehicleRenderer() {
  static TQVVehicleRenderer renderer;
  return renderer;
}

TQVVehicleRenderer& PdcRenderer2D() {
  // Statics are destroyed in reverse order of construction, so this renderer also goes before the
  // vehicle view's.
  VehicleRenderer();  // the vehicle view's renderer is constructed first
  static TQVVehicleRenderer renderer;
  return renderer;
}

int TQVVehicleRenderer::SetModel(TQVVehicle* vehicle) {
  QVX_POLY_MODEL* mesh = vehicle->mesh;
  shell.SetModel(&mesh[QV_MESH_SHELL]);
  body.SetModel(&mesh[QV_MESH_BODY]);
  windshields.SetModel(&mesh[QV_MESH_GLASS]);
  clearparts.SetModel(&mesh[QV_MESH_CLEAR]);
  chromeparts.SetModel(&mesh[QV_MESH_CHROME]);

  const QV_VEHICLE_SPEC* spec = vehicle->description;
  const float* bbox = vehicle->bbox;
  // Scale from mesh units to the description's millimetres, taken along y: a length of 4800 over a
  // mesh from -2.4 to 2.4 gives 1000.
  const float s = spec->length / (bbox[4] - bbox[1]);
  scale[0] = scale[1] = scale[2] = s;
  scale_matrix = Mat4Diagonal(s, s, s);
  translation[0] = 0;
  // In mesh units, as it is applied before the scale. It puts the rear end at y = 0: with a
  // minimum of -2.4 the mesh moves by 2.4 and spans 0 to 4800 mm.
  translation[1] = -bbox[1];
  // Puts the top of the box at the vehicle's height: 1500 mm at scale 1000 with the top at 1.6
  // gives 1.5 - 1.6 = -0.1.
  translation[2] = spec->height / s - bbox[5];

  for (int i = 0; i < 4; ++i) {
    tires[i].SetModel(&mesh[QV_MESH_TIRES + i]);
    rims[i].SetModel(&mesh[QV_MESH_RIMS + i]);
    calipers[i].SetModel(&mesh[QV_MESH_CALIPERS + i]);
    pdc_front[i].SetModel(&mesh[QV_MESH_PDC_FRONT + i]);
    pdc_rear[i].SetModel(&mesh[QV_MESH_PDC_REAR + i]);
    pdc_side[i].SetModel(&mesh[QV_MESH_PDC_SIDE + i]);
    float* box = tire_box[i];
    ResetBox(box);
    GrowBox(box, mesh[QV_MESH_TIRES + i].vertices);
    // Half the tire's extent in z, in millimetres: a box from -0.33 to 0.33 at scale 1000 gives
    // 330.
    wheel_radius[i] = zone_radius[i] = (box[5] - box[2]) * 0.5f * s;
    const tag_mat4_t to_centre =
        Mat4Translation(-(box[0] + box[3]) / 2, -(box[1] + box[4]) / 2, -(box[2] + box[5]) / 2);
    // Moves the tire's centre to the origin, then scales. Rims and calipers use the same matrix,
    // so all three turn about the tire's centre and keep their places relative to it.
    wheel_base[i] = zone_base[i] = Mat4Product(scale_matrix, to_centre);
  }
  model = vehicle;
  return 1;
}

void TQVVehicleRenderer::ReleaseModel() {
  for (TQVPolyRenderer* part : {&shell, &body, &clearparts, &chromeparts, &windshields}) part->Release();
  for (TQVPolyRenderer* group : {tires, rims, calipers, pdc_front, pdc_rear, pdc_side})
    for (int i = 0; i < 4; ++i) group[i].Release();
  // The programs are forgotten here, not deleted. Until they are set again, Draw has nothing to
  // draw with, even after a new SetModel.
  for (TGLProgram*& program : programs) program = nullptr;
  env_map = TGLTexture3D();
  model = nullptr;
  for (int i = 0; i < 4; ++i) {
    ResetBox(tire_box[i]);
    wheel_radius[i] = zone_radius[i] = 0;
    wheel_base[i] = zone_base[i] = zone_matrix[i] = tag_mat4_t{};
  }
  scale_matrix = zone_scale_matrix = tag_mat4_t{};
  for (int i = 0; i < 3; ++i) scale[i] = translation[i] = 0;
}

const tag_mat4_t& TQVVehicleRenderer::Top() const {
  return *reinterpret_cast<const tag_mat4_t*>(&stack.m[stack.depth]);
}

// Overwrites the top entry instead of pushing. Inside an open BeginDraw it would replace the
// placed matrix and be lost at the pop.
void TQVVehicleRenderer::SetViewMatrix(const tag_mat4_t& projection_view) {
  std::memcpy(&stack.m[stack.depth], &projection_view, sizeof projection_view);
}

void TQVVehicleRenderer::SetViewPosition(const tag_vec3_f32& eye) {
  // The matte program gets no eye position, and a mode without a program is skipped.
  for (int mode : {QV_SHADE_PHONG, QV_SHADE_REFLECT, QV_SHADE_CHROME})
    if (programs[mode]) programs[mode]->Uniform("uViewPos", 1, &eye);
}

void TQVVehicleRenderer::BeginDraw(TGLProgram* program) {
  nesting += 1;
  program->Use();
  // Only the outermost call places the model; a second push would apply scale and translation
  // twice.
  if (nesting == 1) {
    // The new top must start as a copy of the view matrix, because the product at the end of this
    // block reads it.
    tag_mat4_t* top = reinterpret_cast<tag_mat4_t*>(qv::mat4_stack_push(&stack));
    tag_mat4_t model_matrix;
    if (model_params.enable) {
      const float* k = model_params.scale;
      const float* p = model_params.translation;
      // The rightmost factor acts first: a vertex is moved in mesh units, then scaled by the
      // adjustment and the model scale. With scale 1000 and factor 1, a translation of 0.1 moves
      // the vehicle by 100 mm.
      model_matrix =
          Mat4Product(Mat4Product(scale_matrix, Mat4Diagonal(k[0], k[1], k[2])),
                      Mat4Translation(translation[0] + p[0], translation[1] + p[1], translation[2] + p[2]));
    } else {
      model_matrix =
          Mat4Product(scale_matrix, Mat4Translation(translation[0], translation[1], translation[2]));
    }
    *top = Mat4Product(*top, model_matrix);
  }
  const tag_mat4_t identity = Mat4Identity();
  program->Uniform("uProjection", 1, &Top());
  // The placement is already part of uProjection, so uModel must be the identity here; DrawWheels
  // leaves a wheel's matrix in it.
  program->Uniform("uModel", 1, &identity);
  // Every pass starts opaque, so a pass with an alpha of its own has to set uCC after BeginDraw.
  program->Uniform("uCC", 1, &kOpaque);
}

// A stray EndDraw keeps the count at 0: below it the next BeginDraw would not push the model
// matrix and every later pass would draw unplaced.
void TQVVehicleRenderer::EndDraw() {
  if (nesting <= 0) return;
  nesting -= 1;
  if (nesting == 0) qv::MSTK_pop(&stack);
}

// Binds the environment cube map on unit 0 for the program's "uTexture0".
void TQVVehicleRenderer::BindEnvironment(TGLProgram* program) {
  // A sampler uniform belongs to the program in use, so the program is made current before
  // uTexture0 is set.
  program->Use();
  QV_GL(glActiveTexture(GL_TEXTURE0));
  env_map.Bind();
  program->Uniform("uTexture0", 0);
}

int TQVVehicleRenderer::DrawShell(TGLProgram* program) {
  if (!model) return 1;
  BeginDraw(program);
  program->Use();
  program->DisableArrayMode(-1);
  shell.BindBuffer(program, kPolyVertexStride);
  const GLint colour = AttribLocation(program, "aColor");
  // With a vehicle alpha, one colour for the whole shell replaces the vertex colours. It follows
  // BindBuffer, which sets up the mesh's colour attribute. The shell's opacity comes from this
  // colour, as uCC stays opaque.
  if (VehicleAlpha() != 0 && colour >= 0) program->Attribute(colour, shell.color);
  QV_GL_AS("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, shell.tri.GetHandle())",
           glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, shell.tri.GetHandle()));
  const GLsizei indice_cnt = shell.GetIndiceCount();
  if (indice_cnt > 0)
    QV_GL_AS("glDrawElements(GL_TRIANGLES, indice_cnt, QV_INDICE_TYPE, NULL)",
             glDrawElements(GL_TRIANGLES, indice_cnt, QV_INDICE_TYPE, nullptr));
  EndDraw();
  return 1;
}

int TQVVehicleRenderer::DrawChrome(TGLProgram* program) {
  if (!model) return 1;
  BeginDraw(program);
  // Has to come after BeginDraw, which sets uCC back to opaque.
  SetAlphaFactor(program, VehicleAlpha());
  chromeparts.BindBuffer(program, kPolyVertexStride);
  QV_GL_AS("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, chromeparts.tri.GetHandle())",
           glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, chromeparts.tri.GetHandle()));
  QV_GL_AS("glDrawElements(GL_TRIANGLES, chromeparts.GetIndiceCount(), QV_INDICE_TYPE, NULL)",
           glDrawElements(GL_TRIANGLES, chromeparts.GetIndiceCount(), QV_INDICE_TYPE, nullptr));
  EndDraw();
  return 1;
}

int TQVVehicleRenderer::DrawBody(TGLProgram* program) {
  if (!model) return 1;
  BeginDraw(program);
  body.BindBuffer(program, kPolyVertexStride);
  const GLint tex_coord = AttribLocation(program, "aTexCoord");
  // The vertex layout carries no texture coordinates, so a program that wants them gets one fixed
  // coordinate for the whole body.
  if (tex_coord >= 0) program->Attribute(tex_coord, tag_vec2_f32{1.0f / 1024, 1.0f / 1024});
  SetAlphaFactor(program, VehicleAlpha());
  QV_GL_AS("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, body.tri.GetHandle())",
           glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, body.tri.GetHandle()));
  QV_GL_AS("glDrawElements(GL_TRIANGLES, body.GetIndiceCount(), QV_INDICE_TYPE, NULL)",
           glDrawElements(GL_TRIANGLES, body.GetIndiceCount(), QV_INDICE_TYPE, nullptr));
  EndDraw();
  return 1;
}

int TQVVehicleRenderer::DrawGlasses(TGLProgram* program) {
  if (!model) return 1;
  // A null program means the current shading mode's own; if that is missing too, nothing is drawn
  // and the result is still 1.
  if (!program && shading_mode >= 0 && shading_mode <= 3) program = programs[shading_mode];
  if (!program) return 1;
  const float alpha = VehicleAlpha();

  BeginDraw(program);
  windshields.BindBuffer(program, kPolyVertexStride);
  const GLint colour = AttribLocation(program, "aColor");
  if (windshields.color.w != 0 && colour >= 0) {
    // Works on a copy, so the stored glass colour does not fade further with each frame: a glass
    // alpha of 0.5 under a vehicle alpha of 0.6 is drawn with 0.3.
    tag_vec4_f32 glass = windshields.color;
    if (alpha != 0) glass.w *= alpha;
    program->Attribute(colour, glass);
  }
  QV_GL_AS("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, windshields.tri.GetHandle())",
           glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, windshields.tri.GetHandle()));
  QV_GL_AS("glDrawElements(GL_TRIANGLES, windshields.GetIndiceCount(), QV_INDICE_TYPE, NULL)",
           glDrawElements(GL_TRIANGLES, windshields.GetIndiceCount(), QV_INDICE_TYPE, nullptr));
  EndDraw();

  // A second pair resets uCC for the clear parts. When called from Draw, both pairs are nested and
  // push nothing.
  BeginDraw(program);
  clearparts.BindBuffer(program, kPolyVertexStride);
  if (alpha != 0) SetAlphaFactor(program, alpha);
  QV_GL_AS("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, clearparts.tri.GetHandle())",
           glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, clearparts.tri.GetHandle()));
  QV_GL_AS("glDrawElements(GL_TRIANGLES, clearparts.GetIndiceCount(), QV_INDICE_TYPE, NULL)",
           glDrawElements(GL_TRIANGLES, clearparts.GetIndiceCount(), QV_INDICE_TYPE, nullptr));
  EndDraw();
  return 1;
}

// Wheel i placed in millimetres: at its axle and track from the description, its radius above
// the ground, steered (front wheels) and rolled (tires and rims) by the vehicle input.
tag_mat4_t TQVVehicleRenderer::WheelMatrix(int i, int kind) const {
  const QV_VEHICLE_SPEC* spec = model->description;
  // Measured from the rear end, which SetModel puts at y = 0: an overhang of 1000 and a wheelbase
  // of 2800 put the rear axle at 1000 and the front one at 3800.
  const float front_y = spec->rear_overhang + spec->wheelbase, rear_y = spec->rear_overhang;
  const float x[4] = {spec->front_wheel_track / 2, -spec->front_wheel_track / 2, spec->rear_wheel_track / 2,
                      -spec->rear_wheel_track / 2};
  const float y[4] = {front_y, front_y, rear_y, rear_y};
  const float z = wheel_radius[i];
  tag_mat4_t m;
  if (model_params.enable) {
    const float* k = model_params.scale;
    const float* p = model_params.translation;
    // Must match the adjustment in BeginDraw, or the wheels drift from the body. The translation
    // is in mesh units and so takes the model scale too: x 800, factor 1.1, scale 1000 and
    // translation 0.01 give 880 + 11 = 891 mm.
    m = Mat4Product(Mat4Translation(k[0] * x[i] + k[0] * scale[0] * p[0],
                                    k[1] * y[i] + k[1] * scale[1] * p[1], k[2] * z + k[2] * scale[2] * p[2]),
                    Mat4Diagonal(k[0], k[1], k[2]));
  } else {
    m = Mat4Translation(x[i], y[i], z);
  }
  const QV_VEHICLE_INPUT* input = model->input;
  // Steering is applied before the roll, so a front wheel rolls about its steered axle; calipers
  // steer with it but do not roll.
  if (input && wheel_steer && i < 2) RotateBy(&m, input->wheel_angles[kSteerAngleOfWheel[i]], kAxisZ);
  if (input && wheel_roll && kind != QV_WHEEL_CALIPERS)
    RotateBy(&m, -input->wheel_angles[kRollAngleOfWheel[i]], kAxisX);
  // The last factor acts first on a vertex, so the wheel is centred and scaled before it is
  // turned, and turns about its own centre.
  return Mat4Product(m, wheel_base[i]);
}

int TQVVehicleRenderer::DrawWheels(TGLProgram* program, int kind) {
  if (!program) return 0;
  const float alpha = VehicleAlpha();
  program->Use();
  // Uses the view matrix as it stands. Inside an open BeginDraw the top entry would hold the
  // body's placement and the wheels would be placed twice.
  program->Uniform("uProjection", 1, &Top());
  // Wheels fade less than the body and never below 0.3: a vehicle alpha of 0.5 gives 0.3 + 0.35 =
  // 0.65. An alpha of 0 means opaque.
  const tag_vec4_f32 cc = alpha != 0 ? tag_vec4_f32{1, 1, 1, 0.3f + 0.7f * alpha} : kOpaque;
  program->Uniform("uCC", 1, &cc);
  if (!model || kind < QV_WHEEL_TIRES || kind > QV_WHEEL_CALIPERS) return 1;
  TQVPolyRenderer* group = kind == QV_WHEEL_TIRES ? tires : kind == QV_WHEEL_RIMS ? rims : calipers;
  for (int i = 0; i < 4; ++i) {
    TQVPolyRenderer* obj = &group[i];
    obj->BindBuffer(program, kPolyVertexStride);
    QV_GL_AS("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, obj->tri.GetHandle())",
             glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, obj->tri.GetHandle()));
    const tag_mat4_t m = WheelMatrix(i, kind);
    // Set anew for each wheel, as the four share the program but not the position or angles.
    program->Uniform("uModel", 1, &m);
    QV_GL_AS("glDrawElements(GL_TRIANGLES, obj->GetIndiceCount(), QV_INDICE_TYPE, NULL)",
             glDrawElements(GL_TRIANGLES, obj->GetIndiceCount(), QV_INDICE_TYPE, nullptr));
  }
  return 1;
}

int TQVVehicleRenderer::Draw(TGLProgram* /*unused*/, bool with_glasses) {
  if (!model) return 1;
  TGLProgram* matte = programs[QV_SHADE_MATTE];
  auto draw_wheels = [&] {
    DrawWheels(matte, QV_WHEEL_TIRES);
    DrawWheels(programs[QV_SHADE_CHROME], QV_WHEEL_RIMS);
    DrawWheels(matte, QV_WHEEL_CALIPERS);
  };
  // A translucent body lies over its wheels; an opaque one covers them.
  if (VehicleAlpha() != 0) draw_wheels();

  // A mode other than matte and reflect takes the phong program for the shell.
  TGLProgram* shell_program = shading_mode == QV_SHADE_MATTE     ? matte
                              : shading_mode == QV_SHADE_REFLECT ? programs[QV_SHADE_REFLECT]
                                                                 : programs[QV_SHADE_PHONG];
  if (shell_program) {
    if (shading_mode == QV_SHADE_REFLECT) BindEnvironment(shell_program);
    DrawShell(shell_program);
  }
  // Without a chrome program, the shell's own serves for chrome and glass.
  TGLProgram* q = programs[QV_SHADE_CHROME] ? programs[QV_SHADE_CHROME] : shell_program;
  if (q) {
    BeginDraw(q);  // one model push for chrome, body and glass
    BindEnvironment(q);
    DrawChrome(q);
    // The nested BeginDraw makes matte current and leaves the placement alone; DrawGlasses
    // switches back to q through its own BeginDraw.
    if (matte) DrawBody(matte);
    // Glass comes after shell, chrome and body, so that what lies behind it is already in the
    // frame when it is blended.
    if (with_glasses) DrawGlasses(q);
    EndDraw();
  }
  if (VehicleAlpha() == 0) draw_wheels();
  return 1;
}
