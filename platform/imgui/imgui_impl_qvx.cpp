#include "imgui_impl_qvx.h"

#include <imgui.h>

#include <bitset>
#include <cfloat>
#include <chrono>
#include <deque>

#include "plat_winmsg.h"

namespace {

// One input message as ImGui takes it.
struct InputEvent {
  enum Kind : uint8_t { kPointer, kButton, kKey, kKeysUp, kWheel, kWheelH, kChar } kind;
  bool down = false;
  int code = 0;  // the button, the virtual key or the character
  float value = 0;
  ImVec2 pos{};
};

// This ImGui reads the buttons and keys once a frame and has no input queue: a press released
// before the next frame would never be seen, and two clicks would be one. The messages are taken
// in order, each frame up to the first that would change again a button or key it already
// changed (or move the pointer away from a button's change); the rest wait for the frames after.
struct BackendData {
  void* window = nullptr;
  int width = 0;
  int height = 0;
  std::chrono::steady_clock::time_point last_frame{};
  bool has_frame = false;
  std::deque<InputEvent> waiting;
  // what the io holds that the coming frame has not yet seen
  bool button_changed = false;
  std::bitset<256> key_changed;
};

// Beyond this many waiting messages (no frames run) the oldest is taken at once.
constexpr size_t kMostWaiting = 256;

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

void set_key(ImGuiIO& io, int key, bool down) {
  io.KeysDown[key] = down;
  // the left and right variants also move the generic modifier keys
  if (key == plat_vk::kLShift || key == plat_vk::kRShift) io.KeysDown[plat_vk::kShift] = down;
  if (key == plat_vk::kLControl || key == plat_vk::kRControl) io.KeysDown[plat_vk::kControl] = down;
  if (key == plat_vk::kLMenu || key == plat_vk::kRMenu) io.KeysDown[plat_vk::kMenu] = down;
  update_modifiers(io);
}

// Whether the coming frame can take the message: not when it would change again what the io
// already changed for that frame.
bool frame_takes(const BackendData& bd, const ImGuiIO& io, const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::kPointer:
    case InputEvent::kButton:
      return !bd.button_changed;  // one button change a frame, seen where it was made
    case InputEvent::kKey:
      return !bd.key_changed[(size_t)e.code] || io.KeysDown[e.code] == e.down;  // repeats pass
    case InputEvent::kKeysUp:
      return bd.key_changed.none();
    default:
      return true;  // wheel steps add up, characters have ImGui's own queue
  }
}

void apply(BackendData& bd, ImGuiIO& io, const InputEvent& e) {
  switch (e.kind) {
    case InputEvent::kPointer:
      io.MousePos = e.pos;
      break;
    case InputEvent::kButton:
      io.MousePos = e.pos;
      bd.button_changed |= io.MouseDown[e.code] != e.down;
      io.MouseDown[e.code] = e.down;
      break;
    case InputEvent::kKey:
      if (io.KeysDown[e.code] != e.down) bd.key_changed.set((size_t)e.code);
      set_key(io, e.code, e.down);
      break;
    case InputEvent::kKeysUp:
      for (bool& k : io.KeysDown) k = false;
      update_modifiers(io);
      break;
    case InputEvent::kWheel:
      io.MouseWheel += e.value;
      break;
    case InputEvent::kWheelH:
      io.MouseWheelH += e.value;
      break;
    case InputEvent::kChar:
      io.AddInputCharacterUTF16((ImWchar16)e.code);
      break;
  }
}

// Takes the waiting messages in order while the coming frame can take them.
void take_waiting(BackendData& bd, ImGuiIO& io) {
  while (!bd.waiting.empty() && frame_takes(bd, io, bd.waiting.front())) {
    apply(bd, io, bd.waiting.front());
    bd.waiting.pop_front();
  }
}

// A message goes to the io at once when nothing waits before it and the coming frame can take
// it; else it waits its turn.
void feed(BackendData& bd, ImGuiIO& io, const InputEvent& e) {
  if (bd.waiting.empty() && frame_takes(bd, io, e)) {
    apply(bd, io, e);
    return;
  }
  if (bd.waiting.size() >= kMostWaiting) {
    apply(bd, io, bd.waiting.front());
    bd.waiting.pop_front();
  }
  bd.waiting.push_back(e);
}

ImVec2 pointer_of(intptr_t lparam) {
  return ImVec2((float)plat_wm::LowSigned(lparam), (float)plat_wm::HighSigned(lparam));
}

// A message of input; false for a message of another kind.
bool input_event_of(uint32_t message, uintptr_t wparam, intptr_t lparam, InputEvent* e) {
  bool down = false;
  const int button = mouse_button_of(message, &down);
  if (button >= 0) {
    *e = {InputEvent::kButton, down, button, 0, pointer_of(lparam)};
    return true;
  }
  switch (message) {
    case plat_wm::kMouseMove:
      *e = {InputEvent::kPointer, false, 0, 0, pointer_of(lparam)};
      return true;
    case plat_wm::kMouseLeave:
      *e = {InputEvent::kPointer, false, 0, 0, ImVec2(-FLT_MAX, -FLT_MAX)};
      return true;
    case plat_wm::kMouseWheel:
    case plat_wm::kMouseHWheel:
      *e = {message == plat_wm::kMouseWheel ? InputEvent::kWheel : InputEvent::kWheelH, false, 0,
            (float)plat_wm::HighSigned((intptr_t)wparam) / (float)plat_wm::kWheelDelta};
      return true;
    case plat_wm::kKeyDown:
    case plat_wm::kKeyUp:
    case plat_wm::kSysKeyDown:
    case plat_wm::kSysKeyUp:
      if (wparam >= 256) return false;
      *e = {InputEvent::kKey, message == plat_wm::kKeyDown || message == plat_wm::kSysKeyDown, (int)wparam};
      return true;
    case plat_wm::kChar:
      if (wparam == 0 || wparam >= 0x10000) return false;
      *e = {InputEvent::kChar, false, (int)wparam};
      return true;
    case plat_wm::kKillFocus:
      *e = {InputEvent::kKeysUp};
      return true;
    default:
      return false;
  }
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
  take_waiting(*bd, io);
  // the frame sees the io as it stands: what comes next is the next frame's
  bd->button_changed = false;
  bd->key_changed.reset();
}

bool ImGui_ImplQvx_WndProcHandler(void* native_window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  BackendData* bd = backend();
  if (!bd) return false;
  ImGuiIO& io = ImGui::GetIO();
  if (message == plat_wm::kSize) {
    bd->width = (int)((uint32_t)lparam & 0xFFFF);
    bd->height = (int)(((uint32_t)lparam >> 16) & 0xFFFF);
    return false;
  }
  InputEvent e{};
  if (!input_event_of(message, wparam, lparam, &e)) return false;
  feed(*bd, io, e);
  switch (e.kind) {
    case InputEvent::kKey:
    case InputEvent::kChar:
      return io.WantCaptureKeyboard;
    case InputEvent::kKeysUp:
      return false;
    default:
      return message != plat_wm::kMouseLeave && io.WantCaptureMouse;
  }
}
