#include "qvx_gl.h"

#include <cstdlib>
#include <cstring>

#include "plat_egl_x11.h"
#include "system/qvx_system.h"

namespace {

struct egl_error_entry {
  EGLint code;
  const char* name;
};

const egl_error_entry egl_errors[] = {
    {EGL_SUCCESS, "EGL_SUCCESS"},
    {EGL_NOT_INITIALIZED, "EGL_NOT_INITIALIZED"},
    {EGL_BAD_ACCESS, "EGL_BAD_ACCESS"},
    {EGL_BAD_ALLOC, "EGL_BAD_ALLOC"},
    {EGL_BAD_ATTRIBUTE, "EGL_BAD_ATTRIBUTE"},
    {EGL_BAD_CONTEXT, "EGL_BAD_CONTEXT"},
    {EGL_BAD_CONFIG, "EGL_BAD_CONFIG"},
    {EGL_BAD_CURRENT_SURFACE, "EGL_BAD_CURRENT_SURFACE"},
    {EGL_BAD_DISPLAY, "EGL_BAD_DISPLAY"},
    {EGL_BAD_SURFACE, "EGL_BAD_SURFACE"},
    {EGL_BAD_MATCH, "EGL_BAD_MATCH"},
    {EGL_BAD_PARAMETER, "EGL_BAD_PARAMETER"},
    {EGL_BAD_NATIVE_PIXMAP, "EGL_BAD_NATIVE_PIXMAP"},
    {EGL_BAD_NATIVE_WINDOW, "EGL_BAD_NATIVE_WINDOW"},
    {EGL_CONTEXT_LOST, "EGL_CONTEXT_LOST"},
};

// Name of the current EGL error; an unknown code reads "(null)", as printf shows a null text.
const char* egl_error_text() {
  EGLint code = eglGetError();
  for (int i = (int)(sizeof(egl_errors) / sizeof(egl_errors[0])) - 1; i >= 0; --i)
    if (egl_errors[i].code == code) return egl_errors[i].name;
  return "(null)";
}

// Frame-buffer configuration: 8-bit RGBA, 16-bit depth, 4x multisampling, window surfaces.
const EGLint config_attribs[] = {
    EGL_BUFFER_SIZE,
    EGL_DONT_CARE,
    EGL_RED_SIZE,
    8,
    EGL_GREEN_SIZE,
    8,
    EGL_BLUE_SIZE,
    8,
    EGL_ALPHA_SIZE,
    8,
    EGL_COLOR_BUFFER_TYPE,
    EGL_RGB_BUFFER,
    EGL_RENDERABLE_TYPE,
    EGL_OPENGL_ES2_BIT,
    EGL_DEPTH_SIZE,
    16,
    EGL_LEVEL,
    0,
    EGL_MAX_SWAP_INTERVAL,
    EGL_DONT_CARE,
    EGL_MIN_SWAP_INTERVAL,
    EGL_DONT_CARE,
    EGL_NATIVE_RENDERABLE,
    EGL_DONT_CARE,
    EGL_SAMPLE_BUFFERS,
    1,
    EGL_SAMPLES,
    4,
    EGL_STENCIL_SIZE,
    0,
    EGL_SURFACE_TYPE,
    EGL_WINDOW_BIT,
    EGL_TRANSPARENT_TYPE,
    EGL_NONE,
    EGL_TRANSPARENT_RED_VALUE,
    EGL_DONT_CARE,
    EGL_TRANSPARENT_GREEN_VALUE,
    EGL_DONT_CARE,
    EGL_TRANSPARENT_BLUE_VALUE,
    EGL_DONT_CARE,
    EGL_NONE,
};

const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};

// The configuration attributes with the surface kind set: window or pbuffer.
void config_attribs_for(EGLint surface_type, EGLint out[sizeof(config_attribs) / sizeof(EGLint)]) {
  memcpy(out, config_attribs, sizeof(config_attribs));
  for (size_t i = 0; out[i] != EGL_NONE; i += 2)
    if (out[i] == EGL_SURFACE_TYPE) out[i + 1] = surface_type;
}

#define RC_WARN(fn, ...) log_line('!', __FILE__, fn, __LINE__, __VA_ARGS__)

}  // namespace

void QVX_RENDER_CONTEXT_Init(QVX_RENDER_CONTEXT* rc, EGLNativeWindowType window) {
  if (!rc) return;
  memset(rc, 0, sizeof(*rc));
  rc->native_window = window;
}

namespace {

// The native display for the context: the caller's, else the desktop's (then owned and
// closed by RC_Free); an off-screen window needs none.
void choose_native_display(QVX_RENDER_CONTEXT* rc, bool offscreen) {
  if (rc->native_display || offscreen) return;
  void* desktop = plat_desktop_display_get();
  if (desktop) {
    rc->native_display = (EGLNativeDisplayType)desktop;
    rc->flags |= QVX_RC_OWNS_NATIVE_DISPLAY;
  } else {
    RC_WARN("RC_Init", "Cannot get DC");
  }
}

bool open_display(QVX_RENDER_CONTEXT* rc, bool offscreen) {
  EGLDisplay display = offscreen ? (EGLDisplay)plat_surfaceless_display() : eglGetDisplay(rc->native_display);
  if (display == EGL_NO_DISPLAY) {
    RC_WARN("RC_Init", "eglGetDisplay(%p) returned EGL_NO_DISPLAY", (void*)rc->native_display);
    return false;
  }
  rc->display = display;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    RC_WARN("RC_Init", "eglInitialize failed: %s", egl_error_text());
    return false;
  }
  return true;
}

// The first configuration, in EGL's order, that can make a surface for this window wins; an
// off-screen window gets a pbuffer of its size.
bool create_surface(QVX_RENDER_CONTEXT* rc, bool offscreen, int offscreen_w, int offscreen_h) {
  EGLDisplay display = rc->display;
  EGLint n = 0;
  if (eglGetConfigs(display, nullptr, 0, &n) != EGL_TRUE) {
    RC_WARN("RC_Init", "eglGetConfigs failed: %s", egl_error_text());
    return false;
  }
  EGLConfig* configs = static_cast<EGLConfig*>(calloc(n > 0 ? (size_t)n : 1, sizeof(EGLConfig)));
  EGLint chosen = 0;
  EGLint attribs[sizeof(config_attribs) / sizeof(EGLint)];
  config_attribs_for(offscreen ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT, attribs);
  if (!configs || !eglChooseConfig(display, attribs, configs, n, &chosen)) {
    RC_WARN("RC_Init", "eglChooseConfig failed: %s", egl_error_text());
    free(configs);
    return false;
  }
  EGLConfig config = nullptr;
  const EGLint pbuffer_attribs[] = {EGL_WIDTH, offscreen_w, EGL_HEIGHT, offscreen_h, EGL_NONE};
  for (EGLint i = 0; i < chosen && rc->surface == EGL_NO_SURFACE; ++i) {
    rc->surface = offscreen ? eglCreatePbufferSurface(display, configs[i], pbuffer_attribs)
                            : eglCreateWindowSurface(display, configs[i], rc->native_window, nullptr);
    if (rc->surface != EGL_NO_SURFACE) config = configs[i];
  }
  free(configs);
  if (rc->surface == EGL_NO_SURFACE) {
    RC_WARN("RC_Init", "eglCreateWindowSurface failed: %s", egl_error_text());
    return false;
  }
  rc->config = config;
  return true;
}

bool create_current_context(QVX_RENDER_CONTEXT* rc, EGLContext share) {
  EGLContext context = eglCreateContext(rc->display, rc->config, share, context_attribs);
  if (context == EGL_NO_CONTEXT) {
    RC_WARN("RC_Init", "eglCreateContext failed: %s", egl_error_text());
    return false;
  }
  rc->context = context;
  // An X display connection must outlive the EGL display made on it, so an owned one is
  // kept until RC_Free (unlike a Windows device context, which can go right away).
  if (!eglMakeCurrent(rc->display, rc->surface, rc->surface, context)) {
    RC_WARN("RC_Init", "eglMakeCurrent failed: %s", egl_error_text());
    return false;
  }
  eglSwapInterval(rc->display, 1);
  return true;
}

}  // namespace

int RC_Init(QVX_RENDER_CONTEXT* rc, EGLNativeWindowType window, EGLNativeDisplayType native_display) {
  if (!rc) {
    RC_WARN("RC_Init", "ctx cannot be NULL");
    return 0;
  }
  // The share context is only borrowed: the field receives our own context once it exists, so
  // RC_Free after a failed RC_Init never destroys the caller's context.
  EGLContext share = rc->context;
  rc->context = EGL_NO_CONTEXT;
  rc->flags = 0;
  rc->display = EGL_NO_DISPLAY;
  rc->surface = EGL_NO_SURFACE;
  rc->config = nullptr;
  rc->native_window = window;
  rc->native_display = native_display;
  int offscreen_w = 0, offscreen_h = 0;
  const bool offscreen = plat_offscreen_window_size((uintptr_t)window, &offscreen_w, &offscreen_h);
  choose_native_display(rc, offscreen);
  return open_display(rc, offscreen) && create_surface(rc, offscreen, offscreen_w, offscreen_h) &&
                 create_current_context(rc, share)
             ? 1
             : 0;
}

void RC_Free(QVX_RENDER_CONTEXT* rc) {
  if (!rc) return;
  if (rc->display != EGL_NO_DISPLAY) {
    eglMakeCurrent(rc->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (rc->context != EGL_NO_CONTEXT) {
      if (eglDestroyContext(rc->display, rc->context) == EGL_TRUE)
        rc->context = EGL_NO_CONTEXT;
      else
        RC_WARN("RC_Free", "eglDestroyContext failed: %s", egl_error_text());
    }
    if (rc->surface != EGL_NO_SURFACE) {
      if (eglDestroySurface(rc->display, rc->surface) == EGL_TRUE)
        rc->surface = EGL_NO_SURFACE;
      else
        RC_WARN("RC_Free", "eglDestroySurface failed: %s", egl_error_text());
    }
    if (eglTerminate(rc->display) == EGL_TRUE)
      rc->display = EGL_NO_DISPLAY;
    else
      RC_WARN("RC_Free", "eglTerminate failed: %s", egl_error_text());
  }
  if (rc->flags & QVX_RC_OWNS_NATIVE_DISPLAY) {
    rc->flags &= ~QVX_RC_OWNS_NATIVE_DISPLAY;
    plat_desktop_display_release((void*)rc->native_display);
    rc->native_display = nullptr;
  }
}
