// Image streams through a texture upload: TGLTexture2D::LoadFromStream decodes the bytes (QVi
// container or a registered format) and uploads plane 0, which must never read past the
// decoded buffer whatever the header claims. The first byte picks keep-image-data.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdint>
#include <cstring>

#include "image/qvi.h"
#include "qvx_gles2.h"
#include "stream.h"
#include "svec.h"

// Mesa keeps process-lifetime allocations that are not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL_mesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\nleak:swrast_dri\nleak:libdrm\n";
}

namespace {

bool make_context() {
  auto get_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay d = get_display ? get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLint major = 0, minor = 0, n = 0;
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return false;
  const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                            EGL_NONE};
  EGLConfig config;
  if (!eglChooseConfig(d, attribs, &config, 1, &n) || n < 1) return false;
  const EGLint pb[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(d, config, pb);
  const EGLint ca[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, ca);
  return s != EGL_NO_SURFACE && c != EGL_NO_CONTEXT && eglMakeCurrent(d, s, s, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool have_context = make_context();
  if (!have_context || size < 1) return 0;
  void* bytes = svec_from_array(data + 1, size - 1, 1);
  QVX_STREAM* stream = new_memory_stream(&bytes);
  // Headers claiming huge buffers are the container reader's business (it allocates what the
  // header says); keep this target on the upload.
  QVX_IMAGE probe{};
  bool small = true;
  if (stream && QVX_IMAGE_LoadHeaderFromStream(&probe, stream) > 0) small = probe.buffer_size <= (16u << 20);
  if (stream && small && stream->ops->seek(stream->ctx, 0, 0) == 0) {
    TGLTexture2D tex;
    tex.SetKeepImageData(data[0] & 1);
    tex.LoadFromStream(stream, nullptr, nullptr);
  }
  QVX_IMAGE_Free(&probe);
  if (stream) delete_stream(stream);
  svec_free(&bytes);
  while (glGetError() != GL_NO_ERROR) {
  }
  return 0;
}
