#pragma once
// The vehicle renderer of the core: the model's 29 meshes in GPU buffers, placed in
// millimetres from the vehicle description (rear end at y = 0, top at the description's
// height), drawn per part with the programs "phong", "matte", "reflect" and "chrome": the shell
// in its paint colour with an optional cube-map reflection, chrome, body, glass and clear parts,
// and four wheels that steer and roll with the vehicle input.
//
// Two renderers live for the whole process: the first draws the vehicle view, the 3D pass and
// the vehicle capture; the second the parking-sensor zones of the 2D camera views.
//
// The vehicle alpha is the shell colour's alpha. 0 means no override: the shell keeps its vertex
// colours, everything is opaque and the wheels are drawn after the body; any other alpha draws
// them first, so that a translucent body lies over them.
//
// Every draw is glDrawElements of GL_TRIANGLES with 32-bit indices (GL_OES_element_index_uint).
// Loop thread only, with the display's context current.
#include <cstdint>

#include "qvx/qvx_core.h"
#include "qvx_gles2.h"
#include "qvx_types.h"

class TQVVehicle;
struct QVX_POLY_MODEL;

#define QV_INDICE_TYPE GL_UNSIGNED_INT

// One mesh on the GPU.
class TQVPolyRenderer {
 public:
  TQVPolyRenderer() = default;
  TQVPolyRenderer(const TQVPolyRenderer&) = delete;
  TQVPolyRenderer& operator=(const TQVPolyRenderer&) = delete;

  // Keeps the model, registers position (byte 0), normal (12) and colour (24, normalised bytes)
  // and uploads vertices (28 bytes each) and indices (4 bytes each).
  void SetModel(QVX_POLY_MODEL* model);
  int BindBuffer(TGLProgram* program, int stride);
  int GetIndiceCount() const;
  // Deletes both GL buffers and forgets the model; the override colour stays.
  void Release();

  TGLAttribBuffer vtx;
  QVX_POLY_MODEL* model = nullptr;  // not owned
  TGLIndexBuffer tri;
  tag_vec4_f32 color = {0, 0, 0, 0};  // override colour: used by the shell and the windshields
};

constexpr int kPolyVertexStride = 28;

// The core's vehicle-model parameters, copied in each frame by the vehicle view.
struct QV_MODEL_PARAMS {
  uint8_t enable = 0;
  float scale[3] = {1, 1, 1};
  float translation[3] = {0, 0, 0};
};

enum { QV_SHADE_MATTE = 0, QV_SHADE_PHONG = 1, QV_SHADE_REFLECT = 2, QV_SHADE_CHROME = 3 };
enum { QV_WHEEL_TIRES = 0, QV_WHEEL_RIMS = 1, QV_WHEEL_CALIPERS = 2 };

class TQVVehicleRenderer {
 public:
  TQVVehicleRenderer();
  virtual ~TQVVehicleRenderer();
  TQVVehicleRenderer(const TQVVehicleRenderer&) = delete;
  TQVVehicleRenderer& operator=(const TQVVehicleRenderer&) = delete;

  // Uploads all 29 meshes and derives scale, translation and the wheel placement; 1.
  int SetModel(TQVVehicle* vehicle);
  // Drops what a core gave: the model with its meshes' GL buffers and the placement derived
  // from it, the material programs and the cube map (the context must be current). The
  // colours, shading mode and wheel switches stay. Without a model nothing is drawn.
  void ReleaseModel();
  void SetViewMatrix(const tag_mat4_t& projection_view);  // the matrix stack's top
  // "uViewPos" of the phong program and, when assigned, of reflect and chrome.
  void SetViewPosition(const tag_vec3_f32& eye);
  // Bracket a pass: the outermost BeginDraw pushes view-projection x model.
  void BeginDraw(TGLProgram* program);
  void EndDraw();

  int DrawShell(TGLProgram* program);
  int DrawChrome(TGLProgram* program);
  int DrawBody(TGLProgram* program);
  int DrawGlasses(TGLProgram* program);  // null: the shading mode's program
  // kind: QV_WHEEL_*; 0 for a null program.
  int DrawWheels(TGLProgram* program, int kind);
  // The whole vehicle; the program argument is not used.
  int Draw(TGLProgram* unused, bool with_glasses);
  // The four parking-sensor zones of a group (0 front, 1 rear, 2 side) that see something
  // closer than 1200 mm, placed and coloured by distance; null: the shading mode's program.
  // The caller sets the blend function around the call. 1.
  int DrawPdcs(TGLProgram* program, int group);
  // The rear zones for the mirrored 2D rear camera view: left and right sensors exchanged.
  int DrawPdcs_2DRearView(TGLProgram* program, int unused_group);

  const tag_mat4_t& Top() const;
  int StackDepth() const { return stack.depth; }
  float VehicleAlpha() const { return shell.color.w; }
  TGLProgram*& Program(int mode) { return programs[mode]; }

  // Wheel i's "uModel": placed, steered and rolled as the vehicle input says.
  tag_mat4_t WheelMatrix(int wheel, int kind) const;

  TQVVehicle* model = nullptr;
  float wheel_radius[4] = {};
  tag_mat4_t wheel_base[4] = {};
  float zone_radius[4] = {};
  tag_mat4_t zone_base[4] = {};
  tag_mat4_t zone_matrix[4] = {};
  tag_mat4_t scale_matrix = {};
  tag_mat4_t zone_scale_matrix = {};
  float tire_box[4][6];
  qv::qv_mat4_stack stack = {nullptr, 0};
  float scale[3] = {};
  float translation[3] = {};
  QV_MODEL_PARAMS model_params;
  int32_t nesting = 0;
  TQVPolyRenderer shell, body, clearparts, chromeparts, windshields;
  TQVPolyRenderer tires[4], rims[4], calipers[4], pdc_front[4], pdc_rear[4], pdc_side[4];
  TGLProgram* programs[4] = {};  // by shading mode: matte, phong, reflect, chrome
  TGLTexture3D env_map;
  int32_t shading_mode = QV_SHADE_REFLECT;
  bool wheel_roll = true;
  bool wheel_steer = true;

 private:
  void BindEnvironment(TGLProgram* program);
  // Zone mesh obj of sensor slot i placed at p, tilted about x and turned about z, scaled by
  // 0.08 x the layout's scale, in the given colour: bound, with "uModel" set.
  void PrepareZone(TGLProgram* program, TQVPolyRenderer* obj, int i, const vec3_f32& p, float tilt,
                   float turn, const vec4_f32& colour, const vec3_f32& scale);
};

// The process's two renderers: the vehicle view's, then the 2D camera views' sensor zones.
TQVVehicleRenderer& VehicleRenderer();
TQVVehicleRenderer& PdcRenderer2D();

// Column-major 4 x 4 helpers of the renderer; products by Mat4Product (qvsvm_camera.h).
tag_mat4_t Mat4Translation(float x, float y, float z);
tag_mat4_t Mat4Diagonal(float x, float y, float z);
tag_mat4_t Mat4Identity();
