#pragma once
// The fisheye camera record of the core and the camera model that calibration and rendering
// share: TQVCamera::MapPhyToStdCoord on the CPU, SetLensCalibParams for the lens programs on
// the GPU ("proj_to_phy", "proj_to_phy_w", "proj_to_phy_l", "proj_to_phy_lw").
//
// Model: pose = T(pos) * Rz(yaw) * Rx(pitch) * Ry(roll) * C, C taking camera x to vehicle x,
// camera y to vehicle -z and the optical axis to vehicle +y; view matrix = pose^-1. A point
// q = view * p (w included) at angle t = acos(q.z / |q|) from the axis lies at
//   centre + scale * (k0 t + k1 t^2 + k2 t^3 + k3 t^4) * q.xy / |q.xy|
// in area pixels; a point on the optical axis lies at the centre.
//
// Pixel centres: image positions are continuous, pixel (i, j) covers [i, i + 1) x [j, j + 1)
// and its centre lies at (i + 0.5, j + 0.5), so that a position is its texture coordinate
// times the image size. Area pixels count from the area's own corner in the unmirrored frame
// (a horizontally mirrored area shows x at area width - x). Code that works in pixel indices
// (the corner refinement) converts with PixelIndexToPosition and PositionToPixelIndex.
#include <cstdint>

#include "qvx/qvx_core.h"
#include "qvx/qvx_var.h"
#include "qvx_types.h"

class TGLProgram;
class TQVVideoCaptureDevice;

constexpr float kPixelCentre = 0.5f;
inline float PixelIndexToPosition(float index) { return index + kPixelCentre; }
inline float PositionToPixelIndex(float position) { return position - kPixelCentre; }

// Column-major product a * b.
mat4_t Mat4Product(const mat4_t& a, const mat4_t& b);

// One calibration marker of a camera (the marker model's record). A grid marker's rect shares
// its storage with pos_phy and pos_img.x (left, top, right = pos_phy; bottom = pos_img.x).
struct MARKER_INFO {
  uint32_t h;
  vec3_f32 pos_phy;  // relative to the anchor
  vec2_f32 pos_img;  // preset image position in area pixels; (0, 0) none
  vec2_i16 blks;     // grid counts; (0, 0) a single point
  vec2_i16 subpix;
  int16_t corner_threshold;
  int16_t cluster_distance;
  rect_i16 search_area;
  uint8_t anchor;  // 0..4

  rect_f32 GetRect() const;
  void SetRect(const rect_f32& r);
};

struct CAM_POS {
  vec3_f32 coord;          // vehicle millimetres
  float yaw, pitch, roll;  // degrees
};

struct LENS_PARAM {
  vec2_f32 center;  // area pixels
  float fov;        // nominal, degrees
  vec4_f32 axis;    // optical axis handed to the lens programs
  vec4_f32 crv;     // k0..k3
};
static_assert(sizeof(LENS_PARAM) == 44);

// One camera position of a camera type: nominal area, pose, lens and scale, and the scatter of
// each value in thousandths (the smart calibration's restarts use value x 0.001 as the
// standard deviation). All floats, so that a reader can check them as one array.
struct CAM_MODEL {
  rect_f32 area;  // fractions of the device image
  CAM_POS pos;
  LENS_PARAM lens;
  vec2_f32 scale;
  CAM_POS pos_std;
  LENS_PARAM lens_std;
  vec2_f32 scale_std;
};
static_assert(sizeof(CAM_MODEL) % sizeof(float) == 0);

// The members the camera's configuration entry fills (reflection descriptor "TQVCamera").
struct QV_CAMERA_RECORD {
  TQVVideoCaptureDevice* device;
  rect_f32 area;  // fractions of the device image; left > right / top > bottom mirror
  CAM_POS pos;
  LENS_PARAM lens;
  LENS_PARAM lens_saved;  // second lens record, cleared when a calibration is read from a file
  vec2_f32 scale;         // horizontal and vertical scale of the lens polynomial
  char* cam_config;       // rcm text
  MARKER_INFO* cal_info;  // rcm array
  int32_t cal_th;
  qv::qv_var_t options;  // the whole configuration entry
};

// Calibration records the camera holds but does not read (calib/qvsvm_cal_points.h,
// calib/qvsvm_cal_record.h).
struct MarkerPoint;
struct CAL_V0;

class TQVCamera : public QV_CAMERA_RECORD {
 public:
  TQVCamera();
  virtual ~TQVCamera();
  TQVCamera(const TQVCamera&) = delete;
  TQVCamera& operator=(const TQVCamera&) = delete;

  // Recomputes the view matrix and the area figures; after every change of pos, lens, area,
  // scale or the device's image size.
  void Update();
  // count points (type 2: x, y; 3: x, y, z; 4: x, y, z, w; strides in bytes) to area pixels.
  // Other types write nothing.
  void MapPhyToStdCoord(float* out, int out_stride, const float* in, int in_stride, int count,
                        int type) const;
  // The camera as JSON members without the enclosing braces (rcm text, the caller frees it).
  char* ToJson() const;
  bool MirroredX() const { return area.left > area.right; }
  bool MirroredY() const { return area.top > area.bottom; }
  // Whether the lens polynomial is k0 * t alone.
  bool LinearLens() const { return lens.crv.y == 0 && lens.crv.z == 0 && lens.crv.w == 0; }

  // Derived by Update.
  mat4_t view;            // vehicle to camera coordinates
  float area_size[2];     // width and height of the area in device pixels
  float inv_area[2];      // 1 / |right - left|, 1 / |bottom - top|
  int16_t pixel_rect[4];  // area edges in device pixels: left, bottom, right, top
  int16_t image_size[2];  // the device image's first plane when last updated

  MarkerPoint* smart_points = nullptr;     // rcm array
  vec2_f32* smart_image_points = nullptr;  // rcm array
  int32_t cal_th2 = 10;
  MARKER_INFO* selected_marker = nullptr;
  // Vehicle-length detection: the marker offsets (mm), the extra y offset of the marker
  // farther along the side, and the magnitudes of dx and dy the fit allows unpenalised.
  float length_dx1 = 0, length_dy1 = 0, length_dx2 = 0, length_dy2 = 0;
  float length_offset = 0, length_limit_x = 0, length_limit_y = 0;
  // The calibration's working record, made on first use and released with the camera.
  CAL_V0* cal_record = nullptr;
  void (*cal_record_destroy)(CAL_V0* record) = nullptr;
  // The camera type's record for this camera, and whether a camera-type file filled it.
  CAM_MODEL cam_model{};
  bool cam_model_read = false;
};

// The reflection descriptors of the camera and marker records.
extern const qv::qv_typeinfo_t kCameraTypeInfo;
extern const qv::qv_typeinfo_t kMarkerInfoTypeInfo;
// Keys "area", "pos", "lens", "scale", "pos_std", "lens_std", "scale_std" of a camera type.
extern const qv::qv_typeinfo_t kCamModelTypeInfo;
// Fills the camera from its configuration entry (defaults stay for absent members); answers
// the record filler's count.
int FillCameraFromVar(TQVCamera* camera, qv::qv_var_t entry);

// Sets the lens uniforms of the program for the camera: "uCameraPosition", "uMapA", "uMapB",
// "uCrv" (a program without it gets k0 folded into "uMapA") and "uAxis". texture: the camera
// image's rectangle in texture coordinates, null for the camera's area.
void SetLensCalibParams(TGLProgram* program, const TQVCamera* camera, const rect_f32* texture);
// The two lens constants of SetLensCalibParams: texture coordinate = map_b + map_a * r * dir.
void LensMapConstants(const TQVCamera* camera, const rect_f32& texture, vec2_f32* map_a, vec2_f32* map_b);
