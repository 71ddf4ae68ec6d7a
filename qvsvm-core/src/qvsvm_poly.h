#pragma once
// GPU side of one triangle mesh of the vehicle model: the mesh's vertices and 32-bit triangle
// indices uploaded into a vertex and an index buffer, with the vertex attributes registered for
// binding to a program. It draws nothing itself; the vehicle renderer binds it and issues the
// indexed draw (which needs GL_OES_element_index_uint).
#include <cstdint>

#include "qvsvm_api.h"
#include "qvx_gles2.h"
#include "qvx_types.h"

// 28-byte vertex of a vehicle mesh.
struct QVX_POLY_VERTEX {
  float position[3];
  float normal[3];
  uint8_t color[4];  // R, G, B, A
};
static_assert(sizeof(QVX_POLY_VERTEX) == 28);

// A mesh as the model loader hands it over: both arrays are svecs owned by the loader, which
// keeps them alive while a renderer uses them.
struct QVX_POLY_MODEL {
  QVX_POLY_VERTEX* vertices;  // svec
  uint32_t* indices;          // svec, three per triangle
};

class QVSVM_API TQVPolyRenderer {
 public:
  TQVPolyRenderer();
  TQVPolyRenderer(const TQVPolyRenderer& other);
  TQVPolyRenderer& operator=(const TQVPolyRenderer& other);
  ~TQVPolyRenderer();

  // Registers position (code 10), normal (20) and colour (50) on the vertex buffer, replacing
  // earlier registrations, and uploads both arrays with GL_STATIC_DRAW. Null does nothing.
  void SetModel(QVX_POLY_MODEL* model);
  // Points the registered attributes at the program's locations; the number bound.
  int BindBuffer(TGLProgram* program, int stride);
  // Index array and count of the model set (a model must be set).
  uint32_t* GetIndice();
  int GetIndiceCount();

  TGLAttribBuffer vtx;
  QVX_POLY_MODEL* model;  // not owned
  TGLIndexBuffer tri;
  tag_vec4_f32 color;  // read by the vehicle renderer as the part's constant colour
};

// Stride of QVX_POLY_VERTEX for BindBuffer.
constexpr int kPolyVertexStride = (int)sizeof(QVX_POLY_VERTEX);
