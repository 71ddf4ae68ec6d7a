/*
 * Draws the grids over the picture in the image viewer, into the current ImGui window's draw list,
 * so draw_grids must run between that window's Begin and End. It works out a grid's extents once
 * and passes them with the selection state to the line drawers in a GridDraw. Grid positions are
 * image pixels and go through to_screen; handle, tag and indicator sizes are added after that
 * conversion, so zooming does not change them. The selected grid's indicator lies under its own
 * lines, its handles above the lines of all grids.
 */
#include <imgui.h>

#include "varconv.h"
#include "vrel_grid.h"

namespace {

// ImGui's default packing puts alpha in the top byte, then blue, green and red: 0xff00ffff is
// opaque yellow, 0xffffff00 opaque cyan.
constexpr ImU32 kLineColour = 0x7800ff00;
constexpr ImU32 kSelectedLineColour = IM_COL32(255, 0, 0, 180);
constexpr ImU32 kLeaderColour = 0x78969696;
constexpr ImU32 kXTagSquareColour = 0xff00ffff;
constexpr ImU32 kYTagSquareColour = 0xffffff00;
constexpr ImU32 kBlack = 0xff000000;
constexpr ImU32 kWhite = 0xffffffff;
constexpr ImU32 kHandleColour = 0xff00c800;
constexpr ImU32 kIndicatorFill = 0x80808080;
constexpr ImU32 kIndicatorOutline = 0xffc8c8c8;
constexpr float kIndicatorScale = 2.0f;
constexpr float kHandleHalf = 5.5f;  // handles are 11 x 11 pixels
constexpr float kTagHalf = 4.0f;

const var_t* member(const var_t* grid, const char* key) { return var_find_rawkey(grid, key, USTR_ZTERM); }

ImVec2 to_screen(const ImageViewerState* viewer, float x, float y) {
  return qvxImageViewerImageToScreen(viewer, tag_vec2_f32{x, y});
}

// min, max and direction of one axis
void axis_extent(const var_t* lines, float* min, float* max, bool* descending) {
  const int64_t n = grid_line_count(lines);
  int64_t first_min = 0, first_max = 0;
  *min = *max = grid_line_value(lines, 0);
  for (int64_t i = 1; i < n; ++i) {
    const float v = grid_line_value(lines, i);
    if (v < *min) *min = v, first_min = i;
    if (v > *max) *max = v, first_max = i;
  }
  *descending = first_max < first_min;
}

// Tag i of a line, null when missing, not a string or empty.
const char* tag_text(const var_t* tags, int64_t i) {
  const var_t* v = var_get_value_at_index(tags, i);
  const char* text = nullptr;
  if (!v || !var_to_char(v, &text) || !text || !*text) return nullptr;
  return text;
}

void tag_square(ImDrawList* list, ImVec2 end, ImVec2 step, int64_t i, ImU32 colour) {
  const float along = kGridTagSpacing + kGridTagSpacing * float(i);
  const ImVec2 m(end.x + step.x * along, end.y + step.y * along);
  list->AddLine(end, m, kLeaderColour, 1.0f);
  const ImVec2 lo(m.x - kTagHalf, m.y - kTagHalf), hi(m.x + kTagHalf, m.y + kTagHalf);
  list->AddRectFilled(lo, hi, colour);
  list->AddRect(lo, hi, kBlack, 0.0f, 0, 1.0f);
}

void outlined(ImDrawList* list, ImVec2 at, const char* text) {
  qvxImGuiAddTextOutlined(list, ImGui::GetFont(), ImGui::GetFontSize(), at, kBlack, kWhite, text, 1.0f);
}

// What the two line drawers need for one grid. The pointers are borrowed, and draw_grids builds a
// new one for each grid it draws.
struct GridDraw {
  const ImageViewerState* viewer;
  ImDrawList* list;
  const var_t* grid;
  GridAxes axes;
  bool selected, tags;  // tags: the selected grid in tag mode
  // Matched against line indices in tag mode; -1 matches no line.
  int32_t selected_x, selected_y;
};

void draw_vertical_lines(const GridDraw& g) {
  const var_t* x = member(g.grid, "x");
  const var_t* tags = member(g.grid, "x_tag");
  for (int64_t j = 0; j < grid_line_count(x); ++j) {
    const float xj = grid_line_value(x, j);
    const ImVec2 a = to_screen(g.viewer, xj, g.axes.y_min), b = to_screen(g.viewer, xj, g.axes.y_max);
    // Outside tag mode the whole selected grid is red; in tag mode just the chosen line is, and
    // the grid's other lines fall back to green.
    const bool red = g.selected && (!g.tags || j == g.selected_x);
    g.list->AddLine(a, b, red ? kSelectedLineColour : kLineColour, red ? 1.5f : 1.0f);
    if (!g.tags) continue;
    tag_square(g.list, b, ImVec2(0, 1), j, kXTagSquareColour);
    if (const char* text = tag_text(tags, j)) {
      const float w = ImGui::CalcTextSize(text).x;
      // Centred over the line's y_min end. With a 13-pixel font the text starts 17 pixels above
      // it, which leaves a gap of 4.
      outlined(g.list, ImVec2(a.x - w / 2, a.y - (ImGui::GetFontSize() + 4)), text);
    }
  }
}

// The counterpart of draw_vertical_lines with the axes swapped: squares run out to the right of
// the x_max end, labels stand left of the x_min end.
void draw_horizontal_lines(const GridDraw& g) {
  const var_t* y = member(g.grid, "y");
  const var_t* tags = member(g.grid, "y_tag");
  for (int64_t j = 0; j < grid_line_count(y); ++j) {
    const float yj = grid_line_value(y, j);
    const ImVec2 a = to_screen(g.viewer, g.axes.x_min, yj), b = to_screen(g.viewer, g.axes.x_max, yj);
    const bool red = g.selected && (!g.tags || j == g.selected_y);
    g.list->AddLine(a, b, red ? kSelectedLineColour : kLineColour, red ? 1.5f : 1.0f);
    if (!g.tags) continue;
    tag_square(g.list, b, ImVec2(1, 0), j, kYTagSquareColour);
    if (const char* text = tag_text(tags, j)) {
      const float w = ImGui::CalcTextSize(text).x;
      // The label's right edge stays 8 pixels from the line whatever the text's width, and its
      // height is centred on the line.
      outlined(g.list, ImVec2(a.x - (w + 8), a.y - ImGui::GetFontSize() / 2), text);
    }
  }
}

// A point of the indicator's own frame (u along the grid's x, v along its y) on screen.
ImVec2 indicator_point(int o, ImVec2 centre, float u, float v) {
  // The low two bits of o pick a quarter turn; from 4 up, u is mirrored before the turn. Screen y
  // grows downwards, hence the minus on the y term below. For u = 27, v = 0, orientation 1 gives a
  // point 54 pixels above the centre and orientation 5 one 54 pixels below it.
  static const float kDirections[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  const float dx = kDirections[o & 3][0], dy = kDirections[o & 3][1];
  if (o >= 4) u = -u;
  const float s = kIndicatorScale;
  return ImVec2(centre.x + s * (dx * u - dy * v), centre.y - s * (dy * u + dx * v));
}

// The "X" beside the x arrow and the "Y" beside the y arrow, upright whatever the orientation.
void draw_axis_letters(ImDrawList* list, int o, ImVec2 centre) {
  const float s = kIndicatorScale, w = 0.2f * kIndicatorScale;
  // Just the anchor is turned with the indicator; the strokes are offset from it in plain screen
  // directions, which keeps the letter upright.
  const ImVec2 x = indicator_point(o, centre, 27, 0);
  list->AddLine(ImVec2(x.x - 3 * s, x.y - 4 * s), ImVec2(x.x + 3 * s, x.y + 4 * s), kWhite, w);
  list->AddLine(ImVec2(x.x + 3 * s, x.y - 4 * s), ImVec2(x.x - 3 * s, x.y + 4 * s), kWhite, w);
  const ImVec2 y = indicator_point(o, centre, 0, 27);
  const ImVec2 fork(y.x, y.y + s);
  list->AddLine(ImVec2(y.x - 3 * s, y.y - 4 * s), fork, kWhite, w);
  list->AddLine(ImVec2(y.x + 3 * s, y.y - 4 * s), fork, kWhite, w);
  list->AddLine(fork, ImVec2(y.x, y.y + 4 * s), kWhite, w);
}

void draw_axis_indicator(ImDrawList* list, int o, ImVec2 centre) {
  ImVec2 p[12];
  grid_axis_outline(o, centre, p);
  // Indices into grid_axis_outline's points: the two arrowheads, then four triangles for the
  // L-shaped body. The outline is concave, so a convex fill would not do, and the triangles do not
  // overlap, as the translucent fill would show twice there.
  static const int kTriangles[6][3] = {{2, 3, 4}, {8, 9, 10}, {0, 1, 5}, {0, 5, 6}, {6, 7, 11}, {6, 11, 0}};
  for (const auto& t : kTriangles) list->AddTriangleFilled(p[t[0]], p[t[1]], p[t[2]], kIndicatorFill);
  list->AddPolyline(p, 12, kIndicatorOutline, ImDrawFlags_Closed, 1.5f);
  draw_axis_letters(list, o, centre);
}

void draw_handles(const ImageViewerState* viewer, ImDrawList* list, const GridAxes& a) {
  // The middle positions are halfway between the extremes and need not coincide with a line.
  const float xs[3] = {a.x_min, (a.x_min + a.x_max) / 2, a.x_max};
  const float ys[3] = {a.y_min, (a.y_min + a.y_max) / 2, a.y_max};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      if (i == 1 && j == 1) continue;  // the centre point has no handle
      const ImVec2 c = to_screen(viewer, xs[i], ys[j]);
      const ImVec2 lo(c.x - kHandleHalf, c.y - kHandleHalf), hi(c.x + kHandleHalf, c.y + kHandleHalf);
      list->AddRectFilled(lo, hi, kHandleColour);
      list->AddRect(lo, hi, kBlack, 0.0f, 0, 1.0f);
    }
}

}  // namespace

GridAxes grid_axes(const var_t* x, const var_t* y) {
  GridAxes a{};
  axis_extent(x, &a.x_min, &a.x_max, &a.x_descending);
  axis_extent(y, &a.y_min, &a.y_max, &a.y_descending);
  return a;
}

int grid_axis_orientation(const var_t* grid) {
  // Indexed by 1 for descending y, 2 for descending x and 4 for an odd "axis". With both axes
  // ascending and axis 0 the entry is 6, which indicator_point turns into x to the right and y
  // downwards; descending y alone gives 0, with y upwards.
  static const int kTable[8] = {6, 0, 2, 4, 3, 7, 5, 1};
  const GridAxes a = grid_axes(member(grid, "x"), member(grid, "y"));
  int32_t axis = 0;
  const var_t* v = member(grid, "axis");
  if (!v || !var_to_i32p(v, &axis)) axis = 0;
  return kTable[(a.x_descending ? 2 : 0) + ((axis & 1) ? 4 : 0) + (a.y_descending ? 1 : 0)];
}

void grid_axis_outline(int o, ImVec2 centre, ImVec2 out[12]) {
  // In the indicator's own units, so the x arrow's tip at 36 ends up 72 pixels from the centre.
  // The order matters twice: the outline joins the points in sequence and kTriangles refers to
  // them by index.
  static const float kPoints[12][2] = {{-6, -6}, {24, -6}, {24, -12}, {36, 0}, {24, 12},  {24, 6},
                                       {6, 6},   {6, 24},  {12, 24},  {0, 36}, {-12, 24}, {-6, 24}};
  for (int i = 0; i < 12; ++i) out[i] = indicator_point(o, centre, kPoints[i][0], kPoints[i][1]);
}

void draw_grids(const ImageViewerState* viewer, const var_t* grids, const GridInteraction& state) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const int64_t count = grids && var_get_type(*grids) == VAR_TAG_OBJ ? var_get_count(grids) : 0;
  bool have_selected = false;
  GridAxes selected_axes{};
  for (int64_t i = 0; i < count; ++i) {
    const var_t* grid = var_get_value_at_index(grids, i);
    const var_t* x = member(grid, "x");
    const var_t* y = member(grid, "y");
    if (grid_line_count(x) == 0 || grid_line_count(y) == 0) continue;
    GridDraw g{viewer,
               list,
               grid,
               grid_axes(x, y),
               i == state.selected_grid,
               false,
               state.selected_x_line,
               state.selected_y_line};
    g.tags = g.selected && state.tag_mode;
    if (g.selected) {
      const ImVec2 centre =
          to_screen(viewer, (g.axes.x_min + g.axes.x_max) / 2, (g.axes.y_min + g.axes.y_max) / 2);
      draw_axis_indicator(list, grid_axis_orientation(grid), centre);
      have_selected = true;
      selected_axes = g.axes;
    }
    draw_vertical_lines(g);
    draw_horizontal_lines(g);
  }
  // Drawn after the loop so that grids later in the object cannot cover the handles. Tag mode
  // shows the tag squares instead.
  if (have_selected && !state.tag_mode) draw_handles(viewer, list, selected_axes);
}
