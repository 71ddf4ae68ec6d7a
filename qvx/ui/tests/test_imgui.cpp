// The UI glue on Dear ImGui: start-up values, widgets inspected through their draw lists, input
// fed through the window-message backend, and one frame drawn by the GL ES 2 renderer.
#include <gtest/gtest.h>

#include <cfloat>
#include <unistd.h>

#include <imgui_internal.h>
#include <backends/imgui_impl_opengl3.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_headless.h"
#include "imgui_impl_qvx.h"
#include "log_capture.h"
#include "plat_winmsg.h"
#include "qvx/ui/qvx_imgui.h"
#include "test_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 320, kH = 240;

// A working folder of its own for each test (the font is looked up and the ini file written
// there), a headless GL context, and the UI started on it.
class ImGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("qvx-ui-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    ASSERT_TRUE(gl_.Open(kW, kH)) << gl_.error;
  }
  void TearDown() override {
    if (started_) qv::ShutdownImGui();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  void Start() {
    ASSERT_TRUE(qv::InitImGui(nullptr, kW, kH));
    started_ = true;
  }
  void BeginFrame(ImGuiWindowFlags extra = 0) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplQvx_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kW, kH));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | extra);
  }
  void EndFrame() {
    ImGui::End();
    ImGui::Render();
  }
  // Feeds a message as the window's owner would.
  static void Send(uint32_t msg, uintptr_t wparam, int x, int y) {
    ImGui_ImplQvx_WndProcHandler(nullptr, msg, wparam, plat_wm::MakeParam(x, y));
  }

  fs::path old_cwd_, dir_;
  GlHeadless gl_;
  bool started_ = false;
};

// Vertices a call appended to the current window's draw list.
struct Appended {
  ImDrawList* list;
  int first;
  explicit Appended(ImDrawList* l) : list(l), first(l->VtxBuffer.Size) {}
  int count() const { return list->VtxBuffer.Size - first; }
  const ImDrawVert& operator[](int i) const { return list->VtxBuffer[first + i]; }
};

const char* current_font_name() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas->ConfigData.Size ? atlas->ConfigData[0].Name : "";
}

}  // namespace

TEST_F(ImGuiTest, StartsWithTheConfiguredValuesAndTheDefaultFontWhenNoFontFileIsThere) {
  qvx_test::LogCapture log;
  Start();
  const ImGuiIO& io = ImGui::GetIO();
  EXPECT_STREQ(io.IniFilename, "qvsvm_enst");
  EXPECT_FLOAT_EQ(io.FontGlobalScale, 1.0f);  // 13 px: the 0.3 scale is the 57 px font's
  EXPECT_EQ(io.ConfigFlags & qv::kConfigDockingEnable, 0);
  EXPECT_STREQ(io.BackendRendererName, "imgui_impl_opengl3");
  EXPECT_STREQ(io.BackendPlatformName, "imgui_impl_qvx");
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  EXPECT_EQ(memcmp(&dark.Colors, &ImGui::GetStyle().Colors, sizeof dark.Colors), 0);
  BeginFrame();
  EndFrame();
  EXPECT_STREQ(current_font_name(), "ProggyClean.ttf, 13px");
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
  EXPECT_EQ(log.size(), 0u) << log.dump();
}

TEST_F(ImGuiTest, LoadsTheFontFileOfTheWorkingFolderAt57PixelsWithKoreanRanges) {
  std::error_code ec;
  fs::copy_file(QVX_ROBOTO_FONT, "Roboto-Regular.ttf", ec);
  ASSERT_FALSE(ec) << "font package missing: " << ec.message();
  Start();
  EXPECT_STREQ(current_font_name(), "Roboto-Regular.ttf, 57px");
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  EXPECT_FLOAT_EQ(atlas->ConfigData[0].SizePixels, 57.0f);
  EXPECT_EQ(atlas->ConfigData[0].GlyphRanges, atlas->GetGlyphRangesKorean());
  ASSERT_EQ(atlas->Fonts.Size, 1);
  EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback((ImWchar)'Q'), nullptr);
  EXPECT_FLOAT_EQ(atlas->Fonts[0]->FontSize, 57.0f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.3f);
}

TEST_F(ImGuiTest, AFontFileTheAtlasCannotUseIsLoggedAndTheDefaultFontServes) {
  std::ofstream("Roboto-Regular.ttf") << "not a font at all, just text";
  qvx_test::LogCapture log;
  Start();
  EXPECT_TRUE(log.contains('!', "Cannot read font file")) << log.dump();
  for (const qvx_test::LogRecord& r : log.records()) {
    if (r.message == "Cannot read font file") {
      EXPECT_EQ(r.function, "InitImGui");
    }
  }
  BeginFrame();
  EndFrame();
  EXPECT_STREQ(current_font_name(), "ProggyClean.ttf, 13px");
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
}

// A font file above the bound of a font is refused by its size, before any of it is read.
TEST_F(ImGuiTest, AFontFileAboveTheBoundIsRefusedUnread) {
  const uintmax_t size = (uintmax_t(64) << 20) + 1;
  { std::ofstream("Roboto-Regular.ttf") << "x"; }
  fs::resize_file("Roboto-Regular.ttf", size);  // sparse
  qvx_test::LogCapture log;
  Start();
  EXPECT_TRUE(log.contains_text('X', "Roboto-Regular.ttf is " + std::to_string(size) +
                                         " bytes, more than the " + std::to_string(uintmax_t(64) << 20)))
      << log.dump();
  EXPECT_TRUE(log.contains('!', "Cannot read font file")) << log.dump();
  BeginFrame();
  EndFrame();
  EXPECT_STREQ(current_font_name(), "ProggyClean.ttf, 13px");
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f);
}

TEST_F(ImGuiTest, ChildRegionHeightIsLimitedByANonZeroMaximum) {
  Start();
  struct Case {
    float height, max, expected;
  } cases[] = {{300, 200, 200}, {300, 0, 300}, {150, 200, 150}};
  for (const Case& c : cases) {
    BeginFrame();
    ASSERT_TRUE(qv::BeginChildLimited("child", c.height, c.max));
    const float h = ImGui::GetWindowSize().y;
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    EXPECT_EQ(ImGui::GetCurrentWindow()->WindowPadding.x, 0.0f);  // pushed as (0, 0) while it began
    ImGui::EndChild();
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, padding.x);  // and popped again
    EndFrame();
    EXPECT_EQ(h, c.expected) << c.height << " / " << c.max;
  }
}

TEST_F(ImGuiTest, ToolButtonDisplayModesChooseTheActiveLookAndItsColour) {
  Start();
  const ImVec4 tint(0.8f, 0.6f, 0.4f, 1.0f), press(0.5f, 0.5f, 0.5f, 1.0f);
  struct Case {
    int mode;
    bool always_pressed, active;
    ImVec4 colour;
  } cases[] = {
      {0, false, false, tint},
      {1, false, true, ImVec4(0.4f, 0.3f, 0.2f, 1.0f)},
      {7, true, true, ImVec4(0.4f, 0.3f, 0.2f, 1.0f)},
      {8, false, true, ImVec4(0.8f, 0.6f * 0.647f, 0.0f, 1.0f)},
      {9, false, false, tint},  // orange only in the active look
  };
  for (const Case& c : cases) {
    for (int frame = 0; frame < 2; ++frame) {
      BeginFrame();
      ImGui::SetCursorScreenPos(ImVec2(10, 20));
      Appended quad(ImGui::GetWindowDrawList());
      const bool pressed = qv::ImageToolButton("tool", qv::ImGuiTexture(7), ImVec2(40, 30), ImVec2(0, 0),
                                               ImVec2(1, 1), tint, c.mode, press);
      EXPECT_EQ(pressed, c.always_pressed) << "mode " << c.mode;
      ASSERT_EQ(quad.count(), 4) << "mode " << c.mode;
      const float inset = c.active ? 1.0f : 0.0f;
      EXPECT_EQ(quad[0].pos.x, 10 + inset);
      EXPECT_EQ(quad[0].pos.y, 20 + inset);
      EXPECT_EQ(quad[2].pos.x, 50 - inset);
      EXPECT_EQ(quad[2].pos.y, 50 - inset);
      EXPECT_EQ(quad[0].col, ImGui::ColorConvertFloat4ToU32(c.colour)) << "mode " << c.mode;
      EndFrame();
    }
  }
}

TEST_F(ImGuiTest, ImageButtonSwitchesToItsTextureForOneQuadOnly) {
  Start();
  BeginFrame();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImTextureID before = dl->_CmdHeader.TextureId;
  qv::ImageButtonLabeled("img", qv::ImGuiTexture(42), ImVec2(16, 16), ImVec2(0, 0), ImVec2(1, 1),
                         ImVec4(1, 1, 1, 1), ImVec4(1, 1, 1, 1));
  EXPECT_EQ(dl->_CmdHeader.TextureId, before);
  bool found = false;
  for (const ImDrawCmd& cmd : dl->CmdBuffer)
    if (cmd.TextureId == qv::ImGuiTexture(42)) found = cmd.ElemCount == 6 || found;
  EXPECT_TRUE(found);
  EndFrame();
}

TEST_F(ImGuiTest, ClicksFedAsWindowMessagesPressButtonsEvenTransparentOnes) {
  Start();
  const ImVec4 clear(1, 1, 1, 0), press(0.5f, 0.5f, 0.5f, 1.0f);
  int presses = 0, drawn = 0;
  // move, press, release: the library reports the press on the release frame
  const uint32_t script[] = {plat_wm::kMouseMove, plat_wm::kLButtonDown, plat_wm::kLButtonUp,
                             plat_wm::kMouseMove};
  for (uint32_t msg : script) {
    Send(msg, msg == plat_wm::kLButtonDown ? plat_wm::kMkLButton : 0, 30, 40);
    BeginFrame();
    ImGui::SetCursorScreenPos(ImVec2(20, 30));
    Appended quad(ImGui::GetWindowDrawList());
    presses += qv::ImageButtonLabeled("see-through", qv::ImGuiTexture(3), ImVec2(30, 30), ImVec2(0, 0),
                                      ImVec2(1, 1), clear, press);
    drawn += quad.count();
    EndFrame();
  }
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(drawn, 0);

  // a toggle button is pressed the same way and keeps the active colour while on
  int toggles = 0;
  for (uint32_t msg : script) {
    Send(msg, msg == plat_wm::kLButtonDown ? plat_wm::kMkLButton : 0, 30, 40);
    BeginFrame();
    ImGui::SetCursorScreenPos(ImVec2(20, 30));
    Appended frame(ImGui::GetWindowDrawList());
    toggles += qv::ToggleButton("toggle", true, ImVec2(60, 30));
    ASSERT_GT(frame.count(), 0);
    EXPECT_EQ(frame[0].col, ImGui::GetColorU32(ImGuiCol_ButtonActive));
    EndFrame();
  }
  EXPECT_EQ(toggles, 1);
}

// This ImGui samples the buttons once a frame: a press and its release that both come between two
// frames (a quick click on a slow frame) must still be one click, and one button only.
TEST_F(ImGuiTest, APressReleasedBeforeTheNextFrameIsStillOneClick) {
  Start();
  const struct {
    uint32_t down, up;
    uintptr_t mk;
    int button;
  } cases[] = {{plat_wm::kLButtonDown, plat_wm::kLButtonUp, plat_wm::kMkLButton, 0},
               {plat_wm::kRButtonDown, plat_wm::kRButtonUp, plat_wm::kMkRButton, 1},
               {plat_wm::kMButtonDown, plat_wm::kMButtonUp, plat_wm::kMkMButton, 2},
               {plat_wm::kLButtonDblClk, plat_wm::kLButtonUp, plat_wm::kMkLButton, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    BeginFrame();
    EndFrame();
    Send(plat_wm::kMouseMove, 0, 30, 40);
    Send(c.down, c.mk, 30, 40);
    Send(c.up, 0, 30, 40);
    int clicks[3] = {}, releases[3] = {}, pressed = 0;
    for (int frame = 0; frame < 3; ++frame) {
      BeginFrame();
      ImGui::SetCursorScreenPos(ImVec2(20, 30));
      pressed += ImGui::Button("quick", ImVec2(60, 30));
      for (int b = 0; b < 3; ++b) {
        clicks[b] += ImGui::IsMouseClicked(b);
        releases[b] += ImGui::IsMouseReleased(b);
      }
      EndFrame();
    }
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(clicks[b], b == c.button ? 1 : 0) << b;
      EXPECT_EQ(releases[b], b == c.button ? 1 : 0) << b;
    }
    EXPECT_EQ(pressed, c.button == 0 ? 1 : 0);
    EXPECT_FALSE(ImGui::GetIO().MouseDown[c.button]);
  }
}

// The pointer's moves after a quick click wait for the frames that see the click: a click on a
// slow frame followed at once by a move to another button (or out of the window) is still the
// click of the button it was made on, and the pointer then stands where it went. A press with a
// move before the next frame (a drag's start) is seen where it was made, the move one frame on.
TEST_F(ImGuiTest, MovesAfterAQuickClickWaitForTheFramesThatSeeIt) {
  Start();
  const struct {
    const char* name;
    bool release;
    uint32_t then;
    float x, y;
  } cases[] = {{"click, move to the other button", true, plat_wm::kMouseMove, 130, 40},
               {"click, leave the window", true, plat_wm::kMouseLeave, -FLT_MAX, -FLT_MAX},
               {"press, move (a drag)", false, plat_wm::kMouseMove, 130, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeginFrame();
    EndFrame();
    Send(plat_wm::kMouseMove, 0, 30, 40);
    Send(plat_wm::kLButtonDown, plat_wm::kMkLButton, 30, 40);
    if (c.release) Send(plat_wm::kLButtonUp, 0, 30, 40);
    Send(c.then, 0, 130, 40);
    int first = 0, other = 0;
    ImVec2 pressed_at(-1, -1);
    for (int frame = 0; frame < 4; ++frame) {
      BeginFrame();
      ImGui::SetCursorScreenPos(ImVec2(20, 30));
      first += ImGui::Button("first", ImVec2(60, 30));
      ImGui::SetCursorScreenPos(ImVec2(120, 30));
      other += ImGui::Button("other", ImVec2(60, 30));
      if (ImGui::IsMouseClicked(0)) pressed_at = ImGui::GetIO().MousePos;
      EndFrame();
    }
    EXPECT_EQ(first, c.release ? 1 : 0);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(pressed_at.x, 30);
    EXPECT_EQ(ImGui::GetIO().MousePos.x, c.x);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, c.y);
    if (!c.release) Send(plat_wm::kLButtonUp, 0, 130, 40);
    BeginFrame();
    EndFrame();
  }
}

// A button held over frames is released on the frame after its release, as before: a drag ends
// where the mouse lets go, with no frame of extra hold.
TEST_F(ImGuiTest, AReleaseAfterTheButtonWasSeenDownLandsAtOnce) {
  Start();
  Send(plat_wm::kLButtonDown, plat_wm::kMkLButton, 30, 40);
  for (int frame = 0; frame < 2; ++frame) {
    BeginFrame();
    EXPECT_TRUE(ImGui::IsMouseDown(0));
    EndFrame();
  }
  Send(plat_wm::kLButtonUp, 0, 50, 40);
  BeginFrame();
  EXPECT_TRUE(ImGui::IsMouseReleased(0));
  EXPECT_FALSE(ImGui::IsMouseDown(0));
  EndFrame();
  // a new press after a held-back release is not lost to that release: the click, then the hold
  Send(plat_wm::kLButtonDown, plat_wm::kMkLButton, 30, 40);
  Send(plat_wm::kLButtonUp, 0, 30, 40);
  Send(plat_wm::kLButtonDown, plat_wm::kMkLButton, 30, 40);
  BeginFrame();
  EndFrame();
  BeginFrame();
  EXPECT_TRUE(ImGui::IsMouseReleased(0));
  EndFrame();
  BeginFrame();
  EXPECT_TRUE(ImGui::IsMouseDown(0));
  EndFrame();
}

// Everything that comes between two frames reaches ImGui in order, one change of a button (or of
// a key) a frame: two quick clicks on one slow frame are two clicks on the button each was made
// on, two key taps are two presses, and a key tap between the clicks changes none of them.
TEST_F(ImGuiTest, MessagesOfOneSlowFrameReachTheFramesAfterItInOrder) {
  Start();
  struct Message {
    uint32_t message;
    uintptr_t wparam;
    int x;
  };
  const Message down_a{plat_wm::kLButtonDown, plat_wm::kMkLButton, 30}, up_a{plat_wm::kLButtonUp, 0, 30},
      down_b{plat_wm::kLButtonDown, plat_wm::kMkLButton, 130}, up_b{plat_wm::kLButtonUp, 0, 130},
      right_down{plat_wm::kRButtonDown, plat_wm::kMkRButton, 130}, right_up{plat_wm::kRButtonUp, 0, 130},
      enter_down{plat_wm::kKeyDown, plat_vk::kReturn, 0}, enter_up{plat_wm::kKeyUp, plat_vk::kReturn, 0},
      move_b{plat_wm::kMouseMove, 0, 130};
  const struct {
    const char* name;
    std::vector<Message> messages;
    int a, b, right, enter;  // clicks of the two buttons and the right button, Enter's presses
    bool held;               // the left button down at the end
  } cases[] = {
      {"two clicks on one button", {down_a, up_a, down_a, up_a}, 2, 0, 0, 0, false},
      {"a click on each button", {down_a, up_a, move_b, down_b, up_b}, 1, 1, 0, 0, false},
      {"a left and a right click", {down_a, up_a, right_down, right_up}, 1, 0, 1, 0, false},
      {"click, press: the hold", {down_a, up_a, down_a}, 1, 0, 0, 0, true},
      {"two taps of Enter between clicks",
       {down_a, enter_down, enter_up, up_a, enter_down, enter_up, down_b, up_b},
       1,
       1,
       0,
       2,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BeginFrame();
    EndFrame();
    Send(plat_wm::kMouseMove, 0, 30, 40);
    for (const Message& m : c.messages) Send(m.message, m.wparam, m.x, 40);
    int a = 0, b = 0, right = 0, enter = 0;
    for (int frame = 0; frame < 12; ++frame) {
      BeginFrame();
      ImGui::SetCursorScreenPos(ImVec2(20, 30));
      a += ImGui::Button("a", ImVec2(60, 30));
      ImGui::SetCursorScreenPos(ImVec2(120, 30));
      b += ImGui::Button("b", ImVec2(60, 30));
      right += ImGui::IsMouseReleased(1);
      enter += ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
      EndFrame();
    }
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(enter, c.enter);
    EXPECT_EQ(ImGui::GetIO().MouseDown[0], c.held);
    if (c.held) Send(plat_wm::kLButtonUp, 0, 30, 40);
    BeginFrame();
    EndFrame();
  }
}

TEST_F(ImGuiTest, SizedTextWithATransparentColourDrawsOnlyItsShadow) {
  Start();
  BeginFrame();
  Appended text(ImGui::GetWindowDrawList());
  qv::DrawTextSized(ImVec2(10, 10), 0.0f, IM_COL32(255, 0, 0, 0), "AB", 2.0f);
  ASSERT_EQ(text.count(), 8);  // two glyph quads
  for (int i = 0; i < text.count(); ++i) EXPECT_EQ(text[i].col, 0xC8000000u);
  EXPECT_GE(text[0].pos.x, 12.0f);  // moved by the offset

  Appended both(ImGui::GetWindowDrawList());
  qv::DrawTextSized(ImVec2(10, 10), 26.0f, IM_COL32(0, 255, 0, 255), "AB", 2.0f);
  ASSERT_EQ(both.count(), 16);
  EXPECT_EQ(both[0].col, 0xC8000000u);
  EXPECT_EQ(both[8].col, (ImU32)IM_COL32(0, 255, 0, 255));

  Appended none(ImGui::GetWindowDrawList());
  qv::DrawTextSized(ImVec2(10, 10), 0.0f, IM_COL32(0, 255, 0, 255), "", 2.0f);
  EXPECT_EQ(none.count(), 0);
  EndFrame();
}

TEST_F(ImGuiTest, TheDockSpaceHostCoversTheDisplayAndLetsTheMouseThrough) {
  Start();
  BeginFrame();
  ImGui::End();  // the test window is not wanted here
  EXPECT_TRUE(qv::ShowDockSpace());
  ImGuiWindow* host = ImGui::FindWindowByName(qv::kDockSpaceWindowName);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->Size.x, kW);
  EXPECT_EQ(host->Size.y, kH);
  EXPECT_NE(host->Flags & ImGuiWindowFlags_NoMouseInputs, 0);
  EXPECT_NE(host->Flags & ImGuiWindowFlags_NoBackground, 0);
  EXPECT_EQ(host->Flags & qv::kWindowNoDocking, 0);
  ImGui::Begin("test");
  EndFrame();
}

// One frame through the GL ES 2 renderer: a framed image of a solid texture and a shadowed text.
TEST_F(ImGuiTest, RendersAFramedImageAndShadowedTextThroughTheEs2Renderer) {
  Start();
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  uint8_t pixels[4 * 4 * 4];
  for (size_t i = 0; i < sizeof pixels; i += 4)
    pixels[i] = 0, pixels[i + 1] = 0, pixels[i + 2] = 255, pixels[i + 3] = 255;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  BeginFrame(ImGuiWindowFlags_NoBackground);
  ImGui::SetCursorScreenPos(ImVec2(40, 40));
  qv::ImageFramed(qv::ImGuiTexture(tex), ImVec2(100, 60), ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1),
                  ImVec4(1, 1, 0, 1));
  qv::DrawTextSized(ImVec2(40, 150), 40.0f, IM_COL32(255, 255, 255, 255), "QV", 4.0f);
  EndFrame();
  glViewport(0, 0, kW, kH);
  glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  gl_dump_png(qvx_test::test_path("imgui_frame.png"), kW, kH);

  // GL rows are bottom-up: screen y maps to kH - 1 - y
  auto at = [](int x, int y) { return gl_read_pixel(x, kH - 1 - y); };
  EXPECT_LE(rgba_distance(at(90, 70), rgba_word(0, 0, 255, 255)), 2);      // inside the image
  EXPECT_LE(rgba_distance(at(40, 70), rgba_word(255, 255, 0, 255)), 2);    // the 1-pixel frame, left
  EXPECT_LE(rgba_distance(at(90, 101), rgba_word(255, 255, 0, 255)), 2);   // and bottom (40 + 60 + 2 - 1)
  EXPECT_LE(rgba_distance(at(20, 70), rgba_word(128, 128, 128, 255)), 2);  // background left of it
  // the text: somewhere white glyph pixels, and darkened shadow pixels beside them
  int white = 0, shadow = 0;
  for (int y = 145; y < 200; ++y)
    for (int x = 35; x < 120; ++x) {
      const uint32_t p = at(x, y);
      if ((p & 0xFF) > 200) ++white;
      if ((p & 0xFF) < 60) ++shadow;  // 200/255 black over grey 128 gives about 28
    }
  EXPECT_GT(white, 50);
  EXPECT_GT(shadow, 50);
  glDeleteTextures(1, &tex);
}
