#pragma once
// Internal: the small matrices the rendering library builds its transforms from.
#include "qvx_types.h"

namespace qvsvm_mat4 {

inline tag_mat4_t diagonal(float x, float y, float z) {
  tag_mat4_t m{};
  m.m[0] = x;
  m.m[5] = y;
  m.m[10] = z;
  m.m[15] = 1.0f;
  return m;
}

inline tag_mat4_t identity() { return diagonal(1.0f, 1.0f, 1.0f); }

inline tag_mat4_t translation(float x, float y, float z) {
  tag_mat4_t m = identity();
  m.m[12] = x;
  m.m[13] = y;
  m.m[14] = z;
  return m;
}

}  // namespace qvsvm_mat4
