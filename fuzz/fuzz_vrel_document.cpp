// The tool document's reader: texture-map bytes (PNG with chunks, or anything the "png"
// format's decoder accepts) into a picture and the "mesh" value. Whatever the bytes hold, the
// reader answers without reading outside them; when it opens them, the picture has pixels and
// the mesh written back as a texture map reads again as the same value.
#include <stb/stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_json_of.h"
#include "json.h"
#include "svec.h"
#include "vrel_core.h"
#include "vrel_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t slot = png_register_format();
  if (slot == 0xFFFFFFFFu || size > (1u << 20)) return 0;
  // pictures claiming huge sizes are the decoder library's business; keep this on the chunks
  int w = 0, h = 0, n = 0;
  if (stbi_info_from_memory(data, int(size), &w, &h, &n) && int64_t(w) * h > (1 << 18)) return 0;
  QVX_IMAGE image{};
  var_t mesh = VAR_NULL;
  std::string why;
  if (!VREL_ReadTextureMap(data, size, &image, &mesh, &why)) {
    if (image.planes[0].data || mesh != VAR_NULL || why.empty()) abort();
    return 0;
  }
  if (!image.planes[0].data || image.planes[0].size.width < 1) abort();
  const std::vector<uint8_t> again = VREL_WriteTextureMap(&image, &mesh);
  QVX_IMAGE back{};
  var_t back_mesh = VAR_NULL;
  if (again.empty() || !VREL_ReadTextureMap(again.data(), again.size(), &back, &back_mesh, &why)) abort();
  if (json_of(&back_mesh) != json_of(&mesh)) abort();
  QVX_IMAGE_Free(&back);
  var_free(&back_mesh);
  QVX_IMAGE_Free(&image);
  var_free(&mesh);
  return 0;
}
