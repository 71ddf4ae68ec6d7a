#include "host/qvsvm_host_input.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <mutex>

#include "frame/qvsvm_ui.h"
#include "host/qvsvm_core.h"
#include "plat_winmsg.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_ui_state.h"
#include "scene/qvsvm_classes.h"

namespace {

constexpr int32_t kTouchPress = 1, kTouchMove = 2, kTouchRelease = 3;
constexpr int32_t kMenuKey = -1, kMenuOutKey = -2;  // host keys of their own, no front-panel code

bool g_touch_down = false;  // the left button's gesture is the device's touch (loop thread)

// Whether the window belongs to the on-device screens: the full-screen device window or a
// child or pop-up it opened.
bool on_device_screens(const ImGuiWindow* w) {
  for (; w; w = w->ParentWindow)
    if (strcmp(w->Name, kDeviceScreenWindow) == 0) return true;
  return false;
}

// The window ImGui would find under the point: the front-most one shown in the last frame that
// takes the mouse, with the border its resize grips reach beyond it. Between frames `Active`
// tells the last frame's windows (ImGui's own search reads it); `WasActive` is a frame behind
// and would give a window's first frame's press to what lies under it.
const ImGuiWindow* window_under(const ImVec2& p) {
  const ImGuiContext& g = *GImGui;
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    const ImGuiWindow* w = g.Windows[i];
    if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
    ImRect r = w->OuterRectClipped;
    if (!(w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoResize)))
      r.Expand(g.Style.TouchExtraPadding.x + 4.0f);
    if (r.Contains(p)) return w;
  }
  return nullptr;
}

// A tool window keeps the press: one lies under it, or one of their pop-ups is open (the press
// then closes it, as ImGui does).
bool tool_window_takes(const ImVec2& p) {
  if (!ImGui::GetCurrentContext()) return false;
  const ImGuiContext& g = *GImGui;
  for (const ImGuiPopupData& popup : g.OpenPopupStack)
    if (popup.Window && !on_device_screens(popup.Window)) return true;
  const ImGuiWindow* w = window_under(p);
  return w && !on_device_screens(w);
}

// The touch queue holds positions from the 3D view's centre (qvsSet3DViewTouchEvent's form).
void queue_touch(int32_t kind, intptr_t lparam) {
  TQVSVM* core = g_core.load();
  if (!core) return;
  int32_t x = 0, y = 0;
  if (kind != kTouchRelease) {
    const TQVView* v = core->scene_views[1];
    if (!v) return;
    const rect_i16& vp = v->viewport;
    x = plat_wm::LowSigned(lparam) - (vp.left + (vp.right - vp.left) / 2);
    y = plat_wm::HighSigned(lparam) - (vp.top + (vp.bottom - vp.top) / 2);
  }
  std::lock_guard<CoreMutex> lock(core->mutex);
  core->touch_events.push_back({kind, x, y});
}

bool take_mouse(uint32_t message, intptr_t lparam) {
  switch (message) {
    case plat_wm::kLButtonDown:
    case plat_wm::kLButtonDblClk: {
      const ImVec2 p((float)plat_wm::LowSigned(lparam), (float)plat_wm::HighSigned(lparam));
      if (g_touch_down || tool_window_takes(p)) return false;
      g_touch_down = true;
      queue_touch(kTouchPress, lparam);
      UiHandleWin32Message(0, plat_wm::kMouseMove, 0, lparam);  // the UI's pointer follows
      return true;
    }
    case plat_wm::kMouseMove:
      if (g_touch_down) queue_touch(kTouchMove, lparam);
      return false;
    case plat_wm::kLButtonUp:
      if (!g_touch_down) return false;
      g_touch_down = false;
      queue_touch(kTouchRelease, lparam);
      return true;
    case plat_wm::kKillFocus:
    case plat_wm::kMouseLeave:
      if (g_touch_down) queue_touch(kTouchRelease, lparam);
      g_touch_down = false;
      return false;
    default:
      return false;
  }
}

bool keyboard_in_text_field() { return ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureKeyboard; }

int32_t host_key_of(uintptr_t virtual_key) {
  if (virtual_key == 'M') return kMenuKey;
  if (virtual_key == (uintptr_t)plat_vk::kEscape) return kMenuOutKey;
  return FrontPanelKeyCode(virtual_key);
}

bool take_key(uint32_t message, uintptr_t wparam) {
  const bool down = message == plat_wm::kKeyDown;
  if ((!down && message != plat_wm::kKeyUp) || keyboard_in_text_field()) return false;
  const int32_t code = host_key_of(wparam);
  if (code == 0) return false;
  if (!down) return true;  // the key acts on its press; its release is its own too
  if (code == kMenuKey || (code == kMenuOutKey && UiState().menu_mode)) {
    ToggleMenuMode();
  } else if (code == kMenuOutKey) {
    if (UiState().settings_window_on) CloseSettingWindow();
  } else if (code > 0) {
    const uint8_t key[3] = {0, kInputKey, (uint8_t)code};
    DispatchInputEvent(key, sizeof key);
  }
  return true;
}

}  // namespace

int32_t FrontPanelKeyCode(uintptr_t virtual_key) {
  switch (virtual_key) {
    case plat_vk::kUp:
      return 1;
    case plat_vk::kDown:
      return 2;
    case plat_vk::kLeft:
      return 3;
    case plat_vk::kRight:
      return 4;
    case plat_vk::kReturn:
      return 161;
    case plat_vk::kPrior:
      return 241;
    case plat_vk::kNext:
      return 242;
    default:
      return 0;
  }
}

bool TakeHostWindowInput(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return take_mouse(message, lparam) || take_key(message, wparam);
}
