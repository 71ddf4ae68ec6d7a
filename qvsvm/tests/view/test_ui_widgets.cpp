// The on-device widgets: the label table's file (refused whole on any fault, the shipped ones
// resolving every label of the settings pages), an unresolved label reported once and drawn as
// nothing, the pointer test of the image buttons (plain, mirrored, scaled about the centre, the
// UI scale of UI styles 1 and 2; each UI style in its own process, as the style is set once),
// PointerMoved and the button-layout release.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "log_capture.h"
#include "ui_widgets_support.h"

using qvsvm_test::WidgetFixture;
using qvsvm_test::WriteFile;
using qvx_test::LogCapture;

namespace {

struct OnDeviceWidgets : WidgetFixture {};

std::vector<UiLabelRow> SomeRows() {
  return {{"plain", 40, 1, kNoAtlas, 1, 0},
          {"looks", 41, 2, 3, 1, 0},
          {"several", 42, 4, 10, 3, kUiLabelOwnScreens}};
}

TEST_F(OnDeviceWidgets, LabelTableRefusedWholeOnAnyFault) {
  const std::vector<uint8_t> good = EncodeUiLabelTable(1, SomeRows());
  std::vector<UiLabelRow> rows;
  std::string why;
  ASSERT_TRUE(ParseUiLabelTable(good.data(), good.size(), 1, &rows, &why)) << why;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].name, "several");
  EXPECT_EQ(EncodeUiLabelTable(1, rows), good);
  struct Fault {
    const char* what;
    size_t offset;  // byte to change (past the end: cut the file there)
    uint8_t value;
    bool cut;
  };
  const size_t row1 = 16 + 64, fields1 = row1 + 48;
  const Fault faults[] = {
      {"magic", 0, 'X', false},
      {"version", 4, 2, false},
      {"another style", 6, 2, false},
      {"row size", 12, 63, false},
      {"more rows than bytes", 8, 4, false},
      {"cut in a row", good.size() - 1, 0, true},
      {"cut in the header", 10, 0, true},
      {"empty label", row1, 0, false},
      {"bytes after the label's end", row1 + 10, 'x', false},
      {"screen outside the layout", fields1 + 1, 0x02, false},
      {"atlas outside the layout", fields1 + 3, 0x02, false},
      {"no images", fields1 + 6, 0, false},
      {"unknown flag", fields1 + 8, 2, false},
      {"reserved byte", fields1 + 12, 1, false},
  };
  for (const Fault& f : faults) {
    std::vector<uint8_t> bytes = good;
    if (f.cut)
      bytes.resize(f.offset);
    else
      bytes[f.offset] = f.value;
    rows = SomeRows();
    EXPECT_FALSE(ParseUiLabelTable(bytes.data(), bytes.size(), 1, &rows, &why)) << f.what;
    EXPECT_FALSE(why.empty()) << f.what;
    EXPECT_TRUE(rows.empty()) << f.what;
  }
  // a label that fills all 48 bytes has no end
  std::vector<UiLabelRow> long_name = {{std::string(48, 'a'), 40, 1, kNoAtlas, 1, 0}};
  const std::vector<uint8_t> full = EncodeUiLabelTable(1, long_name);
  EXPECT_FALSE(ParseUiLabelTable(full.data(), full.size(), 1, &rows, &why));
  // the same label twice
  std::vector<UiLabelRow> twice = SomeRows();
  twice.push_back(twice[0]);
  const std::vector<uint8_t> doubled = EncodeUiLabelTable(1, twice);
  EXPECT_FALSE(ParseUiLabelTable(doubled.data(), doubled.size(), 1, &rows, &why));
  EXPECT_NE(why.find("twice"), std::string::npos) << why;
}

TEST_F(OnDeviceWidgets, RefusedFileLeavesItsStyleWithoutLabels) {
  WriteLabels(0, SomeRows());
  WriteFile(dir + "/" + UiLabelFileName(1), "QVLB");
  LogCapture log;
  LoadUiLabels(core);
  EXPECT_TRUE(log.contains_text('!', "label table")) << log.dump();
  std::vector<uint8_t> layout(kScreenLayoutBytes, 0);
  UiLabelRects r;
  EXPECT_TRUE(FindUiLabel(layout.data(), "plain", 0, false, &r));  // UI style 0 of this process
  EXPECT_FALSE(FindUiLabel(layout.data(), "plain", 0, true, &r));  // no alternate set
  EXPECT_FALSE(FindUiLabel(layout.data(), "several", 3, false, &r));
}

TEST_F(OnDeviceWidgets, LabelImagesComeFromTheLayoutBlocks) {
  std::vector<uint8_t> layout(kScreenLayoutBytes, 0);
  const ScreenRect screens[3] = {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}};
  memcpy(layout.data() + 42 * 16, screens, sizeof screens);
  for (int i = 0; i < 16; ++i) {
    const AtlasRect a = {(float)i, 100.0f + i, 200.0f + i, 300.0f + i};
    memcpy(layout.data() + kLayoutScreenBytes + (size_t)i * 16, &a, 16);
  }
  WriteLabels(0, SomeRows());
  LoadUiLabels(core);
  UiLabelRects r;
  ASSERT_TRUE(FindUiLabel(layout.data(), "several", 2, true, &r));
  EXPECT_EQ(r.screen.x, 90);  // its own screen rectangle 42 + 2
  EXPECT_EQ(r.atlas.x0, 12);  // alternate set from 10
  ASSERT_TRUE(FindUiLabel(layout.data(), "several", 1, false, &r));
  EXPECT_EQ(r.screen.x, 50);
  EXPECT_EQ(r.atlas.y0, 105);
  ASSERT_TRUE(FindUiLabel(layout.data(), "looks", 0, true, &r));
  EXPECT_EQ(r.atlas.x1, 203);
}

TEST_F(OnDeviceWidgets, UnresolvedLabelIsReportedOnceAndDrawsNothing) {
  WriteLabels(0, SomeRows());
  LoadUiLabels(core);
  std::vector<uint8_t> layout(kScreenLayoutBytes, 0);
  LogCapture log;
  BeginFrame();
  const int before = VertexCount();
  for (int frame = 0; frame < 3; ++frame) {
    LabelImage(layout.data(), "no such label");
    EXPECT_FALSE(LabelButton(layout.data(), "no such label", 0, false));
  }
  EXPECT_EQ(VertexCount(), before);
  EXPECT_EQ(UnresolvedUiLabels(), std::vector<std::string>{"no such label #0"});
  const std::string text = log.dump();
  EXPECT_EQ(text.find("no such label"), text.rfind("no such label")) << text;
  EXPECT_TRUE(log.contains_text('!', "no such label")) << text;
}

TEST_F(OnDeviceWidgets, ShippedTablesHoldEverySettingsLabel) {
  LoadShippedTables();
  // each style's labels as its settings page asks for them (this process is UI style 0: the
  // other styles' tables are read through their own files)
  for (int style = 0; style <= 2; ++style) {
    const std::string bytes =
        qvsvm_test::ReadFile(std::string(QVSVM_UI_TABLE_DIR) + "/" + UiLabelFileName(style).substr(3));
    std::vector<UiLabelRow> rows;
    std::string why;
    ASSERT_TRUE(
        ParseUiLabelTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), style, &rows, &why))
        << why;
    std::set<std::string> names;
    for (const UiLabelRow& r : rows) names.insert(r.name);
    std::vector<std::string> wanted = {"setting window line 0"};
    const int checkboxes = style == 0 ? 4 : 13;
    for (int i = 0; i < checkboxes; ++i) wanted.push_back("checkbox " + std::to_string(i));
    if (style != 0) {
      for (const char* n :
           {"setting window line 1", "setting window line 2", "setting window line 3", "pop up back ground1",
            "pop up back ground ", "OK btn", "opacity_up", "opacity_down"})
        wanted.push_back(n);
      for (int m = 0; m <= 5; ++m) wanted.push_back("title " + std::to_string(m));
      const int first = style == 1 ? 0 : 5, entries = style == 1 ? 3 : 5;
      for (int e = 0; e < entries; ++e) {
        wanted.push_back("arror ui " + std::to_string(first + e));
        wanted.push_back("select mode menu " + std::to_string(e));
      }
    }
    for (const std::string& n : wanted) EXPECT_TRUE(names.count(n)) << "style " << style << ": " << n;
  }
}

// --- the pointer test ---

struct PointerCase {
  const char* what;
  int widget;  // 0 ImageButtonAtRect, 1 ImageButtonScaledAtRect
  ScreenRect rect;
  float sx, sy, scale;
  float px, py;
  bool inside;
};

struct WidgetPointer : WidgetFixture, ::testing::WithParamInterface<int> {};

// The image buttons' pointer test: inside, the key-navigation look (7 reports a press and sets
// orbit_skip, 8 tints orange); outside, look 0 and no press.
TEST_P(WidgetPointer, ButtonsReactWhereTheyAreDrawn) {
  const int style = GetParam();
  SetUiStyle((uint32_t)style, true);
  ASSERT_EQ(UiStyle(), style);
  const ScreenRect r = {100, 100, 200, 100};
  const PointerCase cases[] = {
      {"plain, top left corner", 0, r, 1, 1, 1, 100, 100, true},
      {"plain, last pixel", 0, r, 1, 1, 1, 299.5f, 199.5f, true},
      {"plain, right edge", 0, r, 1, 1, 1, 300, 150, false},
      {"plain, above", 0, r, 1, 1, 1, 150, 99, false},
      {"mirrored, left of x", 0, r, -1, 1, 1, 0, 150, true},
      {"mirrored, just left of x", 0, r, -1, 1, 1, 99.5f, 150, true},
      {"mirrored, right of x", 0, r, -1, 1, 1, 150, 150, false},
      {"scaled 1.5, at x", 0, r, 1, 1, 1.5f, 150, 150, true},
      {"scaled 1.5, past the unscaled end", 0, r, 1, 1, 1.5f, 449, 299, true},
      {"scaled 1.5, left of the scaled x", 0, r, 1, 1, 1.5f, 149, 200, false},
      {"about the centre, plain", 1, r, 1, 1, 1, 299, 199, true},
      {"about the centre, half size: moved by a quarter", 1, r, 0.5f, 0.5f, 1, 50, 75, true},
      {"about the centre, half size: past the moved end", 1, r, 0.5f, 0.5f, 1, 250, 100, false},
      {"about the centre, mirrored", 1, r, -1, 1, 1, 100, 100, true},
      {"about the centre, mirrored: its right", 1, r, -1, 1, 1, 300, 100, false},
      {"about the centre, ui scale", 1, r, 1, 1, 1.5f, 449, 299, true},
  };
  for (const PointerCase& c : cases) {
    for (int look : {7, 8}) {
      QvUiState& ui = UiState();
      ui = QvUiState{};
      ui.ui_scale = c.scale;
      ui.button_mode = look;
      ui.pointer_pos[0] = c.px, ui.pointer_pos[1] = c.py;
      BeginFrame();
      const AtlasRect atlas = {0, 0, 2048, 8192};
      const bool pressed = c.widget == 0 ? ImageButtonAtRect("b", c.rect, atlas, c.sx, c.sy)
                                         : ImageButtonScaledAtRect("b", false, c.rect, atlas, c.sx, c.sy);
      EXPECT_EQ(pressed, c.inside && look == 7) << c.what << ", look " << look;
      EXPECT_EQ(ui.orbit_skip, c.inside && look == 7) << c.what;
      Quad q;
      ASSERT_TRUE(LastQuad(&q)) << c.what;
      const bool orange = q.colour == IM_COL32(255, 165, 0, 255);
      EXPECT_EQ(orange, c.inside && look == 8) << c.what;
    }
  }
  // the mirrored button lies left of its x: drawn from x - w to x, its image flipped
  UiState() = QvUiState{};
  BeginFrame();
  ImageButtonAtRect("m", r, {0, 0, 2048, 8192}, -1, 1);
  Quad q;
  ASSERT_TRUE(LastQuad(&q));
  EXPECT_FLOAT_EQ(q.min.x, -100);
  EXPECT_FLOAT_EQ(q.max.x, 100);
  EXPECT_FLOAT_EQ(list->VtxBuffer[list->VtxBuffer.Size - 4].uv.x, 1);
}

// A mode button never tests the pointer: type 2 presses, type 1 shows the held look.
TEST_P(WidgetPointer, ModeButtonsAndImagesFollowTheirType) {
  const int style = GetParam();
  SetUiStyle((uint32_t)style, true);
  UiState().ui_scale = 1.5f;
  UiState().pointer_pos[0] = UiState().pointer_pos[1] = -50;
  BeginFrame();
  const ScreenRect r = {100, 100, 200, 100};
  EXPECT_TRUE(ImageModeButtonAtRect("two", r, {}, 2, 1, 1));
  EXPECT_FALSE(ImageModeButtonAtRect("one", r, {}, 1, 1, 1));
  EXPECT_FALSE(ImageModeButtonAtRect("zero", r, {}, 0, 1, 1));
  // an image is scaled by the UI scale in UI styles 1 and 2 only
  ImageAtRect("image", r, {0, 0, 1024, 4096}, ImVec4(1, 1, 1, 1));
  Quad q;
  ASSERT_TRUE(LastQuad(&q));
  const float k = style == 0 ? 1 : 1.5f;
  EXPECT_FLOAT_EQ(q.min.x, 100 * k);
  EXPECT_FLOAT_EQ(q.max.y, 200 * k);
  EXPECT_FLOAT_EQ(list->VtxBuffer[list->VtxBuffer.Size - 2].uv.x, 0.5f);
  // style alpha 0 draws nothing; the disabled scaled button is a plain image
  const int before = VertexCount();
  UiState().style_alpha = 0;
  ImageAtRect("faded", r, {0, 0, 1, 1}, ImVec4(1, 1, 1, 1));
  EXPECT_EQ(VertexCount(), before);
  UiState().style_alpha = 1;
  UiState().button_mode = 7;
  UiState().pointer_pos[0] = UiState().pointer_pos[1] = 160;
  EXPECT_FALSE(ImageButtonScaledAtRect("off", true, r, {0, 0, 1, 1}, 1, 1));
}

INSTANTIATE_TEST_SUITE_P(UiStyles, WidgetPointer, ::testing::Values(0, 1, 2));

TEST_F(OnDeviceWidgets, PointerMovedByMouseOrPointer) {
  struct Step {
    const char* what;
    float mouse[2], pointer[2];
    bool moved;
  };
  // display 0 is 1280 x 720; the pointer's answer replaces the mouse's when it counts
  const Step steps[] = {
      {"first frame", {10, 10}, {20, 20}, true},
      {"nothing moved", {10, 10}, {20, 20}, false},
      {"mouse moved, pointer still", {11, 10}, {20, 20}, false},
      {"pointer moved", {11, 10}, {21, 20}, true},
      {"pointer off the display: the mouse", {12, 10}, {1280, 20}, true},
      {"pointer off, mouse still", {12, 10}, {-1, 20}, false},
      {"both off", {-5, 10}, {20, 720}, true},
      {"both still off", {-5, 10}, {20, 720}, true},
  };
  for (const Step& s : steps) {
    BeginFrame();
    ImGui::GetIO().MousePos = ImVec2(s.mouse[0], s.mouse[1]);
    UiState().pointer_pos[0] = s.pointer[0], UiState().pointer_pos[1] = s.pointer[1];
    EXPECT_EQ(PointerMoved(), s.moved) << s.what;
  }
}

TEST_F(OnDeviceWidgets, PointerMovedDrainsOneTouchEvent) {
  core->view_mode = 1;  // the release stores the 3D pose of the current mode
  view3d.viewport = {0, 0, 1280, 720};
  core->touch_events.push_back({1, 10, 20});
  core->touch_events.push_back({3, 0, 0});
  BeginFrame();
  PointerMoved();
  EXPECT_EQ(UiState().pointer_pos[0], 650);
  EXPECT_EQ(UiState().pointer_pos[1], 380);
  EXPECT_EQ(core->touch_events.size(), 1u);
  PointerMoved();
  EXPECT_EQ(UiState().button_mode, kButtonReleased);
  EXPECT_TRUE(core->touch_events.empty());
}

TEST_F(OnDeviceWidgets, ButtonLayoutReleaseDropsOneReference) {
  UiButtonLayout layout;
  qv::rcm_header* block = qv::rcm_alloc(4, 1);
  ASSERT_NE(block, nullptr);
  layout.shared = qv::rcm_data(block);
  void* second = qv::rcm_ref(layout.shared);
  EXPECT_EQ(qv::rcm_refcount_(block), 2u);
  ReleaseUiButtonLayout(&layout);
  EXPECT_EQ(layout.shared, nullptr);
  EXPECT_EQ(qv::rcm_refcount_(block), 1u);
  qv::rcm_free(&second);
  ReleaseUiButtonLayout(&layout);  // nothing held: nothing to drop
  EXPECT_DEATH(ReleaseUiButtonLayout(nullptr), "pp != NULL");
}

}  // namespace
