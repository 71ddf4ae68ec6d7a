/*
 * Uploads a vehicle mesh to GL buffers and draws it with 32-bit indices. SetModel has to run
 * before binding and drawing: it registers the attributes, fills both buffers and keeps the model
 * pointer, from which the index count is later read. The helpers in the namespace then bind those
 * buffers to a program and issue the draw, if the context supports such indices.
 */
#include "qvsvm_poly.h"

#include <atomic>
#include <cstring>

#include "qvsvm_poly_draw.h"
#include "svec.h"
#include "system/qvx_system.h"

TQVPolyRenderer::TQVPolyRenderer() : model(nullptr), color{0, 0, 0, 0} {}

TQVPolyRenderer::TQVPolyRenderer(const TQVPolyRenderer& other)
    : vtx(other.vtx), model(other.model), tri(other.tri), color(other.color) {}

TQVPolyRenderer& TQVPolyRenderer::operator=(const TQVPolyRenderer& other) {
  if (this == &other) return *this;
  vtx = other.vtx;
  tri = other.tri;
  model = other.model;
  color = other.color;
  return *this;
}

TQVPolyRenderer::~TQVPolyRenderer() = default;

void TQVPolyRenderer::SetModel(QVX_POLY_MODEL* m) {
  if (!m) return;
  model = m;
  // A new mesh has the same layout: keep one registration per attribute rather than a growing
  // list of duplicates.
  svec_free(&vtx.registers);
  // The offsets follow QVX_POLY_VERTEX: three floats end at 12, six at 24, and four colour bytes
  // complete the 28.
  vtx.Register(10, qvx_attrib_format(QVX_GL_FLOAT, 3), 0)
      .Register(20, qvx_attrib_format(QVX_GL_FLOAT, 3), 12)
      .Register(50, qvx_attrib_format(QVX_GL_UBYTE, 4), 24);
  const uint64_t n = svec_length(m->vertices);
  const uint64_t k = svec_length(m->indices);
  vtx.Upload(m->vertices, (GLsizeiptr)(n * sizeof(QVX_POLY_VERTEX)), GL_STATIC_DRAW);
  tri.Upload(m->indices, (GLsizeiptr)(k * sizeof(uint32_t)), GL_STATIC_DRAW);
}

int TQVPolyRenderer::BindBuffer(TGLProgram* program, int stride) { return vtx.BindTo(program, stride); }

uint32_t* TQVPolyRenderer::GetIndice() { return model ? model->indices : nullptr; }

// Without a model the count is 0, which lets a caller such as DrawZone skip the mesh.
int TQVPolyRenderer::GetIndiceCount() { return model ? (int)svec_length(model->indices) : 0; }

namespace qvsvm_poly {

GLint attribute_location(TGLProgram* program, const char* name) {
  return glGetAttribLocation(program->GetHandle(), name);
}

bool has_gl_extension(const char* name) {
  const char* extensions = (const char*)glGetString(GL_EXTENSIONS);
  if (!extensions) return false;
  const size_t n = strlen(name);
  // A hit inside a longer name does not count: a search for GL_OES_element_index stops at
  // GL_OES_element_index_uint, sees '_' behind it and goes on.
  for (const char* p = strstr(extensions, name); p; p = strstr(p + n, name)) {
    // p[-1] is read only when p is past the start of the string.
    const bool starts = p == extensions || p[-1] == ' ';
    if (starts && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

void bind_part(TQVPolyRenderer& part, TGLProgram* program) {
  part.BindBuffer(program, kPolyVertexStride);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, part.tri.GetHandle());
}

// Without the extension the draw would read the 32-bit indices as 16-bit pairs.
void draw_bound(TQVPolyRenderer& part) {
  if (!has_gl_extension("GL_OES_element_index_uint")) {
    static std::atomic<bool> logged{false};
    // The exchange lets a single caller see false, so the message appears once even when several
    // threads draw.
    if (!logged.exchange(true)) QVX_LOG('X', "GL_OES_element_index_uint is not supported: meshes not drawn");
    return;
  }
  glDrawElements(GL_TRIANGLES, part.GetIndiceCount(), GL_UNSIGNED_INT, nullptr);
}

}  // namespace qvsvm_poly
