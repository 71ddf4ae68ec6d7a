// The surround-mesh builders and the guide-line grids under settings and descriptions of any
// bytes: projection-surface settings (28 bytes), the vehicle description (76 bytes), then a
// guide-line grid (line counts, edges, radius, lines). A builder either refuses and leaves its
// buffers empty, or builds a mesh whose indices all name its vertices and whose four camera
// ranges all lie inside the index data. A grid is at most what 16-bit indices address, its
// indices name its vertices, and the renderer takes it whole or not at all.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qvsvm_dpgl_set.h"
#include "qvx/qvx_core.h"
#include "render/qvsvm_dpgl.h"
#include "scene/qvsvm_surround.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  template <class T>
  T take(T fallback) {
    if (n < sizeof(T)) return fallback;
    T v;
    memcpy(&v, p, sizeof v);
    p += sizeof v;
    n -= sizeof v;
    return v;
  }
};

void check_mesh(int32_t n, const uint16_t sectors[8], TGLAttribBuffer& vb, TGLIndexBuffer& ib) {
  const int32_t vertices = vb.GetLocalLength(), indices = ib.GetLocalLength();
  if (n == 0) {
    if (vertices != 0 || indices != 0) abort();
    return;
  }
  const auto* idx = static_cast<const uint16_t*>(ib.GetLocalData());
  for (int32_t i = 0; i < indices; ++i)
    if (idx[i] >= vertices) abort();
  for (const char* name : {"front", "rear", "left", "right"}) {
    int32_t first = 0, count = 0;
    if (!ProjSurfaceIndexRange(name, n, sectors, &first, &count)) abort();
    if (first < 0 || count < 0 || (int64_t)first + count > indices) abort();
  }
}

void build_meshes(Reader& in) {
  QV_PROJ_SURFACE_SETTINGS& s = ProjSurfaceSettings();
  const QV_PROJ_SURFACE_SETTINGS saved = s;
  s = in.take(s);
  QV_VEHICLE_SPEC spec{};
  spec.length = 4600, spec.width = 1800, spec.cliprect = {-1400, 6600, 1400, -2000};
  spec = in.take(spec);
  for (int bowl = 0; bowl < 2; ++bowl) {
    TGLAttribBuffer vb;
    TGLIndexBuffer ib;
    uint16_t sectors[8] = {};
    const int32_t n =
        bowl ? BuildBowlMesh(sectors, &vb, &ib, &spec) : BuildTopviewMesh(sectors, &vb, &ib, &spec);
    check_mesh(n, sectors, vb, ib);
  }
  s = saved;
}

void build_grid(Reader& in) {
  const int lateral = in.take<uint8_t>(0) % 64, longitudinal = in.take<uint8_t>(0) % 64;
  const float lateral_edge = in.take(0.0f), longitudinal_edge = in.take(0.0f);
  TDPGL grid;
  grid.radius = in.take(0.0f);
  for (int i = 0; i < lateral + longitudinal; ++i) {
    const float position = in.take(0.0f);
    const int16_t texel = in.take<int16_t>(0);
    AddGuideProfilePoint(i < lateral ? &grid.lateral : &grid.longitudinal, position, texel, 1.0f / 256);
  }
  const int32_t count = grid.SetMaxEdge(lateral_edge, longitudinal_edge);
  if (count > 65536 || count != qv::rcm_length(grid.positions) / 2) abort();
  for (int32_t i = 0; i < qv::rcm_length(grid.indices); ++i)
    if (grid.indices[i] >= count) abort();
  TDPGL_Renderer renderer;
  const int32_t base = renderer.AddGrid(&grid, nullptr);
  const int64_t L = qv::rcm_length(grid.GridLateral()), N = qv::rcm_length(grid.GridLongitudinal());
  if (base == 0 && renderer.VertexCount() != L * N) abort();
  if (base < 0 && renderer.VertexCount() != 0) abort();
  if (count > 0) grid.FillVertexCoords(grid.positions, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  build_meshes(in);
  build_grid(in);
  return 0;
}
