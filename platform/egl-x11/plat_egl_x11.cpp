/*
 * Hands out two kinds of window handle and the displays to go with them. X11 windows live on a
 * connection the caller passes in and must be destroyed while it is still open. Off-screen handles
 * are entries in a mutex-guarded table that records just a size, looked up again by handle value.
 */
#include "plat_egl_x11.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <vector>

void* plat_desktop_display_get() { return XOpenDisplay(nullptr); }

void plat_desktop_display_release(void* display) {
  if (display) XCloseDisplay(static_cast<Display*>(display));
}

uintptr_t plat_x11_window_create(void* display, int width, int height, const char* title) {
  Display* dpy = static_cast<Display*>(display);
  if (!dpy || width <= 0 || height <= 0) return 0;
  int screen = DefaultScreen(dpy);
  Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, (unsigned)width, (unsigned)height, 0,
                                   BlackPixel(dpy, screen), BlackPixel(dpy, screen));
  if (!win) return 0;
  if (title) XStoreName(dpy, win, title);
  // Keep the window manager (if any) from resizing it: read-back tests rely on the size.
  XSizeHints hints{};
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  XSetWMNormalHints(dpy, win, &hints);
  XMapWindow(dpy, win);
  // Xlib may still be buffering the requests; the round trip has the server process them before
  // the id is returned, so another connection can use it.
  XSync(dpy, False);
  return (uintptr_t)win;
}

void plat_x11_window_destroy(void* display, uintptr_t window) {
  Display* dpy = static_cast<Display*>(display);
  if (!dpy || !window) return;
  XDestroyWindow(dpy, (Window)window);
  XSync(dpy, False);
}

namespace {

struct OffscreenWindow {
  uintptr_t handle;
  int width, height;
};

// Bit 40 lies above any X11 id, so the first handle, 0x10000000001, cannot equal one. The shift
// needs a 64-bit uintptr_t.
constexpr uintptr_t kOffscreenTag = uintptr_t(1) << 40;

std::mutex g_offscreen_mutex;
std::vector<OffscreenWindow> g_offscreen;
// Not wound back on destroy, so a stale handle does not match a later window.
uintptr_t g_offscreen_next = 1;

}  // namespace

uintptr_t plat_offscreen_window_create(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  std::lock_guard<std::mutex> lock(g_offscreen_mutex);
  OffscreenWindow w{kOffscreenTag | g_offscreen_next++, width, height};
  g_offscreen.push_back(w);
  return w.handle;
}

void plat_offscreen_window_destroy(uintptr_t window) {
  std::lock_guard<std::mutex> lock(g_offscreen_mutex);
  for (size_t i = 0; i < g_offscreen.size(); ++i)
    if (g_offscreen[i].handle == window) {
      g_offscreen.erase(g_offscreen.begin() + (ptrdiff_t)i);
      return;
    }
}

bool plat_offscreen_window_size(uintptr_t window, int* width, int* height) {
  // X11 ids lack the tag and are turned away without taking the lock.
  if (!(window & kOffscreenTag)) return false;
  std::lock_guard<std::mutex> lock(g_offscreen_mutex);
  for (const OffscreenWindow& w : g_offscreen)
    if (w.handle == window) {
      if (width) *width = w.width;
      if (height) *height = w.height;
      return true;
    }
  return false;
}

void* plat_surfaceless_display() {
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display) {
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // eglGetProcAddress can return a pointer for an unsupported extension, so the display is
    // tested too before falling back.
    if (d != EGL_NO_DISPLAY) return d;
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}
