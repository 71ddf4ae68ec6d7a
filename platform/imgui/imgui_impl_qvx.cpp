#include "imgui_impl_qvx.h"

#include <imgui.h>

#include <cfloat>
#include <chrono>

#include "plat_winmsg.h"

namespace {

struct BackendData {
  void* window = nullptr;
  int width = 0;
  int height = 0;
  std::chrono::steady_clock::time_point last_frame{};
  bool has_frame = false;
  // This ImGui reads the buttons once a frame and has no input queue: a press released before
  // the next frame would never be seen. Such a release waits until one frame has seen the press.
  bool pressed_since_frame[3] = {};
  bool release_pending[3] = {};
  bool release_due[3] = {};
  // The pointer's moves after such a press wait as well, until the frames that see the press
  // and its release have run at the place they were made: else a quick click followed by a
  // move would land where the pointer went.
  bool move_waits = false;
  ImVec2 waiting_pos{};
};

BackendData* backend() {
  return ImGui::GetCurrentContext() ? static_cast<BackendData*>(ImGui::GetIO().BackendPlatformUserData)
                                    : nullptr;
}

void map_navigation_keys(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = plat_vk::kTab;
  io.KeyMap[ImGuiKey_LeftArrow] = plat_vk::kLeft;
  io.KeyMap[ImGuiKey_RightArrow] = plat_vk::kRight;
  io.KeyMap[ImGuiKey_UpArrow] = plat_vk::kUp;
  io.KeyMap[ImGuiKey_DownArrow] = plat_vk::kDown;
  io.KeyMap[ImGuiKey_PageUp] = plat_vk::kPrior;
  io.KeyMap[ImGuiKey_PageDown] = plat_vk::kNext;
  io.KeyMap[ImGuiKey_Home] = plat_vk::kHome;
  io.KeyMap[ImGuiKey_End] = plat_vk::kEnd;
  io.KeyMap[ImGuiKey_Insert] = plat_vk::kInsert;
  io.KeyMap[ImGuiKey_Delete] = plat_vk::kDelete;
  io.KeyMap[ImGuiKey_Backspace] = plat_vk::kBack;
  io.KeyMap[ImGuiKey_Space] = plat_vk::kSpace;
  io.KeyMap[ImGuiKey_Enter] = plat_vk::kReturn;
  io.KeyMap[ImGuiKey_Escape] = plat_vk::kEscape;
  io.KeyMap[ImGuiKey_KeyPadEnter] = plat_vk::kReturn;
  io.KeyMap[ImGuiKey_A] = 'A';
  io.KeyMap[ImGuiKey_C] = 'C';
  io.KeyMap[ImGuiKey_V] = 'V';
  io.KeyMap[ImGuiKey_X] = 'X';
  io.KeyMap[ImGuiKey_Y] = 'Y';
  io.KeyMap[ImGuiKey_Z] = 'Z';
}

void update_modifiers(ImGuiIO& io) {
  io.KeyCtrl = io.KeysDown[plat_vk::kControl];
  io.KeyShift = io.KeysDown[plat_vk::kShift];
  io.KeyAlt = io.KeysDown[plat_vk::kMenu];
  io.KeySuper = io.KeysDown[plat_vk::kLWin] || io.KeysDown[plat_vk::kRWin];
}

// Button index of a button message, -1 for other messages; *down tells press or release.
int mouse_button_of(uint32_t message, bool* down) {
  switch (message) {
    case plat_wm::kLButtonDown:
    case plat_wm::kLButtonDblClk:
      *down = true;
      return 0;
    case plat_wm::kRButtonDown:
    case plat_wm::kRButtonDblClk:
      *down = true;
      return 1;
    case plat_wm::kMButtonDown:
    case plat_wm::kMButtonDblClk:
      *down = true;
      return 2;
    case plat_wm::kLButtonUp:
      *down = false;
      return 0;
    case plat_wm::kRButtonUp:
      *down = false;
      return 1;
    case plat_wm::kMButtonUp:
      *down = false;
      return 2;
    default:
      return -1;
  }
}

// Called before each frame: a release held back last frame lands now, one that came with its
// press since the last frame is held through this one.
void apply_held_releases(BackendData& bd, ImGuiIO& io) {
  bool click_in_frame = false;
  for (int b = 0; b < 3; ++b) {
    if (bd.release_due[b]) io.MouseDown[b] = false;
    click_in_frame |= bd.pressed_since_frame[b] || bd.release_due[b];
    bd.release_due[b] = bd.release_pending[b];
    bd.release_pending[b] = false;
    bd.pressed_since_frame[b] = false;
  }
  if (bd.move_waits && !click_in_frame) {
    io.MousePos = bd.waiting_pos;
    bd.move_waits = false;
  }
}

// True while a press or its held release has not yet been seen by a frame, or a move waits.
bool moves_wait(const BackendData& bd) {
  if (bd.move_waits) return true;
  for (int b = 0; b < 3; ++b)
    if (bd.pressed_since_frame[b] || bd.release_pending[b] || bd.release_due[b]) return true;
  return false;
}

void move_pointer(BackendData& bd, ImGuiIO& io, ImVec2 pos) {
  if (moves_wait(bd)) {
    bd.waiting_pos = pos;
    bd.move_waits = true;
  } else {
    io.MousePos = pos;
  }
}

void set_button(BackendData& bd, ImGuiIO& io, int button, bool down) {
  if (down) {
    io.MouseDown[button] = true;
    bd.pressed_since_frame[button] = true;
    bd.release_pending[button] = bd.release_due[button] = false;
  } else if (bd.pressed_since_frame[button]) {
    bd.release_pending[button] = true;
  } else {
    io.MouseDown[button] = false;
  }
}

bool handle_key(ImGuiIO& io, uint32_t message, uintptr_t wparam) {
  const bool down = message == plat_wm::kKeyDown || message == plat_wm::kSysKeyDown;
  if (wparam < 256) {
    io.KeysDown[wparam] = down;
    // the left and right variants also move the generic modifier keys
    if (wparam == plat_vk::kLShift || wparam == plat_vk::kRShift) io.KeysDown[plat_vk::kShift] = down;
    if (wparam == plat_vk::kLControl || wparam == plat_vk::kRControl) io.KeysDown[plat_vk::kControl] = down;
    if (wparam == plat_vk::kLMenu || wparam == plat_vk::kRMenu) io.KeysDown[plat_vk::kMenu] = down;
  }
  update_modifiers(io);
  return io.WantCaptureKeyboard;
}

}  // namespace

bool ImGui_ImplQvx_Init(void* native_window, int width, int height) {
  if (!ImGui::GetCurrentContext()) return false;
  ImGuiIO& io = ImGui::GetIO();
  if (io.BackendPlatformUserData) return false;  // already started on this context
  BackendData* bd = IM_NEW(BackendData)();
  bd->window = native_window;
  bd->width = width;
  bd->height = height;
  io.BackendPlatformUserData = bd;
  io.BackendPlatformName = "imgui_impl_qvx";
  map_navigation_keys(io);
  return true;
}

void ImGui_ImplQvx_Shutdown() {
  BackendData* bd = backend();
  if (!bd) return;
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformUserData = nullptr;
  io.BackendPlatformName = nullptr;
  IM_DELETE(bd);
}

void ImGui_ImplQvx_SetDisplaySize(int width, int height) {
  if (BackendData* bd = backend()) {
    bd->width = width;
    bd->height = height;
  }
}

void ImGui_ImplQvx_NewFrame() {
  BackendData* bd = backend();
  if (!bd) return;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2((float)bd->width, (float)bd->height);
  const auto now = std::chrono::steady_clock::now();
  float dt = 1.0f / 60.0f;
  if (bd->has_frame) dt = std::chrono::duration<float>(now - bd->last_frame).count();
  // ImGui refuses a zero step; two frames within one clock tick still advance
  io.DeltaTime = dt > 0.0f ? dt : 1e-6f;
  bd->last_frame = now;
  bd->has_frame = true;
  apply_held_releases(*bd, io);
}

bool ImGui_ImplQvx_WndProcHandler(void* native_window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  BackendData* bd = backend();
  if (!bd) return false;
  ImGuiIO& io = ImGui::GetIO();
  bool down = false;
  const int button = mouse_button_of(message, &down);
  if (button >= 0) {
    const ImVec2 pos((float)plat_wm::LowSigned(lparam), (float)plat_wm::HighSigned(lparam));
    if (down) {
      // a press lands where it was made: any move before it is past
      io.MousePos = pos;
      bd->move_waits = false;
    } else {
      move_pointer(*bd, io, pos);
    }
    set_button(*bd, io, button, down);
    return io.WantCaptureMouse;
  }
  switch (message) {
    case plat_wm::kSize:
      bd->width = (int)((uint32_t)lparam & 0xFFFF);
      bd->height = (int)(((uint32_t)lparam >> 16) & 0xFFFF);
      return false;
    case plat_wm::kMouseMove:
      move_pointer(*bd, io, ImVec2((float)plat_wm::LowSigned(lparam), (float)plat_wm::HighSigned(lparam)));
      return io.WantCaptureMouse;
    case plat_wm::kMouseLeave:
      move_pointer(*bd, io, ImVec2(-FLT_MAX, -FLT_MAX));
      return false;
    case plat_wm::kMouseWheel:
      io.MouseWheel += (float)plat_wm::HighSigned((intptr_t)wparam) / (float)plat_wm::kWheelDelta;
      return io.WantCaptureMouse;
    case plat_wm::kMouseHWheel:
      io.MouseWheelH += (float)plat_wm::HighSigned((intptr_t)wparam) / (float)plat_wm::kWheelDelta;
      return io.WantCaptureMouse;
    case plat_wm::kKeyDown:
    case plat_wm::kKeyUp:
    case plat_wm::kSysKeyDown:
    case plat_wm::kSysKeyUp:
      return handle_key(io, message, wparam);
    case plat_wm::kChar:
      if (wparam > 0 && wparam < 0x10000) io.AddInputCharacterUTF16((ImWchar16)wparam);
      return io.WantCaptureKeyboard;
    case plat_wm::kKillFocus:
      for (bool& k : io.KeysDown) k = false;
      update_modifiers(io);
      return false;
    default:
      return false;
  }
}
