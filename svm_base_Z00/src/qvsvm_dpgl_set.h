#pragma once
// The guide-line renderer: guide-line grids (TDPGL) appended one after another into one pair
// of vertex buffers (texture coordinates with colour, and positions) with one draw command per
// grid, drawn through the program the binder holds. Render thread only.
#include <cstdint>

#include "qvx_gles2.h"
#include "render/qvsvm_dpgl.h"

// Vertex of the texture-coordinate buffer: atlas coordinate and RGBA colour bytes.
struct DPGL_TEXVERTEX {
  float u, v;
  uint8_t rgba[4];
};
static_assert(sizeof(DPGL_TEXVERTEX) == 12);

class TDPGL_Renderer {
 public:
  TDPGL_Renderer();
  virtual ~TDPGL_Renderer() = default;
  TDPGL_Renderer(const TDPGL_Renderer&) = delete;
  TDPGL_Renderer& operator=(const TDPGL_Renderer&) = delete;

  // Empties the vertex, index and position data and the command list.
  void Clear();
  // The binder for the program: "aTexCoord" and "aColor" from the texture-coordinate buffer,
  // "aPosition" from the position buffer.
  void SetProgram(TGLProgram* program);
  // Appends the grid's L x N vertices (texture coordinates filled, opaque white; positions
  // left for TDPGL::FillVertexCoords at the answered offset) and one triangle command drawn
  // while *enable is set (null: always). Answers the first vertex index, -1 when the grid
  // would pass the 16-bit index range or memory runs out.
  int32_t AddGrid(const TDPGL* grid, const bool* enable);
  // Both vertex buffers to the GPU (GL_STATIC_DRAW).
  void Upload();
  int32_t VertexCount() const { return positions.GetLocalLength(); }

  TGLAttribBinder binder;
  TGLAttribBuffer texcoords;  // DPGL_TEXVERTEX local data
  TGLIndexBuffer indices;
  TGLAttribBuffer positions;  // x, y as f32 (millimetres)
  TGLCommandList commands;
};

// The process-wide 2D guide-line program: the first call stores its argument, later ones only
// answer it; a null stored program logs a warning.
TGLProgram* GetProgram(TGLProgram* program);
// The core that handed the program over is going: the next call stores its argument again.
void ForgetProgram();
