// The host window's mouse between the device's touch and the core's tool windows, on an ImGui
// context of the test's own: which window a press lands on follows the windows of the frame
// last drawn, the one on the screen when the press was made.
#include <gtest/gtest.h>
#include <imgui.h>

#include "frame/qvsvm_ui.h"
#include "host/qvsvm_host_input.h"
#include "plat_winmsg.h"
#include "qvsvm_ui_state.h"

namespace {

class HostInput : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(640, 480);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }

  // One frame: the full-screen device window and, when asked, a tool window over its corner.
  static void Frame(bool tool) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 480));
    ImGui::Begin(kDeviceScreenWindow, nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::End();
    if (tool) {
      ImGui::SetNextWindowPos(ImVec2(20, 20));
      ImGui::SetNextWindowSize(ImVec2(200, 100));
      ImGui::Begin("tool");
      ImGui::Button("press");
      ImGui::End();
    }
    ImGui::Render();
  }

  // A click of no hold at the point: whether its press became the device's touch.
  static bool ClickIsTouch(int x, int y) {
    const bool touch =
        TakeHostWindowInput(plat_wm::kLButtonDown, plat_wm::kMkLButton, plat_wm::MakeParam(x, y));
    EXPECT_EQ(TakeHostWindowInput(plat_wm::kLButtonUp, 0, plat_wm::MakeParam(x, y)), touch);
    return touch;
  }

  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
};

// A click right after the frame that first shows the tool window is that window's, and one
// right after the frame that no longer draws it is the device's touch again; the device window
// elsewhere always takes it.
TEST_F(HostInput, APressGoesToTheWindowsOfTheFrameLastDrawn) {
  const struct {
    const char* name;
    bool earlier, last;  // the tool window in the frame before the last and in the last
    int x, y;
    bool touch;
  } cases[] = {{"the tool window's first frame, on its button", false, true, 60, 70, false},
               {"the tool window shown on, on its button", true, true, 60, 70, false},
               {"the frame that closed it, where it stood", true, false, 60, 70, true},
               {"beside the tool window", true, true, 400, 300, true},
               {"no tool window", false, false, 60, 70, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame(c.earlier);
    Frame(c.earlier);
    Frame(c.last);
    EXPECT_EQ(ClickIsTouch(c.x, c.y), c.touch);
  }
}

// Escape outside the operator menu closes the setting window that the first build's bar opened,
// with the pop-up it shows: the window opens again on no pop-up. With no window it changes
// nothing, and it is the device's key either way.
TEST_F(HostInput, EscapeClosesTheSettingWindowWithItsPopup) {
  const struct {
    const char* name;
    bool window;
    uint8_t item1, item2;  // after the key
  } cases[] = {{"the setting window over a pop-up", true, 5, 10}, {"no setting window", false, 1, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QvUiState& ui = UiState();
    ui = QvUiState{};
    ui.settings_window_on = c.window;
    ui.style1_menu_item = 1;
    ui.style2_menu_item = 6;
    ui.popup_open = true;
    EXPECT_TRUE(TakeHostWindowInput(plat_wm::kKeyDown, plat_vk::kEscape, 0));
    EXPECT_TRUE(TakeHostWindowInput(plat_wm::kKeyUp, plat_vk::kEscape, 0));
    EXPECT_FALSE(ui.settings_window_on);
    EXPECT_FALSE(ui.menu_mode);
    EXPECT_EQ(ui.style1_menu_item, c.item1);
    EXPECT_EQ(ui.style2_menu_item, c.item2);
    EXPECT_EQ(ui.popup_open, !c.window);
    ui = QvUiState{};
  }
}

}  // namespace
