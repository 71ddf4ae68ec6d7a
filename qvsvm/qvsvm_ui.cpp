#include "qvsvm_ui.h"

#include <imgui.h>

#include "imgui_impl_qvx.h"
#include "qvsvm_core.h"
#include "qvx/ui/qvx_imgui.h"
#include "system/qvx_system.h"

namespace {

// The core object that started the UI: only it stops the UI again (a second core object, which
// never becomes the process's core, must not end the first one's UI).
TQVSVM* g_ui_owner = nullptr;

}  // namespace

bool UiHandleWin32Message(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // Before the UI starts (or after a failed start) there is no context to feed.
  if (!ImGui::GetCurrentContext()) return false;
  return ImGui_ImplQvx_WndProcHandler(reinterpret_cast<void*>(window), message, wparam, lparam);
}

intptr_t UiWndProc(uintptr_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return UiHandleWin32Message(window, message, wparam, lparam) ? 1 : 0;
}

void InitUi(TQVSVM* core) {
  QV_DISPLAY* d0 = core->Display0();
  if (!d0) return;
  // Display 0's context is current: the renderer backend keeps its state in it.
  if (!qv::InitImGui(reinterpret_cast<void*>(d0->rc.native_window), d0->width, d0->height)) {
    QVX_LOG('!', "Cannot start the UI");
    qv::ShutdownImGui();
    return;
  }
  d0->extra_wndproc = UiWndProc;
  g_ui_owner = core;
}

void ShutdownUi(TQVSVM* core) {
  if (core != g_ui_owner) return;
  if (QV_DISPLAY* d0 = core->Display0()) d0->extra_wndproc = nullptr;
  qv::ShutdownImGui();
  g_ui_owner = nullptr;
}
