// The on-device screens of the sample in UI styles 0, 1 and 2 hold their elements apart: each
// screen (settings page and its popups, system page and its popups, software page and its
// update screens, recordings) is reached with the host's taps on the sample core, and the UI
// atlas images its frame drew are read from the draw list. Two images drawn together may nest
// (a button on a panel) but never overlap in part; a full-display image (the dimmer behind a
// popup) starts a new layer over the page; every image lies inside the display.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "qvsvm_version_popups.h"
#include "render/qvsvm_render_resources.h"
#include "qvx/ui/qvx_imgui.h"
#include "settings_pages_support.h"

namespace {

using qvsvm_test::ReadFile;
using qvsvm_test::SettingsPagesBase;

struct ImageDrawn {
  ImRect box;
  std::string name;  // the label whose image it is
};

struct ScreenOverlap : SettingsPagesBase, ::testing::WithParamInterface<int> {
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    const std::string bytes = ReadFile(dir + "/ui/labels_f" + std::to_string(GetParam()) + ".tbl");
    std::vector<UiLabelRow> rows;
    std::string why;
    ASSERT_TRUE(ParseUiLabelTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), GetParam(),
                                  &rows, &why))
        << why;
    for (const UiLabelRow& row : rows)
      for (int i = 0; i < row.count; ++i)
        for (bool alternate : {false, true}) {
          if (alternate && row.alt_atlas == kNoAtlas) continue;
          const int index = (alternate ? row.alt_atlas : row.atlas) + i;
          const AtlasRect a = LayoutAtlasRect(UiState().layout.data(), index);
          names_.emplace(std::make_pair(a.x0, a.y0),
                         row.name + (row.count > 1 ? " #" + std::to_string(i) : ""));
        }
  }

  // The UI atlas images of the last frame, in drawing order; the empty image (hot spots and
  // invisible buttons) left out.
  std::vector<ImageDrawn> Images() {
    std::vector<ImageDrawn> out;
    ImGuiWindow* w = ImGui::FindWindowByName("kovi SVM UI");
    if (!w || !w->DrawList) return out;
    const UiAtlas& atlas = CurrentUiAtlas();
    const ImDrawList* list = w->DrawList;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.GetTexID() != qv::ImGuiTexture(atlas.texture)) continue;
      for (unsigned e = 0; e + 5 < cmd.ElemCount; e += 6) {
        const unsigned v0 = cmd.VtxOffset + list->IdxBuffer[(int)(cmd.IdxOffset + e)];
        const ImDrawVert& a = list->VtxBuffer[(int)v0];
        const ImDrawVert& c = list->VtxBuffer[(int)v0 + 2];
        const float ax = a.uv.x * atlas.width, ay = a.uv.y * atlas.height;
        const float cw = std::fabs(c.uv.x - a.uv.x) * atlas.width,
                    ch = std::fabs(c.uv.y - a.uv.y) * atlas.height;
        if (cw * ch <= 16 || c.pos.x <= a.pos.x || c.pos.y <= a.pos.y) continue;
        const auto it =
            names_.find({std::min(ax, c.uv.x * atlas.width), std::min(ay, c.uv.y * atlas.height)});
        const std::string name = it != names_.end() ? it->second : "an unnamed image";
        // UI style 2's window separator: the code fixes its place and length (1334 pixels from
        // x 550, times the UI scale), which no table moves
        if (name == "Draw Background line") continue;
        out.push_back({ImRect(a.pos, c.pos), name});
      }
    }
    return out;
  }

  // Checks the last frame's images against each other and the display.
  void ExpectApart(const std::string& screen) {
    const std::vector<ImageDrawn> images = Images();
    EXPECT_FALSE(images.empty()) << screen << ": nothing drawn";
    const ImRect display(0, 0, (float)width, (float)height);
    size_t layer = 0;
    for (size_t i = 0; i < images.size(); ++i) {
      const ImRect& b = images[i].box;
      EXPECT_TRUE(display.Contains(b)) << screen << ": " << images[i].name << " leaves the display";
      if (b.Contains(display)) layer = i;
      for (size_t j = layer; j < i; ++j) {
        const ImRect& a = images[j].box;
        const bool meet = a.Min.x < b.Max.x && b.Min.x < a.Max.x && a.Min.y < b.Max.y && b.Min.y < a.Max.y;
        EXPECT_FALSE(meet && !a.Contains(b) && !b.Contains(a))
            << screen << ": " << images[j].name << " (" << a.Min.x << ", " << a.Min.y << " - " << a.Max.x
            << ", " << a.Max.y << ") and " << images[i].name << " (" << b.Min.x << ", " << b.Min.y << " - "
            << b.Max.x << ", " << b.Max.y << ") overlap";
      }
    }
  }

  void Tab(int tab) {
    Tap("setting window button " + std::to_string(tab));
    Frame();
    ASSERT_EQ(UiState().settings_tab, tab);
  }
  // A popup opened by the tap, checked, then closed by the second tap.
  void Popup(const std::string& screen, const std::string& open, const std::string& close) {
    Tap(open);
    ASSERT_TRUE(UiState().popup_open) << screen << ": " << open << " opened no popup";
    Frame(std::string("overlap-f") + std::to_string(GetParam()) + "-" + screen);
    ExpectApart(screen);
    Tap(close);
    Frame();
    EXPECT_FALSE(UiState().popup_open) << screen << ": " << close << " left the popup open";
  }

  std::map<std::pair<float, float>, std::string> names_;
};

TEST_P(ScreenOverlap, EveryScreenHoldsItsElementsApartAndInsideTheDisplay) {
  const int style = GetParam();
  Frame();
  ExpectApart("settings page");
  if (style != 0) {
    const int first = style == 1 ? 0 : 5, last = style == 1 ? 2 : 9;
    for (int entry = first; entry <= last; ++entry)
      Popup("settings popup " + std::to_string(entry), "arror ui " + std::to_string(entry), "OK btn");
  }
  ASSERT_NO_FATAL_FAILURE(Tab(2));
  ExpectApart("system page");
  Popup("drive recording", "system arror ui 0", "DRVREC Cancel");
  Popup("time setting", "system arror ui 1", "Time Cancel");
  Popup("memory format", "system arror ui 2", "FORMAT Cancel");
  ASSERT_NO_FATAL_FAILURE(Tab(4));
  ExpectApart("software page");
  if (style != 0) {
    // the hidden update section, then a search of the stick that finds nothing
    const float s = UiState().ui_scale;
    for (int i = 0; i < ServiceTapCount(); ++i) TapAt(ImVec2(698 * s, 190 * s));
    ExpectApart("update section");
    Popup("update failed", "update start button", "OK btn");
  }
  Tap("setting window button 3");
  Frame();
  Frame("overlap-f" + std::to_string(style) + "-recordings");
  ExpectApart("recordings");
}

INSTANTIATE_TEST_SUITE_P(UiStyles, ScreenOverlap, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "UiStyle" + std::to_string(i.param);
                         });

}  // namespace

// A sample without atlas B: the core paints its UI atlas from the label tables, and the
// settings window's tabs show as framed buttons where the tables put them.
struct FallbackUiAtlas : SettingsPagesBase {
  void BeforeInit() override {
    for (bool korean : {false, true}) std::remove((dir + "/" + AtlasBPath(1, korean)).c_str());
  }
};

TEST_F(FallbackUiAtlas, TheTablesPaintTheLabelsWhenTheSampleHasNoAtlas) {
  ASSERT_NO_FATAL_FAILURE(Start(1));
  EXPECT_NE(CurrentUiAtlas().texture, 0u);
  EXPECT_EQ(CurrentUiAtlas().width, 2048);
  EXPECT_GT(CurrentUiAtlas().height, 0);
  const std::vector<uint8_t> rgba = Frame("fallback-settings");
  for (int tab = 0; tab < 5; ++tab) {
    const ScreenRect r = Rects("setting window button " + std::to_string(tab)).screen;
    // the button's light rim along its top, one pixel in (rows of rgba bottom first)
    int light = 0;
    for (int x = r.x + 10; x < r.x + r.width - 10; ++x) {
      const uint8_t* p = &rgba[((size_t)(height - 1 - (r.y + 1)) * (size_t)width + (size_t)x) * 4];
      light += p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
    EXPECT_GT(light, (r.width - 20) * 6 / 10) << "tab " << tab;
  }
}
