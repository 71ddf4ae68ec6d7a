#pragma once
// A window's draw list read back as text by the font's glyphs: each glyph quad names its glyph
// by its texture corners; quads on one pen line with gaps no wider than a word space and one
// colour form a run.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvsvm_test {

// Glyphs of one colour on one line, their gaps no wider than a word space.
struct Run {
  std::string text;
  ImU32 colour = 0;
  float x = 0;  // where the first glyph's pen stood
  ImRect box;   // the glyph quads
};
using Lines = std::vector<std::vector<Run>>;

struct GlyphQuad {
  ImWchar c;
  float pen_x, pen_y, advance;
  ImRect box;
  ImU32 colour;
};

// The glyph quads of a draw list, found by their texture corners.
inline std::vector<GlyphQuad> GlyphQuads(const ImDrawList* list, const ImFont* font) {
  std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
  for (const ImFontGlyph& g : font->Glyphs)
    if (g.Visible) by_corner[{g.U0, g.V0}] = &g;
  std::vector<GlyphQuad> quads;
  const ImVector<ImDrawVert>& v = list->VtxBuffer;
  for (int i = 0; i + 3 < v.Size; ++i) {
    const auto it = by_corner.find({v[i].uv.x, v[i].uv.y});
    if (it == by_corner.end()) continue;
    const ImFontGlyph* g = it->second;
    if (v[i + 2].uv.x != g->U1 || v[i + 2].uv.y != g->V1 || g->Y1 <= g->Y0) continue;
    const float scale = (v[i + 2].pos.y - v[i].pos.y) / (g->Y1 - g->Y0);
    quads.push_back({(ImWchar)g->Codepoint, v[i].pos.x - g->X0 * scale, v[i].pos.y - g->Y0 * scale,
                     g->AdvanceX * scale, ImRect(v[i].pos, v[i + 2].pos), v[i].col});
    i += 3;
  }
  return quads;
}

// The quads as lines of runs, top to bottom and left to right.
inline Lines ReadText(const std::vector<GlyphQuad>& quads, float space) {
  std::map<int, std::vector<GlyphQuad>> by_line;
  for (const GlyphQuad& q : quads) by_line[(int)std::lround(q.pen_y)].push_back(q);
  Lines lines;
  for (auto& [y, line] : by_line) {
    std::sort(line.begin(), line.end(),
              [](const GlyphQuad& a, const GlyphQuad& b) { return a.pen_x < b.pen_x; });
    std::vector<Run> runs;
    float end = 0;
    for (const GlyphQuad& q : line) {
      const float gap = q.pen_x - end;
      if (runs.empty() || q.colour != runs.back().colour || gap > 1.5f * space) {
        runs.push_back({"", q.colour, q.pen_x, q.box});
      } else {
        if (gap > 0.5f) runs.back().text += ' ';
        runs.back().box.Add(q.box);
      }
      runs.back().text += (char)q.c;
      end = q.pen_x + q.advance;
    }
    lines.push_back(runs);
  }
  return lines;
}

// Every run's text in a window's draw list, top to bottom and left to right (the first font).
inline std::vector<std::string> WindowTexts(const char* window_name) {
  std::vector<std::string> texts;
  ImGuiWindow* window = ImGui::FindWindowByName(window_name);
  if (!window || !window->DrawList) return texts;
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  const float space = font->FindGlyph(' ')->AdvanceX * 1.5f;
  for (const auto& line : ReadText(GlyphQuads(window->DrawList, font), space))
    for (const Run& run : line) texts.push_back(run.text);
  return texts;
}

}  // namespace qvsvm_test
