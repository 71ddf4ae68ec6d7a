#pragma once
// Render context: one native window bound to an EGL display, a window surface and an
// OpenGL ES 2.0 context that is made current on the calling thread.
//
// On Linux the native window is an X11 window id and the native display an X `Display*`.
// Callers present frames with eglSwapBuffers(display, surface) and re-bind the context with
// eglMakeCurrent when another one is current; RC_Free releases what RC_Init created.
#include <EGL/egl.h>
#include <cstdint>

#include "qvx_gl_api.h"

// Bit of QVX_RENDER_CONTEXT::flags: the native display was opened by RC_Init from the
// desktop and is released by RC_Free.
#define QVX_RC_OWNS_NATIVE_DISPLAY 2u

struct QVX_RENDER_CONTEXT {
  uint32_t flags;
  EGLNativeWindowType native_window;
  EGLNativeDisplayType native_display;
  EGLDisplay display;
  EGLContext context;  // on entry to RC_Init: a context to share objects with, or EGL_NO_CONTEXT
  EGLSurface surface;
  EGLConfig config;  // the configuration of surface and context
};

// Clears the record and stores the native window in it.
QVX_GL_API void QVX_RENDER_CONTEXT_Init(QVX_RENDER_CONTEXT* rc, EGLNativeWindowType window);
// 1 when the context exists and is current, 0 on any failure (the record keeps what was made;
// release it with RC_Free). A null native display means the desktop's display.
QVX_GL_API int RC_Init(QVX_RENDER_CONTEXT* rc, EGLNativeWindowType window,
                       EGLNativeDisplayType native_display);
QVX_GL_API void RC_Free(QVX_RENDER_CONTEXT* rc);
