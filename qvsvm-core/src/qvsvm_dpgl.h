#pragma once
// Guide lines on the screen: TDPGL_Renderer stages any number of guide-line grids in GPU
// buffers with one command list, DrawDPGL draws the library's guide-line layers over the
// current frame, and LoadDPGLFromVariant fills a grid from its configuration description.
//
// Vertex attributes of the layers' program: "aPosition" (two floats), "aTexCoord" (two
// floats), "aColor" (four bytes); uniforms "uProjection", "uTexture0", "uGlobalColor", and the
// lens uniforms when a camera is given. GL work runs on the caller's thread with its context
// current.
#include <cstdint>

#include "qvsvm_api.h"
#include "qvsvm_camera.h"
#include "qvsvm_shape.h"
#include "qvx_gles2.h"
#include "qvx_types.h"
#include "var.h"

class QVSVM_API TDPGL_Renderer {
 public:
  TDPGL_Renderer();
  // Each member is copied with its own copy; the copy's command list uses the copy's binder.
  TDPGL_Renderer(const TDPGL_Renderer& other);
  TDPGL_Renderer& operator=(const TDPGL_Renderer& other);
  virtual ~TDPGL_Renderer();

  // Stages a grid: room for its positions in `pos` (for the grid's FillVertexCoords, stride 8,
  // at the answered offset; the caller writes and uploads them), its texture coordinates and
  // white colours in `attr`, and one triangle command with the grid's indices, drawn while
  // *enable is true (null: always). Answers the grid's first vertex, or -1 (nothing staged)
  // for a null grid or when the staged vertices would pass 16-bit indices.
  int Add(TDPGL* grid, bool* enable);
  // Drops the staged data and the commands.
  void Clear();
  // attr and idx to the GPU (static draw); pos is the caller's to upload.
  void Upload();
  // Binds the buffers to the program's attributes and makes the binder the command list's; 1.
  int Set(TGLProgram* program);

  TGLAttribBinder binder;
  TGLAttribBuffer attr;  // per vertex: texture coordinate (two floats), colour (four bytes)
  TGLIndexBuffer idx;
  TGLAttribBuffer pos;  // per vertex: position (two floats)
  TGLCommandList cmds;
};

struct DPGL_DRAW_PARAMS {
  TGLProgram* program;  // program of the layers, or null
  bool line_layer;      // second renderer
  bool zone_layer;      // the three coloured overlay lists
  bool overlay_layer;   // third renderer with its own texture
  bool base_layer;      // first renderer
  float color[4];       // not read by DrawDPGL
  tag_mat4_t projection;
  uint32_t reserved;
  TQVCamera* camera;  // lens uniforms from this camera, or null
  rect_f32 target;    // texture rectangle handed to SetLensCalibParams with the camera
};
static_assert(sizeof(DPGL_DRAW_PARAMS) == 120);

// The library's guide-line layers, process-wide (built when the library loads): three
// renderers (base, line, overlay) and three overlay lists drawn red, yellow and green at alpha
// 0.3. Overlay list k draws with binding set A (binding_a[k], whose program it uses without a
// camera); DrawDPGL switches it to set B (binding_b[k]) while drawing with a camera. The
// overlay lists keep their vertices in overlay_vertices. Fill and clear them on the GL thread;
// an empty renderer or list draws nothing, a list whose binding set has no program is skipped.
struct DPGL_LAYERS {
  TDPGL_Renderer renderers[3];
  TGLCommandList overlays[3];
  TGLAttribBinder binding_a[3];
  TGLAttribBinder binding_b[3];
  TGLAttribBuffer overlay_vertices[3];
};
QVSVM_API DPGL_LAYERS* GetDPGLLayers();

// Draws the layers whose flags are set, in the order base, zone, line, overlay, with
// source-alpha blending (the blend factors are restored afterwards; GL_BLEND itself is the
// caller's). 0, touching no GL state, when none of base, zone and line is set; else 1.
extern "C" QVSVM_API int DrawDPGL(DPGL_DRAW_PARAMS* params, TGLTexture2D* texture,
                                  TGLTexture2D* overlay_texture);

// Fills a grid from a description {"axis", "x", "y", "x_tag", "y_tag"}: texture pixel
// coordinates in "x" and "y", positions as text in the tag arrays. Longitudinal positions get
// the offset (a tag "axle" is 0); lateral positions are measured from half the span, mirrored
// once a "center" tag is met. False for a missing or non-object description or when "x" or
// "y" is not an array of two or more values. The texture size is not read.
QVSVM_API bool LoadDPGLFromVariant(TDPGL* grid, tag_size2_i16 texture_size, var_t* description,
                                   float longitudinal_offset, float lateral_span);
