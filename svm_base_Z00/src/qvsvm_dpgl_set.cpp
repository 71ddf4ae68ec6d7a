/*
 * Packs guide-line grids into two parallel vertex arrays with indexed triangle commands, and holds
 * one program shared across the process. AddGrid grows both arrays by the same count, so one index
 * addresses a vertex in both. The caller fills in the positions after AddGrid, and Upload must
 * follow that.
 */
#include "qvsvm_dpgl_set.h"

#include <cstring>

#include "qvx/qvx_core.h"
#include "system/qvx_system.h"

TDPGL_Renderer::TDPGL_Renderer() { commands.binder = &binder; }

void TDPGL_Renderer::Clear() {
  texcoords.ReleaseLocalData();
  indices.ReleaseLocalData();
  positions.ReleaseLocalData();
  commands.Clear();
}

void TDPGL_Renderer::SetProgram(TGLProgram* program) {
  binder.Clear();
  binder.SetProgram(program);
  binder.SetBuffer(texcoords.GetHandle(), (int)sizeof(DPGL_TEXVERTEX));
  binder.AddBinding("aTexCoord", qvx_attrib_format(QVX_GL_FLOAT, 2), 0);
  // The colour starts at byte 8, behind the two 4-byte floats u and v, in a 12-byte vertex.
  binder.AddBinding("aColor", qvx_attrib_format(QVX_GL_UBYTE, 4), 8);
  binder.SetBuffer(positions.GetHandle(), 2 * (int)sizeof(float));
  binder.AddBinding("aPosition", qvx_attrib_format(QVX_GL_FLOAT, 2), 0);
  commands.binder = &binder;
}

int32_t TDPGL_Renderer::AddGrid(const TDPGL* grid, const bool* enable) {
  const int32_t base = positions.GetLocalLength();
  // N is the length of one row in the arrays. The sum base + L * N may reach 65536 exactly, as the
  // last index is then 65535.
  const int64_t L = qv::rcm_length(grid->GridLateral()), N = qv::rcm_length(grid->GridLongitudinal());
  // Indices are 16-bit: a grid that would reach past them is refused whole.
  if (base + L * N > 65536) {
    log_line('!', __FILE__, "AddGrid", __LINE__, "Guide-line grid of %lld vertices past the index range",
             (long long)(L * N));
    return -1;
  }
  // An empty grid adds nothing, so the next grid gets the same base.
  if (L * N == 0) return base;
  auto* tex = static_cast<DPGL_TEXVERTEX*>(texcoords.AppendLocalData((int)(L * N), sizeof(DPGL_TEXVERTEX)));
  void* pos = positions.AppendLocalData((int)(L * N), 2 * sizeof(float));
  if (!tex || !pos) return -1;
  grid->FillTexCoords(tex, sizeof(DPGL_TEXVERTEX));
  for (int64_t k = 0; k < L * N; ++k) memset(tex[k].rgba, 255, 4);
  if (L < 2 || N < 2) return base;
  // Six indices per cell: L = 3 and N = 4 give 2 * 3 cells and 36 indices.
  QVX_RENDER_COMMAND* c = commands.Add(GL_TRIANGLES, nullptr, (int)(6 * (N - 1) * (L - 1)), enable);
  if (!c || !c->indice) return -1;
  uint16_t* out = c->indice;
  for (int64_t i = 0; i + 1 < L; ++i)
    for (int64_t j = 0; j + 1 < N; ++j) {
      // With base 0, N = 4, i = 1 and j = 2, a is 6 and b is 10: the triangles are 6, 10, 11 and
      // 6, 11, 7.
      const uint16_t a = (uint16_t)(base + i * N + j), b = (uint16_t)(a + N);
      const uint16_t quad[6] = {a, b, (uint16_t)(b + 1), a, (uint16_t)(b + 1), (uint16_t)(a + 1)};
      memcpy(out, quad, sizeof quad);
      out += 6;
    }
  return base;
}

void TDPGL_Renderer::Upload() {
  texcoords.TGLBufferBase::Upload(GL_ARRAY_BUFFER);
  positions.TGLBufferBase::Upload(GL_ARRAY_BUFFER);
}

namespace {
// The program belongs to the core that handed it over first; its destruction forgets it, so a
// later core in the same process hands over its own instead of drawing with a deleted one.
struct StoredProgram {
  TGLProgram* program = nullptr;
  // Kept apart from the pointer so that a null first argument also counts as stored until
  // ForgetProgram.
  bool taken = false;
};
StoredProgram& Stored() {
  static StoredProgram stored;
  return stored;
}
}  // namespace

TGLProgram* GetProgram(TGLProgram* program) {
  StoredProgram& s = Stored();
  if (!s.taken) s = {program, true};
  TGLProgram* const stored = s.program;
  if (!stored) log_line('!', __FILE__, "GetProgram", __LINE__, "First, U must get 'general_2d_prog' ");
  return stored;
}

void ForgetProgram() { Stored() = {}; }
