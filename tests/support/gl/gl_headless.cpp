/*
 * Opens an off-screen OpenGL ES 2 context on a surfaceless EGL display, reads back what was drawn
 * and turns pixels into PNG files and back. Open builds display, config, surface and context in
 * that order; Close undoes them but leaves the display initialised. The read-back helpers use
 * whatever context is current on the calling thread, so one must be open before they are called.
 * Rows stay bottom-up until the PNG writer turns them over.
 */
#include "gl_headless.h"

#include "plat_egl_x11.h"
#include "qvx_gl_errors.h"

#include <EGL/eglext.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace {

// eglGetError also resets the thread's error, so this must run straight after the failed call and
// before Close makes further EGL calls.
std::string egl_err(const char* what) {
  char buf[96];
  snprintf(buf, sizeof buf, "%s failed: EGL error 0x%04x", what, (unsigned)eglGetError());
  return buf;
}

EGLDisplay surfaceless_display() { return (EGLDisplay)plat_surfaceless_display(); }

// Mesa's modules as they are loaded now: the driver, the gallium and LLVM libraries it brings.
bool is_mesa_module(const char* path) {
  // Matched anywhere in the path, so directories and version suffixes do not matter.
  for (const char* part : {"_dri.so", "libgallium", "libLLVM", "libEGL_mesa", "libglapi"})
    if (strstr(path, part)) return true;
  return false;
}

// Marks every loaded Mesa module as never to be unloaded: a display terminated by code outside
// the tests' reach (the calibration core's own) then cannot take the driver with it.
void keep_mesa_modules_loaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        // RTLD_NOLOAD loads nothing new: it only finds a module already present, to which
        // RTLD_NODELETE then applies. The main program is listed with an empty name and is
        // skipped.
        if (info->dlpi_name && *info->dlpi_name && is_mesa_module(info->dlpi_name))
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);  // the handle is never closed
        // A value other than 0 would end the walk before the remaining modules are seen.
        return 0;
      },
      nullptr);
}

}  // namespace

bool GlHeadless::Open(int w, int h) {
  // Lets an open object be opened again, with another size for instance.
  Close();
  error.clear();
  display = surfaceless_display();
  if (display == EGL_NO_DISPLAY) {
    error = egl_err("eglGetPlatformDisplay");
    return false;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    error = egl_err("eglInitialize");
    // Reset by hand, since nothing has been created yet; a later Close then returns at once.
    display = EGL_NO_DISPLAY;
    return false;
  }
  // The colour and depth sizes are minimums, so the chosen config may have more bits than asked
  // for.
  const EGLint attribs[] = {EGL_SURFACE_TYPE,
                            EGL_PBUFFER_BIT,
                            EGL_RENDERABLE_TYPE,
                            EGL_OPENGL_ES2_BIT,
                            EGL_RED_SIZE,
                            8,
                            EGL_GREEN_SIZE,
                            8,
                            EGL_BLUE_SIZE,
                            8,
                            EGL_ALPHA_SIZE,
                            8,
                            EGL_DEPTH_SIZE,
                            16,
                            EGL_NONE};
  EGLint n = 0;
  // Finding no match still counts as success for EGL, hence the check of n; the error text then
  // shows 0x3000, EGL_SUCCESS.
  if (!eglChooseConfig(display, attribs, &config, 1, &n) || n < 1) {
    error = egl_err("eglChooseConfig");
    Close();
    return false;
  }
  const EGLint pb[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
  surface = eglCreatePbufferSurface(display, config, pb);
  if (surface == EGL_NO_SURFACE) {
    error = egl_err("eglCreatePbufferSurface");
    Close();
    return false;
  }
  // Selects the client API for which eglCreateContext makes its context, so it has to come first.
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint ctx[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  context = eglCreateContext(display, config, EGL_NO_CONTEXT, ctx);
  if (context == EGL_NO_CONTEXT) {
    error = egl_err("eglCreateContext");
    Close();
    return false;
  }
  if (!MakeCurrent()) {
    error = egl_err("eglMakeCurrent");
    Close();
    return false;
  }
  width = w;
  height = h;
  glViewport(0, 0, w, h);
  return true;
}

bool GlHeadless::MakeCurrent() {
  return display != EGL_NO_DISPLAY && eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
}

void GlHeadless::Close() {
  if (display == EGL_NO_DISPLAY) return;
  // Released only if it is current on this thread; another GlHeadless made current in the meantime
  // keeps its place.
  if (eglGetCurrentContext() == context)
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  // The surfaceless display is shared by every context of the process; it stays initialised.
  context = EGL_NO_CONTEXT;
  surface = EGL_NO_SURFACE;
  display = EGL_NO_DISPLAY;
  config = nullptr;
  width = height = 0;
}

void gl_pin_driver() {
  // The static runs this once, even with several threads calling; a failure is kept too and not
  // tried again. eglInitialize comes first because it brings in the driver modules that are then
  // marked.
  static const bool pinned = [] {
    EGLDisplay d = surfaceless_display();
    EGLint major = 0, minor = 0;
    const bool ok = d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor) == EGL_TRUE;
    if (ok) keep_mesa_modules_loaded();
    return ok;
  }();
  (void)pinned;
}

std::vector<uint8_t> gl_read_rgba(int x, int y, int w, int h) {
  // A zero or negative side gives an empty result without touching GL.
  std::vector<uint8_t> px((size_t)(w > 0 ? w : 0) * (size_t)(h > 0 ? h : 0) * 4);
  if (px.empty()) return px;
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  // With an alignment of 8, rows 3 pixels wide would take 16 bytes instead of 12 and overrun the
  // tightly sized buffer. The caller's setting is put back afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  return px;
}

std::vector<uint8_t> gl_texture_rgba(GLenum face_target, GLuint name, int w, int h) {
  GLint bound = 0;
  // The caller's frame buffer is remembered, as the texture is read through a temporary one bound
  // in its place.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, face_target, name, 0);
  std::vector<uint8_t> px;
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) px = gl_read_rgba(0, 0, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)bound);
  glDeleteFramebuffers(1, &fbo);
  return px;
}

uint32_t gl_read_pixel(int x, int y) {
  std::vector<uint8_t> p = gl_read_rgba(x, y, 1, 1);
  return rgba_word(p[0], p[1], p[2], p[3]);
}

// The channels are compared one by one and the largest gap wins: 0xFF000010 against 0xFF000518
// differs by 8 in R and 5 in G, giving 8.
int rgba_distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int i = 0; i < 4; ++i) {
    int ca = (int)((a >> (8 * i)) & 0xFF), cb = (int)((b >> (8 * i)) & 0xFF);
    int e = ca > cb ? ca - cb : cb - ca;
    if (e > d) d = e;
  }
  return d;
}

bool png_write_rgba_bottom_up(const std::string& path, int w, int h, const uint8_t* rgba, int scale) {
  if (w <= 0 || h <= 0 || !rgba || scale < 1) return false;
  const int sw = w * scale, sh = h * scale;
  std::vector<uint8_t> out((size_t)sw * (size_t)sh * 4);
  for (int y = 0; y < sh; ++y) {
    // With h = 2 and scale = 4, output rows 0 to 3 come from GL row 1 and rows 4 to 7 from GL row
    // 0.
    const uint8_t* src = rgba + (size_t)(h - 1 - y / scale) * (size_t)w * 4;  // last GL row on top
    uint8_t* dst = &out[(size_t)y * (size_t)sw * 4];
    for (int x = 0; x < sw; ++x) memcpy(dst + (size_t)x * 4, src + (size_t)(x / scale) * 4, 4);
  }
  return stbi_write_png(path.c_str(), sw, sh, 4, out.data(), sw * 4) != 0;
}

std::vector<uint8_t> png_read_rgba(const std::string& path, int* w, int* h) {
  int n = 0;
  *w = *h = 0;
  // The final 4 makes stb_image expand any file to RGBA; n receives the file's own channel count
  // and is not used.
  stbi_uc* px = stbi_load(path.c_str(), w, h, &n, 4);
  std::vector<uint8_t> out;
  if (px) out.assign(px, px + (size_t)*w * (size_t)*h * 4);
  stbi_image_free(px);
  return out;
}

bool gl_dump_png(const std::string& path, int w, int h, int scale) {
  std::vector<uint8_t> px = gl_read_rgba(0, 0, w, h);
  return png_write_rgba_bottom_up(path, w, h, px.data(), scale);
}

std::string gl_error_string(GLenum e) {
  if (const char* name = qvx_gl_errors::GlErrorName(e)) return name;
  char buf[16];
  snprintf(buf, sizeof buf, "0x%04x", (unsigned)e);
  return buf;
}
