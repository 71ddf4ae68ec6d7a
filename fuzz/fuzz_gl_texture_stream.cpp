// Image streams through a texture upload: TGLTexture2D::LoadFromStream decodes the bytes (QVi
// container or a registered format) and uploads plane 0, which must never read past the
// decoded buffer whatever the header claims. The first byte picks keep-image-data.
#include <cstdint>
#include <cstring>

#include "image/qvi.h"
#include "qvx_gles2.h"
#include "stream.h"
#include "svec.h"
#include "fuzz_gl_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool have_context = fuzz_make_gl_context();
  if (!have_context || size < 1) return 0;
  void* bytes = svec_from_array(data + 1, size - 1, 1);
  QVX_STREAM* stream = new_memory_stream(&bytes);
  // the container reader bounds what a header's claim may cost (the run's malloc limit checks)
  if (stream) {
    TGLTexture2D tex;
    tex.SetKeepImageData(data[0] & 1);
    tex.LoadFromStream(stream, nullptr, nullptr);
  }
  if (stream) delete_stream(stream);
  svec_free(&bytes);
  while (glGetError() != GL_NO_ERROR) {
  }
  return 0;
}
