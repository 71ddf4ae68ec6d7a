#pragma once
// The label images a frame of the on-device UI window drew, read from its draw list, and the
// check that they hold apart: two images drawn together may nest (a button on a panel) but never
// overlap in part; a full-display image (the dimmer behind a popup) starts a new layer over the
// page; every image lies inside the display. Texts are read by their glyphs: a panel's texts lie
// inside it, and a window of text lines (the factory screen) writes no text over another.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "draw_list_text_support.h"
#include "qvsvm_ui_labels.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_ui_widgets.h"
#include "qvx/ui/qvx_imgui.h"
#include "render/qvsvm_render_resources.h"

namespace qvsvm_test {

struct ImageDrawn {
  ImRect box;
  std::string name;  // the label whose image it is
};

// A texture whose images count, with its size; the UI atlas's images are named by label.
struct CountedTexture {
  uint32_t texture;
  float width, height;
};

class ScreenOverlapCheck {
 public:
  // The names of the label table's images by their atlas corner.
  bool NameImages(const std::string& label_bytes, int style, std::string* why) {
    std::vector<UiLabelRow> rows;
    if (!ParseUiLabelTable(reinterpret_cast<const uint8_t*>(label_bytes.data()), label_bytes.size(), style,
                           &rows, why))
      return false;
    for (const UiLabelRow& row : rows)
      for (int i = 0; i < row.count; ++i)
        for (bool alternate : {false, true}) {
          if (alternate && row.alt_atlas == kNoAtlas) continue;
          const int index = (alternate ? row.alt_atlas : row.atlas) + i;
          const AtlasRect a = LayoutAtlasRect(UiState().layout.data(), index);
          names_.emplace(std::make_pair(a.x0, a.y0),
                         row.name + (row.count > 1 ? " #" + std::to_string(i) : ""));
        }
    return true;
  }

  // The images of the last frame in the on-device UI window, in drawing order: the UI atlas's,
  // and those of the further textures named (an image of theirs by its texture and corner);
  // the empty image (hot spots and invisible buttons) left out.
  std::vector<ImageDrawn> Images(const std::vector<CountedTexture>& more = {}) const {
    std::vector<ImageDrawn> out;
    ImGuiWindow* w = ImGui::FindWindowByName("kovi SVM UI");
    if (!w || !w->DrawList) return out;
    const UiAtlas& atlas = CurrentUiAtlas();
    std::vector<CountedTexture> textures{{atlas.texture, (float)atlas.width, (float)atlas.height}};
    textures.insert(textures.end(), more.begin(), more.end());
    const ImDrawList* list = w->DrawList;
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      for (size_t t = 0; t < textures.size(); ++t)
        if (textures[t].texture != 0 && cmd.GetTexID() == qv::ImGuiTexture(textures[t].texture))
          AddImages(*list, cmd, textures[t], t == 0, &out);
    return out;
  }

  // Checks the images against each other and the display.
  void ExpectApart(const std::string& screen, const std::vector<ImageDrawn>& images, float width,
                   float height) const {
    EXPECT_FALSE(images.empty()) << screen << ": nothing drawn";
    const ImRect display(0, 0, width, height);
    size_t layer = 0;
    for (size_t i = 0; i < images.size(); ++i) {
      const ImRect& b = images[i].box;
      EXPECT_TRUE(display.Contains(b))
          << screen << ": " << images[i].name << " (" << b.Min.x << ", " << b.Min.y << " - " << b.Max.x
          << ", " << b.Max.y << ") leaves the display";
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

  // Every text the UI window drew in its last frame lies inside the image named `panel`.
  static void ExpectTextInside(const std::string& screen, const std::string& panel,
                               const std::vector<ImageDrawn>& images) {
    const auto at =
        std::find_if(images.begin(), images.end(), [&](const ImageDrawn& i) { return i.name == panel; });
    ASSERT_NE(at, images.end()) << screen << ": " << panel << " not drawn";
    ImGuiWindow* w = ImGui::FindWindowByName("kovi SVM UI");
    ASSERT_TRUE(w && w->DrawList) << screen;
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const Lines lines = ReadText(GlyphQuads(w->DrawList, font), font->FindGlyph(' ')->AdvanceX);
    EXPECT_FALSE(lines.empty()) << screen << ": no text";
    for (const auto& line : lines)
      for (const Run& run : line)
        EXPECT_TRUE(at->box.Contains(run.box))
            << screen << ": \"" << run.text << "\" (" << run.box.Min.x << ", " << run.box.Min.y << " - "
            << run.box.Max.x << ", " << run.box.Max.y << ") leaves " << panel << " (" << at->box.Min.x << ", "
            << at->box.Min.y << " - " << at->box.Max.x << ", " << at->box.Max.y << ")";
  }

  // A window of text lines in its last frame: the window inside the display, what it holds
  // (its texts and its last item) inside the window, and no glyph's place (its pen advance by
  // the line's height) shared with another's, as two texts written over each other share them.
  static void ExpectTextWindowApart(const std::string& screen, const char* window, float width,
                                    float height) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    ASSERT_TRUE(w && w->DrawList) << screen << ": no window " << window;
    const ImRect box = w->Rect();
    EXPECT_TRUE(ImRect(0, 0, width, height).Contains(box))
        << screen << ": the window (" << box.Min.x << ", " << box.Min.y << " - " << box.Max.x << ", "
        << box.Max.y << ") leaves the display";
    EXPECT_LE(w->DC.CursorMaxPos.x, box.Max.x) << screen << ": the content is wider than the window";
    EXPECT_LE(w->DC.CursorMaxPos.y, box.Max.y) << screen << ": the content is taller than the window";
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    std::vector<std::pair<ImRect, ImWchar>> cells;
    for (const GlyphQuad& q : GlyphQuads(w->DrawList, font)) {
      EXPECT_TRUE(box.Contains(q.box)) << screen << ": a glyph '" << (char)q.c << "' at (" << q.box.Min.x
                                       << ", " << q.box.Min.y << ") leaves the window";
      const float line = font->FontSize * q.advance / font->FindGlyph(q.c)->AdvanceX;
      cells.push_back({ImRect(q.pen_x, q.pen_y, q.pen_x + q.advance, q.pen_y + line), q.c});
    }
    EXPECT_FALSE(cells.empty()) << screen << ": no text";
    constexpr float kSlack = 0.5f;  // side by side, two cells share an edge
    for (size_t i = 0; i < cells.size(); ++i)
      for (size_t j = 0; j < i; ++j) {
        const ImRect &a = cells[j].first, &b = cells[i].first;
        const bool meet = std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x) > kSlack &&
                          std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y) > kSlack;
        EXPECT_FALSE(meet) << screen << ": '" << (char)cells[j].second << "' at (" << a.Min.x << ", "
                           << a.Min.y << ") and '" << (char)cells[i].second << "' at (" << b.Min.x << ", "
                           << b.Min.y << ") are written over each other";
      }
  }

 private:
  void AddImages(const ImDrawList& list, const ImDrawCmd& cmd, const CountedTexture& t, bool named,
                 std::vector<ImageDrawn>* out) const {
    for (unsigned e = 0; e + 5 < cmd.ElemCount; e += 6) {
      const unsigned v0 = cmd.VtxOffset + list.IdxBuffer[(int)(cmd.IdxOffset + e)];
      const ImDrawVert& a = list.VtxBuffer[(int)v0];
      const ImDrawVert& c = list.VtxBuffer[(int)v0 + 2];
      const float ax = std::min(a.uv.x, c.uv.x) * t.width, ay = std::min(a.uv.y, c.uv.y) * t.height;
      const float cw = std::fabs(c.uv.x - a.uv.x) * t.width, ch = std::fabs(c.uv.y - a.uv.y) * t.height;
      if (cw * ch <= 16 || c.pos.x <= a.pos.x || c.pos.y <= a.pos.y) continue;
      std::string name = "an image of texture " + std::to_string(t.texture) + " at (" +
                         std::to_string((int)ax) + ", " + std::to_string((int)ay) + ")";
      if (named) {
        const auto it = names_.find({ax, ay});
        name = it != names_.end() ? it->second : "an unnamed image";
      }
      // UI style 2's window separator: the code fixes its place and length (1334 pixels from
      // x 550, times the UI scale), which no table moves
      if (name == "Draw Background line") continue;
      out->push_back({ImRect(a.pos, c.pos), name});
    }
  }

  std::map<std::pair<float, float>, std::string> names_;
};

}  // namespace qvsvm_test
