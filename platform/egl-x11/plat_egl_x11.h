#pragma once
// X11 stand-ins for what the desktop window system gives the render context on Windows.
// Native display handles are X `Display*` connections, native windows X11 window ids.
#include <cstdint>

// The desktop's display connection (XOpenDisplay of $DISPLAY); null when no X server answers.
// The caller owns it and closes it with plat_desktop_display_release.
void* plat_desktop_display_get();
void plat_desktop_display_release(void* display);

// A plain mapped top-level window of the given client size, for tests and small tools.
// Answers 0 on failure. The window lives on the given connection.
uintptr_t plat_x11_window_create(void* display, int width, int height, const char* title);
void plat_x11_window_destroy(void* display, uintptr_t window);

// Off-screen stand-ins for a native window: a handle that names a pbuffer size. RC_Init
// renders into a pbuffer of that size on Mesa's surfaceless platform when it is given one,
// so the same start-up runs with no display server. Handles never collide with X11 ids
// (those fit in 29 bits). Answers 0 for sizes below 1.
uintptr_t plat_offscreen_window_create(int width, int height);
void plat_offscreen_window_destroy(uintptr_t window);
// true with the size when the handle is a live off-screen window.
bool plat_offscreen_window_size(uintptr_t window, int* width, int* height);

// Mesa's surfaceless EGL display (whatever EGL_PLATFORM says), or the default display when the
// implementation has no platform displays; an EGLDisplay.
void* plat_surfaceless_display();
