#pragma once
// Desktop window system on Linux, over Xlib: what the platform driver and the clipboard would
// take from the Windows desktop. Windows belong to a registered class whose window procedure
// receives the desktop's message numbers with its wparam/lparam packing (plat_winmsg.h); a
// message pump takes one message at a time; text placed on the clipboard is served to other
// programs while the pump runs.
//
// Native windows are X11 window ids; the layer keeps one process-wide connection to $DISPLAY,
// opened on first use. Every call belongs to one thread (the program's main thread).
#include <cstddef>
#include <cstdint>

#define PLAT_X11_API __attribute__((visibility("default")))

// (window, message, wparam, lparam) -> result, like the desktop's window procedure.
typedef intptr_t (*plat_x11_wndproc)(uintptr_t window, uint32_t message, uint64_t wparam, int64_t lparam);

struct plat_x11_msg {
  uintptr_t window;  // 0 for messages of the thread (the quit message) and for events handled inside
  uint32_t message;
  uint64_t wparam;
  int64_t lparam;
};

// The layer's connection (an X `Display*`); null when no X server answers.
PLAT_X11_API void* plat_x11_display();

// --- windows ---
PLAT_X11_API bool plat_x11_register_class(const char* class_name, plat_x11_wndproc proc);
// A top-level window of the class with the given client rectangle and UTF-8 title; it carries
// the close protocol and the class name. 0 on failure. Not shown yet.
PLAT_X11_API uintptr_t plat_x11_create_window(const char* class_name, const char* title, int x, int y,
                                              int width, int height);
// The outer rectangle of a window with the given client rectangle. The window manager (if any)
// draws the frame outside the client window here, so the two are the same.
PLAT_X11_API void plat_x11_outer_rect(int* left, int* top, int* right, int* bottom);
PLAT_X11_API bool plat_x11_move_window(uintptr_t window, int x, int y, int width, int height);
// Maps the window and waits until the server has it.
PLAT_X11_API bool plat_x11_show_window(uintptr_t window);
PLAT_X11_API bool plat_x11_set_title(uintptr_t window, const char* title);
// Sends the destroy message to the window procedure, then destroys the window. False for a
// window the layer does not know (already destroyed).
PLAT_X11_API bool plat_x11_destroy_window(uintptr_t window);
// Named pointer properties of a window (XContext), null when unset.
PLAT_X11_API bool plat_x11_set_prop(uintptr_t window, const char* name, void* value);
PLAT_X11_API void* plat_x11_get_prop(uintptr_t window, const char* name);

// --- per-window message hooks ---
// What subclassing a window gives on the desktop: a function that sees every message of one
// window before its owner handles it. The owner's window procedure calls the hook
// (plat_x11_msg_hook_of); the hook only observes. Keyed by the native handle alone, so a hook can
// stand on a handle that is no X window (an off-screen stand-in). A null hook removes it.
typedef void (*plat_x11_msg_hook)(uintptr_t window, uint32_t message, uint64_t wparam, int64_t lparam);
PLAT_X11_API void plat_x11_set_msg_hook(uintptr_t window, plat_x11_msg_hook hook);
PLAT_X11_API plat_x11_msg_hook plat_x11_msg_hook_of(uintptr_t window);

// --- messages ---
// Calls the window procedure directly; 0 for an unknown window.
PLAT_X11_API intptr_t plat_x11_send_message(uintptr_t window, uint32_t message, uint64_t wparam,
                                            int64_t lparam);
// The default handling: the close message destroys the window; everything else answers 0.
PLAT_X11_API intptr_t plat_x11_def_window_proc(uintptr_t window, uint32_t message, uint64_t wparam,
                                               int64_t lparam);
// Queues the quit message (wparam = exit code) for the pump.
PLAT_X11_API void plat_x11_post_quit(int exit_code);
// Removes at most one message: a queued one, else one X event translated (a key press also
// queues its character messages, as the desktop's translation step does; clipboard requests are
// served here and answer a null message). False when there was nothing.
PLAT_X11_API bool plat_x11_peek_message(plat_x11_msg* out);
// Hands the message to its window's procedure; 0 for thread messages.
PLAT_X11_API intptr_t plat_x11_dispatch_message(const plat_x11_msg* msg);

// --- clipboard ---
// Owns CLIPBOARD and PRIMARY with the text (offered as UTF8_STRING, STRING and TEXT). False
// without a display or when the server refuses the ownership.
PLAT_X11_API bool plat_x11_clipboard_set_text(const char* text, size_t length);
