#pragma once
// A headless GL context for fuzz targets that upload textures: a 4 x 4 pbuffer on Mesa's
// surfaceless platform, made current on the calling thread. Include from one file per target.
#include <EGL/egl.h>
#include <EGL/eglext.h>

// Mesa keeps process-lifetime allocations that are not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libEGL_mesa\nleak:libgallium\nleak:libLLVM\nleak:libglapi\nleak:swrast_dri\nleak:libdrm\n";
}

inline bool fuzz_make_gl_context() {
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
