#include "qvsvm_ui.h"

#include "qvsvm_core.h"

bool UiHandleWin32Message(uintptr_t, uint32_t, uintptr_t, intptr_t) { return false; }

intptr_t UiWndProc(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return UiHandleWin32Message(window, message, wparam, lparam) ? 1 : 0;
}

void InitUi(TQVSVM* core) {
  if (QV_DISPLAY* d0 = core->Display0()) d0->extra_wndproc = UiWndProc;
}
