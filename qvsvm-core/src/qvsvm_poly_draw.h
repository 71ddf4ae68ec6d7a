#pragma once
// Internal: binding and drawing a poly renderer's mesh, shared by the vehicle and zone passes.
#include "qvsvm_poly.h"

namespace qvsvm_poly {

// Attribute location of the name in the program (-1 when it has none).
GLint attribute_location(TGLProgram* program, const char* name);
inline bool has_attribute(TGLProgram* program, const char* name) {
  return attribute_location(program, name) >= 0;
}
// Vertex attributes to the program (stride 28) and the index buffer to GL_ELEMENT_ARRAY_BUFFER.
void bind_part(TQVPolyRenderer& part, TGLProgram* program);
// GL_TRIANGLES over the bound index buffer with 32-bit indices; skipped (logged once) when the
// GL has no GL_OES_element_index_uint.
void draw_bound(TQVPolyRenderer& part);
inline void draw_part(TQVPolyRenderer& part, TGLProgram* program) {
  bind_part(part, program);
  draw_bound(part);
}
// True when the current context lists the extension (a whole token of GL_EXTENSIONS).
bool has_gl_extension(const char* name);

}  // namespace qvsvm_poly
