#pragma once
// The core's side of the immediate-mode UI: the window messages it takes and its start-up.
#include <cstdint>

class TQVSVM;

// The full-screen window the on-device screens draw in.
constexpr const char* kDeviceScreenWindow = "kovi SVM UI";

// Hands one window message (desktop numbers and packing) to the UI's message backend on the
// loop thread; true when the UI took it (wants that kind of input). False before the UI starts.
bool UiHandleWin32Message(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// The display's extra window procedure once the UI exists (forwards to the handler above).
intptr_t UiWndProc(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Start-up of the UI on display 0's native window with display 0's context current; display 0's
// extra window procedure becomes the UI's message handler.
void InitUi(TQVSVM* core);
// Stops the UI while display 0's context is still current (before the displays close).
void ShutdownUi(TQVSVM* core);

// What the UI pass keeps between frames.
struct UiPassState {
  bool device_objects = false;        // the UI renderer's GL objects exist
  bool custom_view_closed = true;     // the "Custom View" window was not drawn this frame
  int32_t remembered_view_mode = -1;  // the view mode before the user calibration opened
};
UiPassState& UiPass();
// The UI pass of a frame, when the UI exists and the UI window, engineering mode, the
// master-calibration panel, the user calibration or factory mode is on: the dock space, the
// operator windows, the frame's host command, then the UI drawn over display 0.
void RunUiPass(TQVSVM* core);
