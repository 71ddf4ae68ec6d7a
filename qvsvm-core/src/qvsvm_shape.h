#pragma once
// Dynamic parking guide lines as a grid: a sorted list of lateral lines and one of
// longitudinal lines, each carrying the texture coordinate of its stripe in a sprite atlas.
// The grid's rows are the lateral lines, its columns the longitudinal lines; with a turning
// radius set, the longitudinal lines bend into arcs around the turning centre and the lateral
// lines become radial segments.
//
// Millimetres, x forward, y left. Vertex (i, j) of the grid (lateral line i, longitudinal line
// j) has index i x nLon + j. Indices are 16-bit: a grid never holds more than 65536 vertices.
#include <cstdint>

#include "qvsvm_api.h"
#include "qvx_types.h"

struct DPGL_MAP {
  float position;  // mm
  float texcoord;  // normalised
};
static_assert(sizeof(DPGL_MAP) == 8);

// Largest vertex count of one grid (and of one renderer's staged vertices).
constexpr int DPGL_MAX_VERTICES = 65536;

class QVSVM_API TDPGL {
 public:
  TDPGL();
  // Copies share the lists; each object releases its own references.
  TDPGL(const TDPGL& other);
  TDPGL& operator=(const TDPGL& other);
  virtual ~TDPGL();

  // A lateral line; its texcoord comes from the axis that is not tex_axis.
  TDPGL& W(float position, int16_t texture_index);
  TDPGL& Lat(float position, int16_t texture_index) { return W(position, texture_index); }
  TDPGL& Lateral(float position, int16_t texture_index) { return W(position, texture_index); }
  // A longitudinal line; its texcoord comes from tex_axis.
  TDPGL& L(float position, int16_t texture_index);
  TDPGL& Lon(float position, int16_t texture_index) { return L(position, texture_index); }
  TDPGL& Longitudinal(float position, int16_t texture_index) { return L(position, texture_index); }

  // tex_scale = 1 / size; ignored when a side is (nearly) zero. Lines keep their texcoords.
  void SetTextureResolution(tag_size2_i16 size);
  void SetRadius(float r);
  bool IsTexCoordsModified() const { return (flags & 1u) != 0; }
  bool IsRadiusModified() const { return (flags & 2u) != 0; }

  // Subdivides the lists so that no gap exceeds its maximum (0: that list stays as it is) and
  // builds the texture coordinates and triangles. Answers the vertex count, or 0 with nothing
  // changed when the grid would pass DPGL_MAX_VERTICES.
  int SetMaxEdge(float lateral_max, float longitudinal_max);
  int SetMaxEdge(float max_edge) { return SetMaxEdge(max_edge, max_edge); }
  // nLat x nLon of the subdivided lists; of the raw lists while both subdivided ones are empty.
  int GetVertexCount() const;
  // (u, v) per vertex, stride bytes apart; answers the vertex count.
  int FillTexCoords(float* out, int stride) const;
  // (x, y) per vertex, stride bytes apart; answers the vertex count.
  virtual int FillVertexCoords(float* out, int stride);
  // Two triangles per cell, vertex numbers from base; answers the index count (also for a null
  // out, which writes nothing).
  int FillTriangles(uint16_t* out, int base) const;
  // Releases the seven lists; other fields keep their values.
  void Clear();

  DPGL_MAP* lat;
  DPGL_MAP* lon;
  DPGL_MAP* lat_sub;
  DPGL_MAP* lon_sub;
  tag_vec2_f32 tex_scale;
  uint32_t flags;           // bit 0 texture coordinates modified, bit 1 radius modified
  float radius;             // its sign chooses the bending direction
  tag_vec2_f32 ref_point;   // grid point of longitudinal 0, lateral 0
  tag_vec2_f32 axle_point;  // the turning centre lies `radius` away from it
  tag_vec2_f32* vertices;
  tag_vec2_f32* texcoords;
  uint16_t* indices;
  char travel_axis;  // 'x': centre offset from axle_point along -y; otherwise along +x
  char tex_axis;     // texture axis of the longitudinal lines, 'x' or 'y'

 protected:
  // Fields to their initial values; lists become empty without being released.
  void internal_init();
  void internal_add(DPGL_MAP** list, float position, int16_t texture_index, char axis);

 private:
  const DPGL_MAP* rows() const;     // lateral lines of the grid
  const DPGL_MAP* columns() const;  // longitudinal lines of the grid
};
