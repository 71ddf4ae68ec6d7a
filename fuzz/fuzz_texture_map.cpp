// Texture-map files: PNG bytes (or anything the "png" format's decoder accepts) through
// LoadTextureMap, whose "mesh" chunk becomes a value. Whatever the chunks hold, the load must
// answer without reading outside the file, and the mesh value must either stay the caller's
// or be a value that writes back as JSON.
#include <stb/stb_image.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "json.h"
#include "vrel_png.h"
#include "qvsvm_texmap.h"
#include "svec.h"
#include "fuzz_gl_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool have_context = fuzz_make_gl_context();
  static const uint32_t slot = png_register_format();
  static const std::string path = "/tmp/fuzz_texture_map." + std::to_string(getpid()) + ".png";
  if (!have_context || slot == 0xFFFFFFFFu || size > (1u << 20)) return 0;
  // pictures claiming huge sizes are the decoder library's business; keep this on the chunks
  int w = 0, h = 0, n = 0;
  if (stbi_info_from_memory(data, (int)size, &w, &h, &n) && (int64_t)w * h > (1 << 20)) return 0;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = fwrite(data, 1, size, f) == size;
  fclose(f);
  if (!written) return 0;

  const var_t sentinel = var_i32_(-17);
  var_t mesh = sentinel;
  TGLTexture2D tex;
  LoadTextureMap(&tex, &mesh, path.c_str());
  if (mesh != sentinel) {
    ustr text = var_to_json(&mesh, 0);
    svec_free(&text);
  }
  var_free(&mesh);
  while (glGetError() != GL_NO_ERROR) {
  }
  return 0;
}
