// Feeds the ImGui backend any run of window messages (buttons, moves, wheel, keys, characters,
// focus and size), with frames between them where the bytes ask. Every message is taken or
// waits its turn: once frames run with no new input, each button and key stands as its last
// message left it, and every press of a button has reached a frame of its own.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imgui_impl_qvx.h"
#include "plat_winmsg.h"

namespace {

const uint32_t kMessages[] = {plat_wm::kLButtonDown, plat_wm::kLButtonUp,   plat_wm::kLButtonDblClk,
                              plat_wm::kRButtonDown, plat_wm::kRButtonUp,   plat_wm::kMButtonDown,
                              plat_wm::kMButtonUp,   plat_wm::kMouseMove,   plat_wm::kMouseLeave,
                              plat_wm::kMouseWheel,  plat_wm::kMouseHWheel, plat_wm::kKeyDown,
                              plat_wm::kKeyUp,       plat_wm::kSysKeyDown,  plat_wm::kSysKeyUp,
                              plat_wm::kChar,        plat_wm::kKillFocus,   plat_wm::kSize};
constexpr size_t kKinds = sizeof kMessages / sizeof kMessages[0];
constexpr size_t kStep = 6;         // one message: kind, wparam (2 bytes), lparam (3 bytes)
constexpr size_t kMostSteps = 200;  // below the backend's bound on waiting messages

// What the messages sent leave behind, kept beside the backend.
struct Sent {
  int button_state[3] = {};  // last message's state of each button
  int presses[3] = {};       // messages that pressed a button that was up
  int key_state[256] = {};
};

int button_of(uint32_t message, bool* down) {
  switch (message) {
    case plat_wm::kLButtonDown:
    case plat_wm::kLButtonDblClk:
      return *down = true, 0;
    case plat_wm::kRButtonDown:
      return *down = true, 1;
    case plat_wm::kMButtonDown:
      return *down = true, 2;
    case plat_wm::kLButtonUp:
      return *down = false, 0;
    case plat_wm::kRButtonUp:
      return *down = false, 1;
    case plat_wm::kMButtonUp:
      return *down = false, 2;
    default:
      return -1;
  }
}

void note(Sent& sent, uint32_t message, uintptr_t wparam) {
  bool down = false;
  const int b = button_of(message, &down);
  if (b >= 0) {
    if (down && !sent.button_state[b]) ++sent.presses[b];
    sent.button_state[b] = down;
    return;
  }
  if (message == plat_wm::kKillFocus) {
    for (int& k : sent.key_state) k = 0;
    return;
  }
  const bool key_down = message == plat_wm::kKeyDown || message == plat_wm::kSysKeyDown;
  if ((key_down || message == plat_wm::kKeyUp || message == plat_wm::kSysKeyUp) && wparam < 256)
    sent.key_state[wparam] = key_down;
}

// One frame; counts the presses each button's frames show.
void frame(int* seen) {
  ImGui_ImplQvx_NewFrame();
  ImGui::NewFrame();
  for (int b = 0; b < 3; ++b) seen[b] += ImGui::IsMouseClicked(b);
  ImGui::Begin("fuzz");
  ImGui::Button("button");
  ImGui::End();
  ImGui::Render();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ImGui_ImplQvx_Init(nullptr, 320, 240);
  Sent sent;
  int seen[3] = {};
  size_t steps = 0;
  for (size_t at = 0; at + kStep <= size && steps < kMostSteps; at += kStep, ++steps) {
    const uint8_t kind = data[at];
    if (kind % (kKinds + 1) == kKinds) {
      frame(seen);
      continue;
    }
    const uint32_t message = kMessages[kind % (kKinds + 1)];
    const uintptr_t wparam = uintptr_t(data[at + 1]) | uintptr_t(data[at + 2]) << 8;
    const intptr_t lparam =
        intptr_t(uint32_t(data[at + 3]) | uint32_t(data[at + 4]) << 8 | uint32_t(data[at + 5]) << 16 |
                 uint32_t(data[at + 5] & 0x80 ? 0xFF : 0) << 24);
    note(sent, message, wparam);
    ImGui_ImplQvx_WndProcHandler(nullptr, message, wparam, lparam);
  }
  // each message waits at most one frame per message before it
  for (size_t i = 0; i < 2 * steps + 2; ++i) frame(seen);
  for (int b = 0; b < 3; ++b) {
    if (io.MouseDown[b] != (sent.button_state[b] != 0)) abort();
    if (seen[b] != sent.presses[b]) abort();
  }
  for (int k = 0; k < 256; ++k) {
    // the generic modifiers follow their left and right keys as well
    if (k == plat_vk::kShift || k == plat_vk::kControl || k == plat_vk::kMenu) continue;
    if (io.KeysDown[k] != (sent.key_state[k] != 0)) abort();
  }
  ImGui_ImplQvx_Shutdown();
  ImGui::DestroyContext(context);
  return 0;
}
