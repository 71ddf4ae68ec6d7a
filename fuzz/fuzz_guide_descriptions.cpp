// Guide-line and glyph descriptions as configuration holds them, read from JSON text: the
// loaders must refuse or fill, and whatever they fill must make a grid whose triangles only
// name its own vertices (a grid past 16-bit indices is refused) and whose glyph builds its
// vertices inside the buffer. The first byte picks the maximum edges.
#include <cstdint>
#include <cstring>
#include <vector>

#include "json.h"
#include "qvsvm_dpgl.h"
#include "qvsvm_texmap.h"
#include "svec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  var_t d = var_json_(reinterpret_cast<const char*>(data + 1), size - 1, false);

  TDPGL grid;
  grid.SetTextureResolution({256, 64});
  if (LoadDPGLFromVariant(&grid, {256, 64}, &d, -150.0f, 1800.0f)) {
    const float edges[4] = {0.0f, 0.5f, 50.0f, 1e-20f};
    const int n = grid.SetMaxEdge(edges[data[0] & 3], edges[(data[0] >> 2) & 3]);
    if (n > DPGL_MAX_VERTICES) __builtin_trap();
    grid.SetRadius((float)(int8_t)data[0] * 100.0f);
    std::vector<float> xy((size_t)grid.GetVertexCount() * 2 + 2);
    grid.FillVertexCoords(xy.data(), 8);
    const uint64_t count = svec_length(grid.indices);
    for (uint64_t i = 0; i < count; ++i)
      if (grid.indices[i] >= (uint64_t)grid.GetVertexCount()) __builtin_trap();
    TDPGL_Renderer r;
    r.Add(&grid, nullptr);
  }

  TGLTexture2D tex;
  tex.image.planes[0].size = {256, 64};
  TGlyph glyph(&tex);
  if (LoadGlyphFromVariant(&glyph, &d)) {
    QVX_GLYPH_VERTEX v[16];
    glyph.GenerateVertices(v, {0, 0}, {100, 50});
  }
  var_free(&d);
  return 0;
}
