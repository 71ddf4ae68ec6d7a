#pragma once
// Dear ImGui platform backend of our own for the desktop window messages the system is driven
// by (numbers and packing of platform/desktop/plat_winmsg.h). It stands where the desktop's own
// backend would: the owner of the window forwards its raw messages (a window driver's raw hook,
// or a host program's forwarded messages); the backend turns them into ImGui input and keeps the
// display size from the size messages. No window-system call is made here.
#include <cstdint>

// Starts the backend on the current ImGui context. The native window is kept only as the
// identity of the window whose messages arrive; the display size starts at (w, h).
bool ImGui_ImplQvx_Init(void* native_window, int width = 0, int height = 0);
void ImGui_ImplQvx_Shutdown();
// Display size, time step and the input waiting for the coming frame (call before
// ImGui::NewFrame). Each frame takes at most one change of the mouse buttons and of each key;
// the messages after it wait, in order, for the frames that follow.
void ImGui_ImplQvx_NewFrame();
// The display's size in pixels (for owners that learn it other than by a size message).
void ImGui_ImplQvx_SetDisplaySize(int width, int height);
// Feeds one window message (at once, or after those that wait); answers true when ImGui wants
// that kind of input for itself (mouse messages while it captures the mouse, keys while it
// captures the keyboard).
bool ImGui_ImplQvx_WndProcHandler(void* native_window, uint32_t message, uintptr_t wparam, intptr_t lparam);
