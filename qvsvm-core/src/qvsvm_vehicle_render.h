#pragma once
// The three-dimensional vehicle model inside the surround view: shell, body, chrome parts,
// windshields and clear parts, four wheels whose tires, rims and calipers steer and roll with
// the live signals, and the parking-sensor zones (qvsvm_pdc.h). The model is loaded and owned
// by the library's user; the renderer uploads its meshes once and draws them with the programs
// the user puts in its four slots, on the caller's thread and GL context.
//
// Model frame: millimetres, x to the vehicle's right, y forward with 0 at the rear end, z up
// with 0 on the ground. Wheel k: 0 front right, 1 front left, 2 rear right, 3 rear left.
//
// Program slots: 0 shell in mode 1 (and modes other than 0 and 2); 1 shell in mode 0, body,
// tires and calipers; 2 shell in mode 2, with the cube map; 3 chrome parts, glasses and rims.
// The glasses and zone passes given no program take slot (1, 0, 2, 3)[mode].
// Uniforms: "uProjection", "uModel", "uCC" (colour factor), "uViewPos", "uTexture0",
// "uGlobalColor"; attributes by code 10 position, 20 normal, 50 colour, and the constant
// attributes "aColor" and "aTexCoord". The renderer sets no blend or depth state.
//
// Indexed draws use 32-bit indices and need GL_OES_element_index_uint; without it nothing is
// drawn and that is logged once.
#include <cstdint>

#include "math/mat4.h"
#include "qvsvm_api.h"
#include "qvsvm_pdc.h"
#include "qvsvm_poly.h"
#include "qvsvm_vehicle.h"
#include "qvx_gles2.h"

// Live vehicle signals, owned by the user.
struct QV_VEHICLE_STATE {
  float steering_wheel;
  char gear;
  float speed;           // km/h
  float wheel_steer[2];  // front left, front right (radians)
  float wheel_roll[4];   // front left, front right, rear left, rear right (radians)
  uint32_t reserved[4];
  uint16_t pdc_distance[12];  // mm, sensor 4g + k
};

enum {
  QV_PART_BODY = 0,
  QV_PART_SHELL = 1,
  QV_PART_WINDSHIELDS = 2,
  QV_PART_CHROME = 3,
  QV_PART_CLEAR = 4,
  QV_PART_RIMS = 5,
  QV_PART_TIRES = 9,
  QV_PART_CALIPERS = 13,
  QV_PART_PDC_FRONT = 17,
  QV_PART_PDC_REAR = 21,
  QV_PART_PDC_SIDE = 25,
  QV_PART_COUNT = 29,
};

// The vehicle model as the renderer reads it (meshes in model units).
struct TQVVehicle {
  QVX_POLY_MODEL parts[QV_PART_COUNT];
  QV_VEHICLE_SPEC* spec;
  QV_VEHICLE_STATE* state;
  QV_PDC_LAYOUT* pdc_layout;
  float bbox[6];  // min x, y, z, max x, y, z
};

// out = a x b (column-major); out null writes into a. out may be a or b. Answers out.
QVSVM_API tag_mat4_t* mat4_mul_into(tag_mat4_t* a, const tag_mat4_t* b, tag_mat4_t* out);

class QVSVM_API TQVVehicleRenderer {
 public:
  TQVVehicleRenderer();
  TQVVehicleRenderer(const TQVVehicleRenderer& other);
  TQVVehicleRenderer& operator=(const TQVVehicleRenderer& other);
  virtual ~TQVVehicleRenderer();

  // Uploads the meshes and derives the model and wheel placement; 1, or 0 (nothing changed)
  // for a null model or one without a spec.
  int SetModel(TQVVehicle* vehicle);
  void SetViewMatrix(tag_mat4_t projection_view);  // the projection stack's top
  void SetViewPosition(const float* xyz);          // "uViewPos" of slots 0, 2 and 3
  void BeginDraw(TGLProgram* program);
  void EndDraw();
  int Draw(TGLProgram* unused, bool glasses, bool wheels);
  int DrawShell(TGLProgram* program);
  int DrawBody(TGLProgram* program);
  int DrawChrome(TGLProgram* program);
  int DrawGlasses(TGLProgram* program);
  // part 0 tires, 1 rims, 2 calipers; 0 for a null program, else 1.
  int DrawWheels(TGLProgram* program, int part);
  // One group of four parking-sensor zones (0 front, 1 rear, 2 side); 1.
  int DrawPdcs(TGLProgram* program, int group);
  // The same for the rear camera's two-dimensional view, rear zones mirrored left to right.
  int DrawPdcs_2DRearView(TGLProgram* program, int group);

  TGLCommandList commands;
  TQVVehicle* model;
  float wheel_radius[4];
  tag_mat4_t wheel_base[4];  // model scale x T(-tire box centre)
  tag_mat4_t zone_base[4];
  tag_mat4_t zone_matrix[4];
  tag_mat4_t model_scale;
  tag_mat4_t zone_scale;
  float tire_box[4][6];
  MSTK stack;
  float scale[3];
  float offset[3];
  int32_t depth;
  TQVPolyRenderer shell, body, clearparts, chromeparts, windshields;
  TQVPolyRenderer tires[4], rims[4], calipers[4], pdc_front[4], pdc_rear[4], pdc_side[4];
  TGLProgram* programs[4];
  TGLTexture3D env_map;
  int32_t mode;
  bool roll_wheels;
  bool steer_wheels;

 private:
  TGLProgram* DefaultPassProgram() const;
  float Translucency() const;
  const tag_mat4_t& Top() const;
  int DrawZones(TGLProgram* program, int group, bool rear_view);
  void DrawZone(TGLProgram* program, int group, int k, int geometry_index, float rear_tilt_factor);
};
