// A custom image's "mesh" chunk, as the calibration core reads it: the chunk text into the
// grids value, the first grid into a glyph of a texture whose size the first four bytes give.
// The chunk ends the walk; text that is no JSON leaves the value undefined, never an error
// value; a glyph that loads builds at most 16 vertices, all inside its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qvx/qvx_var.h"
#include "render/qvsvm_texture_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 16)) return 0;
  TGLTexture2D texture;
  texture.image.planes[0].size = {(int16_t)(data[0] | data[1] << 8), (int16_t)(data[2] | data[3] << 8)};
  qv::qv_var_t grids = qv::QV_UNDEFINED;
  if (qv::OnTextureMapChunk(&grids, QVX_FOURCC('m', 'e', 's', 'h'), (uint32_t)(size - 4), data + 4) != 0)
    abort();
  if (qv::var_get_error(grids)) abort();
  qv::qv_var_t* grid = qv::var_at_rawpath(&grids, "grids[0]", -1);
  if (grid && qv::var_get_type(*grid) == qv::QV_TYPE_OBJ) {
    TGlyph glyph(&texture);
    if (qv::LoadGlyphFromVariant(&glyph, grid)) {
      QVX_GLYPH_VERTEX v[17];
      memset(v, 0xA5, sizeof v);
      const int n = glyph.GenerateVertices(v, {0, 0}, {100, 50});
      if (n < 0 || n > 16) abort();
      uint8_t untouched[sizeof v[16]];
      memset(untouched, 0xA5, sizeof untouched);
      if (memcmp(&v[16], untouched, sizeof untouched) != 0) abort();
    }
  }
  if (grids != qv::QV_UNDEFINED) qv::var_release(&grids);
  return 0;
}
