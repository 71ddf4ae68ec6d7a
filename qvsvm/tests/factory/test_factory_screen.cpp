// The factory test screen in whole headless frames of the sample in UI style 3: the first UI
// pass makes and starts the core's one factory mode, and the screen's window shows its records
// (the clock one of the test's own that moves, the sample's USB stick folder in place).
// The window's draw list is read back as text by the font's glyphs (each glyph quad names its
// glyph by its texture corners), with the colour and place of every run; the read-back frame,
// written as PNG beside the test's output, holds those colours where the runs lie.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "factory/factory_test_support.h"
#include "plat_rtc.h"
#include "qvsvm_factory_mode.h"
#include "qvx/ui/qvx_imgui.h"
#include "view/draw_list_text_support.h"
#include "view/view_mode_test_support.h"

namespace {

using qvsvm_test::SampleCoreBase;
using qvsvm_test::Shell;

using qvsvm_test::GlyphQuads;
using qvsvm_test::Lines;
using qvsvm_test::ReadText;
using qvsvm_test::Run;

constexpr ImU32 kWhite = IM_COL32(255, 255, 255, 255), kGreen = IM_COL32(0, 255, 0, 255),
                kRed = IM_COL32(255, 0, 0, 255);

struct FactoryScreenUi : SampleCoreBase {
  static constexpr int kW = 1280, kH = 720;
  // the UI's font file, as the device has it in its working directory
  void BeforeInit() override {
    ASSERT_EQ(Shell("cp '" QVX_ROBOTO_FONT "' '" + dir + "/" + qv::kImGuiFontFile + "'"), 0);
  }
  void SetUp() override {
    qvsvm_test::SteppingRtc::Install(1000);
    ASSERT_NO_FATAL_FAILURE(StartCore(3, kW, kH));
    g_core.store(&core);  // the screen reads the process's core
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  }
  void TearDown() override {
    g_core.store(nullptr);
    SampleCoreBase::TearDown();
    plat_rtc_set_source(nullptr);
  }
  std::vector<uint8_t> Frame(const std::string& name = "") {
    EndTweens();
    core.CheckSingleFrame();
    std::vector<uint8_t> rgba = gl_read_rgba(0, 0, kW, kH);
    if (!name.empty()) png_write_rgba_bottom_up(dir + "/frames/" + name + ".png", kW, kH, rgba.data());
    return rgba;
  }
  // Pixels in a box of the frame (rows bottom first) that pass the test.
  template <typename Test>
  int Pixels(const std::vector<uint8_t>& rgba, const ImRect& box, Test test) const {
    int n = 0;
    for (int y = (int)box.Min.y; y < (int)std::ceil(box.Max.y); ++y)
      for (int x = (int)box.Min.x; x < (int)std::ceil(box.Max.x); ++x) {
        if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
        const uint8_t* p = &rgba[((size_t)(kH - 1 - y) * kW + (size_t)x) * 4];
        n += test(p[0], p[1], p[2]);
      }
    return n;
  }
};

TEST_F(FactoryScreenUi, ListsTheRecordsInTheirColours) {
  // the screen covers the top view, wherever the layout puts it
  view(0)->layout = {0.05f, 0.1f, 0.6f, 0.7f};
  Frame();
  FactoryModeQ31r* mode = CoreFactoryModeQ31r(&core);
  ASSERT_NE(mode, nullptr) << "the first UI pass makes the mode";
  // the mode is made and started once
  Frame();
  EXPECT_EQ(CoreFactoryModeQ31r(&core), mode);
  mode->update_sub_item_result(kFactoryItemTrigger, 1, false);
  ASSERT_TRUE(qvsvm_test::WaitForItemState(*mode, kFactoryItemRtc)) << "the clock's poller decides it";
  const std::vector<uint8_t> rgba = Frame("factory_screen");
  EXPECT_EQ(UiState().style_alpha, 1.0f);

  ImGuiWindow* window = ImGui::FindWindowByName("show_factory_mode");
  ASSERT_NE(window, nullptr);
  const rect_i16& top = view(0)->viewport;
  EXPECT_EQ(window->Pos.x, top.left);
  EXPECT_EQ(window->Pos.y, top.top);
  EXPECT_EQ(window->Size.x, top.right - top.left);
  EXPECT_EQ(window->Size.y, top.bottom - top.top);
  EXPECT_EQ(window->FontWindowScale, 1.5f);
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  const float space = font->FindGlyph(' ')->AdvanceX * 1.5f;
  const Lines lines = ReadText(GlyphQuads(window->DrawList, font), space);

  using Want = std::vector<std::pair<std::string, ImU32>>;
  const std::vector<Want> want = {
      {{"1. RTC", kGreen}, {"PASS", kGreen}},        {{"2. USB", kGreen}, {"PASS", kGreen}},
      {{"3. Trigger", kWhite}, {"NONE", kWhite}},    {{"Rear", kWhite}, {"Left", kRed}, {"Right", kWhite}},
      {{"4. DIP Switch", kWhite}, {"NONE", kWhite}}, {{"1 2 3 4", kWhite}},
      {{"5. ADC Keypad", kWhite}, {"NONE", kWhite}}, {{"1 2 3 4 OK", kWhite}},
  };
  ASSERT_EQ(lines.size(), want.size());
  for (size_t l = 0; l < want.size(); ++l) {
    ASSERT_EQ(lines[l].size(), want[l].size()) << "line " << l << " begins " << lines[l][0].text;
    for (size_t r = 0; r < want[l].size(); ++r) {
      EXPECT_EQ(lines[l][r].text, want[l][r].first) << "line " << l;
      EXPECT_EQ(lines[l][r].colour, want[l][r].second) << lines[l][r].text;
    }
    // the results stand at x = 350 of the window, the inputs from x = 40
    if (want[l].size() == 2) EXPECT_NEAR(lines[l][1].x, window->Pos.x + 350, 1) << "line " << l;
    if (l == 3 || l == 5 || l == 7) EXPECT_NEAR(lines[l][0].x, window->Pos.x + 40, 1) << "line " << l;
  }

  // the frame shows the colours where the runs lie
  auto red = [](int r, int g, int b) { return r > 150 && g < 90 && b < 90; };
  auto green = [](int r, int g, int b) { return g > 150 && r < 90 && b < 90; };
  auto white = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
  EXPECT_GT(Pixels(rgba, lines[3][1].box, red), 10) << "Left";
  EXPECT_EQ(Pixels(rgba, lines[3][0].box, red), 0) << "Rear";
  EXPECT_EQ(Pixels(rgba, lines[3][2].box, red), 0) << "Right";
  EXPECT_GT(Pixels(rgba, lines[0][1].box, green), 10) << "RTC's PASS";
  EXPECT_GT(Pixels(rgba, lines[2][1].box, white), 10) << "Trigger's NONE";
  EXPECT_EQ(Pixels(rgba, lines[2][1].box, green), 0) << "Trigger's NONE";
}

}  // namespace
