#pragma once
// The core's side of the immediate-mode UI: the window messages it takes and its start-up.
#include <cstdint>

class TQVSVM;

// Hands one window message (desktop numbers and packing) to the UI on the loop thread; true
// when the UI took it. Until the UI integration is part of the core, no message is taken.
bool UiHandleWin32Message(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// The display's extra window procedure once the UI exists (forwards to the handler above).
intptr_t UiWndProc(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Start-up of the UI on display 0's native window. Placeholder until the UI integration is
// linked: the display only gets its extra window procedure.
void InitUi(TQVSVM* core);
