#pragma once
// Single camera images flat on the screen: a view matrix that turns a chosen line on the
// ground into a chosen screen direction and centres a chosen ground point, and the draw of
// the camera texture into a viewport with the guide-line layers mapped through the camera's
// lens on top. The rendering library's functions of the same names take other records.
#include <cstdint>

#include "qvx_types.h"

class TGLProgram;
class TQVCamera;
struct GuideLineParams;

struct SingleCamViewParams {
  float centre[3];      // ground point the picture is centred on (mm; x, y used)
  float line_start[3];  // alignment line on the ground (mm)
  float line_end[3];
  float translation[2];  // view units, before scaling
  float direction[2];    // screen direction the alignment line takes (y down)
  float scale[2];
  uint8_t mode;  // 0 full placement, 1 scale only, 2 leave the matrix
};

struct SingleCamView {
  mat4_t matrix;              // column-major, from BuildSingleCamViewMatrix
  TGLProgram* image_program;  // draws the camera texture; null: no image
  TGLProgram* line_program;   // the guide lines' program ("proj_to_cam")
  int32_t display_height;     // pixels
  uint32_t target_size;       // width | height << 16; a 0 half: the camera area's size
  uint8_t static_lines, dynamic_lines, sweep_lines;
  const GuideLineParams* line_tuning;  // the host's guide-line tuning; null: untuned
};

// The camera's device image size in pixels (0 without a device or image).
void SingleCamImageSize(const TQVCamera* camera, float* width, float* height);

// Changes m in place by the parameters' mode; a full placement for a camera without an image
// logs a warning and leaves m.
void BuildSingleCamViewMatrix(mat4_t* m, const TQVCamera* camera, const SingleCamViewParams* params);

// The orthographic half extents that show the camera image at one screen pixel per image
// pixel in a w x h viewport: f = w / image width, e = h x f / w.
struct SingleCamExtent {
  float f, e;
};
SingleCamExtent SingleCamViewExtent(float viewport_w, float viewport_h, float image_width);
// The projection of that extent (near 4096, far -4096).
mat4_t SingleCamViewProjection(float viewport_w, float viewport_h, float image_width);
// The quad's half height: target height / target width, the camera area's when a half is 0.
float SingleCamQuadHalfHeight(const TQVCamera* camera, uint32_t target_size);

// Draws the camera into the viewport (display pixels, top-left origin) and answers out, which
// holds the projection x view matrix, or the identity when the viewport is taller than the
// display or the camera has no image (then nothing is drawn). Keeps the GL state it changes.
mat4_t* ShowSingleCamView(mat4_t* out, rect_i16 viewport, TQVCamera* camera, const SingleCamView* view);
