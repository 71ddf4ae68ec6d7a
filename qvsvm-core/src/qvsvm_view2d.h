#pragma once
// Camera images flat on the screen: one camera's image rotated, scaled and shifted so that
// chosen ground points land at chosen places, with the guide lines over it (the single-camera
// view), and the four camera images as quarters of a rectangle (the calibration view). Also
// the layout of a display tile in pixels and the small matrix functions these views use.
//
// The quad attributes of the views' program: "aPosition" (two floats), "aColor" (four bytes),
// "aTexCoord" (two floats); uniforms "uProjection", "uGlobalColor" and "uTexture0". All calls
// run on the user's GL thread.
#include <cstdint>

#include "qvsvm_api.h"
#include "qvsvm_camera.h"
#include "qvx_gles2.h"
#include "qvx_types.h"

struct CAM_VIEW_2D_PARAMS {
  tag_mat4_t view;      // placed after the orthographic projection
  TGLProgram* program;  // draws the camera quads; null: no quad
  TGLProgram* guide_program;
  int32_t display_height;   // pixels
  tag_size2_i16 quad_size;  // ratio of the single-camera quad; 0 in a half: the camera area's size
  uint8_t zone_layer;       // guide-line layers of the single-camera view
  uint8_t line_layer;
  uint8_t base_layer;
};

struct SINGLE_CAM_VIEW_DESC {
  tag_vec3_f32 a, b, c;  // ground points (x and y used)
  float tx, ty;          // where the image of A is placed
  float dx, dy;          // the direction the image of B -> C is to point
  float sx, sy;          // scale
  uint8_t mode;          // 1: scale only
};

// Pixel viewport of a layout tile (fractions of the display): edges on the display's border
// keep the whole gap, inner edges half of it; an edge pair that meets or crosses collapses to
// 0, 0.
QVSVM_API tag_rect_i16 get_viewport_from_layout(const rect_f32* layout, float gap, tag_rect_i16 display);
// out = out x the transform that places the camera image of A at (tx, ty), B -> C along
// (dx, dy), scaled; units of half the image width.
QVSVM_API tag_mat4_t* BuildSingleCamViewMatrix(tag_mat4_t* out, TQVCamera* camera,
                                               const SINGLE_CAM_VIEW_DESC* desc);
// The quarter (0 top left, 1 top right, 2 bottom left, 3 bottom right) of rect {x, y, width,
// height} strictly containing the point; 255 for none.
QVSVM_API uint8_t isEnterCalibSingView(const float rect[4], tag_vec2_f32 point);
// The four cameras as the quarters of rect {x, y, width, height} (GL pixels). out: the
// projection of the last quad, or identity when the rect is taller than the display.
QVSVM_API tag_mat4_t* ShowCalibCamView(tag_mat4_t* out, const float rect[4], TQVCamera* cameras[4],
                                       const CAM_VIEW_2D_PARAMS* params);
// One camera in the viewport (measured from the display's top) with the guide layers over it.
// out: the projection used, or identity when the viewport is taller than the display.
QVSVM_API tag_mat4_t* ShowSingleCamView(tag_mat4_t* out, tag_rect_i16 viewport, TQVCamera* camera,
                                        const CAM_VIEW_2D_PARAMS* params);

QVSVM_API tag_mat4_t* mat4_ortho(tag_mat4_t* out, float left, float right, float bottom, float top,
                                 float near, float far);
// out = a x b (out null: into a); out may be a or b.
QVSVM_API tag_mat4_t* mat4_mul(const tag_mat4_t* a, const tag_mat4_t* b, tag_mat4_t* out);
// m = m x scale(sx, sy, sz).
QVSVM_API tag_mat4_t* mat4_scale(tag_mat4_t* m, float sx, float sy, float sz);
