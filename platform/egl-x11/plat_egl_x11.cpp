#include "plat_egl_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
  XSync(dpy, False);
  return (uintptr_t)win;
}

void plat_x11_window_destroy(void* display, uintptr_t window) {
  Display* dpy = static_cast<Display*>(display);
  if (!dpy || !window) return;
  XDestroyWindow(dpy, (Window)window);
  XSync(dpy, False);
}
