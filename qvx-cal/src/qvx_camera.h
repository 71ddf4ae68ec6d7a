#pragma once
// QVX_CAMERA: fisheye camera record with its lens polynomial, pose and view matrices, and
// the mappings between world points, texture coordinates and camera-image pixels.
//
// Spaces: texture coordinates are fractions (0..1) of the whole attached image; device image
// coordinates are texture coordinates times the image size; camera image coordinates are
// pixels of the camera's area from its smaller corner, mirrored back when the area is
// mirrored (so they do not depend on the area's orientation).
//
// World frame: camera axes at zero angles are x (image right) = world -y, y (image down) =
// world -z, optical axis = world +x. Angles are degrees.
#include <cstddef>
#include <cstdint>

#include "image/qvx_image.h"
#include "qvx_cal_api.h"
#include "qvx_types.h"
#include "ustr.h"

#define QVX_CAL_VERSION 0x010E0042u

struct QVX_CAMERA {
  QVX_IMAGE* image;     // first-plane size gives w and h; not owned
  tag_vec2_f32 center;  // both in [-1, 1]: fraction of the area size; else pixels
  tag_vec3_f32 axis;    // handed to shaders only; the projection uses (0, 0, 1)
  float k[8];           // lens polynomial k0..k7 (k0..k3 used)
  tag_vec2_f32 f;       // horizontal and vertical scale of the lens radius
  rect_f32 area;        // texture coordinates; left > right / top > bottom mirror
  tag_vec3_f32 pos;     // world position
  float reserved;
  float yaw, pitch, roll;
  tag_mat4_t cam_to_world;  // set by QVX_CAMERA_Update
  tag_mat4_t world_to_cam;  // inverse of cam_to_world
};
static_assert(sizeof(QVX_CAMERA) == 240 && offsetof(QVX_CAMERA, cam_to_world) == 112);

QVX_CAL_API uint32_t qvx_cal_version();

// Writes the defaults over the whole record. Answers 0.
QVX_CAL_API int QVX_CAMERA_Init(QVX_CAMERA* cam);
// Rebuilds cam_to_world = P(pos, yaw, pitch, roll) * C and world_to_cam from it.
QVX_CAL_API void QVX_CAMERA_Update(QVX_CAMERA* cam);
// C: the fixed camera coordinate system (see above).
QVX_CAL_API tag_mat4_t* GetCameraCoordSystem(tag_mat4_t* out);
// P = T(x, y, z) * Rz(yaw) * Ry(pitch) * Rx(roll), angles in degrees.
QVX_CAL_API tag_mat4_t* GetPositionMatrix(tag_mat4_t* out, float x, float y, float z, float yaw, float pitch,
                                          float roll);

// Projects count world points (components 2: (x, y, 0, 1), 3: (x, y, z, 1), 4: homogeneous)
// to camera image coordinates, two floats per point at out + i * out_stride. Strides in bytes.
// A point on the optical axis (or a zero vector) maps to the lens centre; a component count
// other than 2, 3 or 4 writes nothing.
QVX_CAL_API void QVX_CAMERA_MapPhyToStdCoord(const QVX_CAMERA* cam, float* out, int out_stride,
                                             const float* in, int in_stride, size_t count, int components);
// Lens constants mapping a lens radius in direction d to texture coordinate r * d * scale +
// offset inside target (null: the camera's own area).
QVX_CAL_API void QVX_CAMERA_CalcLensCalibConstants(const QVX_CAMERA* cam, tag_vec2_f32* scale,
                                                   tag_vec2_f32* offset, const rect_f32* target);
// Area size in pixels {W, H}.
QVX_CAL_API tag_size2_f32 QVX_CAMERA_GetDims(const QVX_CAMERA* cam);
// Area edges in whole device pixels; top comes from the area's bottom and bottom from its top.
QVX_CAL_API tag_rect_i16 QVX_CAMERA_GetClipRect(const QVX_CAMERA* cam);
QVX_CAL_API tag_vec2_f32 QVX_CAMERA_TexCoordToDevImageCoord(const QVX_CAMERA* cam, tag_vec2_f32 t);
QVX_CAL_API tag_vec2_f32 QVX_CAMERA_TexCoordToCamImageCoord(const QVX_CAMERA* cam, tag_vec2_f32 t);
// Mirrors the points in place by the area's orientation (x = W - x, y = H - y).
QVX_CAL_API void QVX_CAMERA_ConvertImageCoord(const QVX_CAMERA* cam, tag_vec2_f32* points, int count);
// value = limit - value for count floats, stride bytes apart.
QVX_CAL_API void flip_f32(float* values, int count, float limit, int stride);
QVX_CAL_API tag_vec2_f32 StdToClientCoord(tag_vec2_f32 p, tag_vec2_f32 offset, float scale);
// JSON member fragment ("area", "pos", "lens") without enclosing braces. Caller owns it.
QVX_CAL_API ustr QVX_CAMERA_ToJson(const QVX_CAMERA* cam);
// The candidate size (packed height << 16 | width) whose centre lies nearest to the points
// (two floats each, stride bytes apart, 0 meaning 8). sizes null or size_count <= 0: a
// built-in list of common sizes. 0 when none fits.
QVX_CAL_API uint32_t determine_resolution(const void* points, int count, int stride, const uint32_t* sizes,
                                          int size_count);
