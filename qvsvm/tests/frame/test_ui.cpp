// The UI joined to the process loop: start-up gives display 0 the UI's message handler, window
// messages from the loop thread reach the UI at once (a press over no tool window is a touch
// instead), messages from the host's other threads at the loop's next pump, and the UI stops
// with the core.
#include <imgui.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core_test_support.h"
#include "frame/qvsvm_ui.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "imgui_impl_qvx.h"
#include "plat_svm_device.h"
#include "plat_winmsg.h"
#include "qvs_host.h"

namespace {

constexpr int kWidth = 96, kHeight = 64;

struct UiProbe {
  uintptr_t window = 0x51;  // any handle: the UI takes messages of display 0's window
  int32_t null_window_answer = -1;
  int32_t loop_thread_answer = -1;
  int32_t other_thread_answer = -1;
  bool handler_joined = false;
  bool backend_started = false;
  ImVec2 size_after_message{};
  bool mouse_at_once = false;
  int32_t touch_answer = -1;
  bool left_down_for_the_ui = true;
  ImVec2 mouse_before_pump{};
  ImVec2 mouse_after_pump{};
  int frames = 0;
};

void on_frame(void* user, int32_t frame) {
  auto* p = static_cast<UiProbe*>(user);
  p->frames = frame;
  TQVSVM* core = g_core.load();
  QV_DISPLAY* d0 = core ? core->Display0() : nullptr;
  if (!d0 || !ImGui::GetCurrentContext()) {
    if (frame > 20) qvsSendCommand("exit");
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  if (frame == 1) {
    p->handler_joined = d0->extra_wndproc == UiWndProc;
    p->backend_started = io.BackendPlatformName && std::string(io.BackendPlatformName) == "imgui_impl_qvx";
    p->null_window_answer = qvsHandleWinProcMsg(nullptr, plat_wm::kLButtonDown, 0, 0);
    // On the loop thread the message is the UI's at once; nothing captures the mouse yet.
    p->loop_thread_answer =
        qvsHandleWinProcMsg((void*)p->window, plat_wm::kMouseMove, 0, plat_wm::MakeParam(5, 6));
    p->mouse_at_once = io.MousePos.x == 5 && io.MousePos.y == 6;
    // A press over no tool window is the head unit's touch: taken, and no button for the UI.
    p->touch_answer = qvsHandleWinProcMsg((void*)p->window, plat_wm::kLButtonDown, plat_wm::kMkLButton,
                                          plat_wm::MakeParam(5, 6));
    p->left_down_for_the_ui = io.MouseDown[0];
    qvsHandleWinProcMsg((void*)p->window, plat_wm::kLButtonUp, 0, plat_wm::MakeParam(5, 6));
    qvsHandleWinProcMsg((void*)p->window, plat_wm::kSize, 0, plat_wm::MakeParam(kWidth / 2, kHeight / 2));
    ImGui_ImplQvx_NewFrame();
    p->size_after_message = io.DisplaySize;
    // From another thread it waits for the loop's next pump.
    std::thread other([p] {
      p->other_thread_answer =
          qvsHandleWinProcMsg((void*)p->window, plat_wm::kMouseMove, 0, plat_wm::MakeParam(30, -4));
    });
    other.join();
    p->mouse_before_pump = io.MousePos;
  } else if (frame == 2) {
    p->mouse_after_pump = io.MousePos;
    qvsSendCommand("exit");
  }
}

TEST(UserInterface, WindowMessagesReachTheUiOnTheLoopThread) {
  std::string dir = qvsvm_test::FreshDir();
  plat_set_appdata_dir(dir.c_str());
  plat_set_device_root(dir.c_str());
  qvsvm_test::WriteFile(dir + "/svm.cfg",
                        "{ display: { main: { desc: 'ui', size: { width: " + std::to_string(kWidth) +
                            ", height: " + std::to_string(kHeight) + " } } } }");
  UiProbe probe;
  QVS_HOST host{nullptr, &probe, 0, on_frame, QVS_HOST_OFFSCREEN};
  std::string base, cfg = dir + "/svm.cfg";
  char* argv[] = {base.data(), cfg.data(), nullptr};
  EXPECT_EQ(qvsMainProcessLoop(&host, 2, argv), 0);
  plat_set_device_root(nullptr);
  plat_set_appdata_dir(nullptr);

  EXPECT_TRUE(probe.handler_joined);
  EXPECT_TRUE(probe.backend_started);
  EXPECT_EQ(probe.null_window_answer, 22);
  EXPECT_EQ(probe.loop_thread_answer, 22);  // taken, but the UI does not want the mouse
  EXPECT_TRUE(probe.mouse_at_once);
  EXPECT_EQ(probe.touch_answer, 0);
  EXPECT_FALSE(probe.left_down_for_the_ui);
  EXPECT_EQ(probe.size_after_message.x, kWidth / 2);
  EXPECT_EQ(probe.size_after_message.y, kHeight / 2);
  EXPECT_EQ(probe.other_thread_answer, 22);
  EXPECT_NE(probe.mouse_before_pump.x, 30.0f);
  EXPECT_EQ(probe.mouse_after_pump.x, 30.0f);
  EXPECT_EQ(probe.mouse_after_pump.y, -4.0f);
  EXPECT_EQ(probe.frames, 2);
  // The UI stopped with the core.
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

// The host's own window has no procedure of the core: the tab key's release that opens the
// engineering tools arrives as a forwarded message, from the loop thread or another one.
struct TabProbe {
  bool other_thread = false;
  uintptr_t key = plat_vk::kTab;
  uint32_t message = plat_wm::kKeyUp;
  bool engineering = false;
};

void on_tab_frame(void* user, int32_t frame) {
  auto* p = static_cast<TabProbe*>(user);
  TQVSVM* core = g_core.load();
  if (!core) return;
  if (frame == 1) {
    auto send = [p] {
      qvsHandleWinProcMsg((void*)0x51, plat_wm::kKeyDown, p->key, 0);
      qvsHandleWinProcMsg((void*)0x51, p->message, p->key, 0);
    };
    if (p->other_thread)
      std::thread(send).join();
    else
      send();
  }
  if (core->engineering_mode.load()) p->engineering = true;
  if (frame == 4) qvsSendCommand("exit");
}

TEST(UserInterface, TheTabKeysReleaseInTheHostsWindowEntersEngineeringMode) {
  const struct {
    bool other_thread;
    uintptr_t key;
    uint32_t message;
    bool engineering;
  } cases[] = {{false, plat_vk::kTab, plat_wm::kKeyUp, true},
               {true, plat_vk::kTab, plat_wm::kKeyUp, true},
               {true, plat_vk::kTab, plat_wm::kSysKeyUp, true},
               {true, plat_vk::kTab, plat_wm::kKeyDown, false},
               {true, plat_vk::kSpace, plat_wm::kKeyUp, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.other_thread) + " " + std::to_string(c.key) + " " +
                 std::to_string(c.message));
    std::string dir = qvsvm_test::FreshDir();
    plat_set_appdata_dir(dir.c_str());
    plat_set_device_root(dir.c_str());
    qvsvm_test::WriteFile(dir + "/svm.cfg",
                          "{ display: { main: { desc: 'tab', size: { width: 96, height: 64 } } } }");
    TabProbe probe{c.other_thread, c.key, c.message};
    QVS_HOST host{nullptr, &probe, 0, on_tab_frame, QVS_HOST_OFFSCREEN};
    std::string base, cfg = dir + "/svm.cfg";
    char* argv[] = {base.data(), cfg.data(), nullptr};
    EXPECT_EQ(qvsMainProcessLoop(&host, 2, argv), 0);
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
    EXPECT_EQ(probe.engineering, c.engineering);
  }
}

}  // namespace
