#pragma once
// The desktop window system as the calibration core uses it: a registered window class with
// a window procedure, top-level windows of that class with a user-data word, the thread's
// message pump (peek with removal, dispatch) and the quit message. Windows are X11 windows;
// X events arrive at the window procedure as the desktop's messages (plat_winmsg.h numbers
// and parameter packing): size, close (the window manager's delete request), key down and up
// with virtual-key codes, mouse buttons, movement and wheel.
#include <cstdint>

typedef intptr_t (*plat_wndproc_t)(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Registers the class once per process; false when already registered or the name is empty.
bool plat_window_class_register(const char* class_name, plat_wndproc_t proc);
// A shown top-level window of the class with the given client size and UTF-8 title; its
// WM_CLASS is the class name. 0 when the class is unknown or no display server answers.
uintptr_t plat_window_create(const char* class_name, const char* title, int width, int height, void* user);
// Destroys the window (no more messages reach its procedure); unknown handles are ignored.
void plat_window_destroy(uintptr_t window);
void* plat_window_user(uintptr_t window);
// The X `Display*` connection the window lives on, null for unknown handles.
void* plat_window_native_display(uintptr_t window);
// The procedure's answer for messages it leaves to the system: 0; does nothing else here.
intptr_t plat_window_default_proc(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Takes one waiting message of this thread's windows and dispatches it; false when none waits.
// The quit message is taken without dispatch.
bool plat_window_pump_one();
// Posts the quit message to this thread's queue.
void plat_window_post_quit(int exit_code);
// true once a quit message has been taken by the pump (cleared by the call).
bool plat_window_take_quit(int* exit_code);
