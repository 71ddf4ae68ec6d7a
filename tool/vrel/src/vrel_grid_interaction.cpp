// The mouse on the grids: a press picks a hit and captures the mouse under the item
// "grid_drag", so that the viewer's window keeps the button while a line is dragged outside it.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "system/qvx_system.h"
#include "vrel_grid.h"

namespace {

constexpr float kDragThresholdSq = 9.0f;  // 3 screen pixels
constexpr double kLongPressSeconds = 1.0;
constexpr float kMinGridSize = 2.0f;

var_t* member(var_t* grid, const char* key) { return var_find_rawkey(grid, key, USTR_ZTERM); }

void capture_mouse() {
  ImGui::SetActiveID(ImGui::GetID("grid_drag"), ImGui::GetCurrentWindow());
  ImGui::CaptureMouseFromApp(true);
}

void release_capture() {
  if (ImGui::GetActiveID() == ImGui::GetID("grid_drag")) ImGui::ClearActiveID();
}

void end_press(GridInteraction* s) {
  s->press_time = 0;
  s->drag_type = 0;
  s->drag_state = 0;
  release_capture();
}

// Line i of an existing array moved to a whole pixel; a line deleted meanwhile is left alone.
void move_line(var_t* array, int32_t i, double position) {
  if (i < 0 || i >= grid_line_count(array)) return;
  var_t* slot = var_get_value_at_index(array, i);
  var_free(slot);
  *slot = var_f32_(grid_whole_pixel(position));
}

// The grid the editor works on gets its line arrays before anything reads them.
void ensure_lines(var_t* grids, int64_t count, int32_t selected) {
  var_t* grid = var_get_value_at_index(grids, selected >= 0 ? selected : count - 1);
  if (!grid || var_get_type(*grid) != VAR_TAG_OBJ) return;
  for (const char* key : {"x", "y"})
    if (!member(grid, key)) var_obj_addu(grid, ustr_from_strn(key, 1), VAR_EMPTY_ARR);
}

void press(const ImageViewerState* viewer, var_t* grids, GridInteraction* s) {
  const GridHit hit = pick_grid(viewer, grids, ImGui::GetIO().MousePos, *s);
  if (!hit.flags) return;
  var_t* grid = var_get_value_at_index(grids, hit.grid);
  var_t* x = member(grid, "x");
  var_t* y = member(grid, "y");
  s->drag_type = hit.flags;
  s->drag_state = 1;
  s->hit_grid = hit.grid;
  s->hit_x_line = hit.x.index;
  s->hit_y_line = hit.y.index;
  s->press_x = grid_line_value(x, hit.x.index);
  s->press_y = grid_line_value(y, hit.y.index);
  s->press_mouse = ImGui::GetIO().MousePos;
  s->x_min = hit.x.min;
  s->x_max = hit.x.max;
  s->y_min = hit.y.min;
  s->y_max = hit.y.max;
  s->x_distance = hit.x.distance;
  s->y_distance = hit.y.distance;
  s->press_time = ImGui::GetTime();
  if (!s->tag_mode) {
    s->x_profile = grid_build_profile(x);
    s->y_profile = grid_build_profile(y);
  }
  capture_mouse();
  QVX_LOG('i', "SetPressed! - DragType:%d(0x%x)", int(s->drag_type), s->drag_type);
}

bool moved_past_threshold(const GridInteraction& s) {
  const ImVec2 d = ImGui::GetIO().MousePos - s.press_mouse;
  return d.x * d.x + d.y * d.y > kDragThresholdSq;
}

// Held still long enough on the selected grid: a long press, which toggles tag mode.
bool long_press_due(const GridInteraction& s) {
  return s.press_time != 0 && ImGui::GetTime() - s.press_time > kLongPressSeconds &&
         s.hit_grid == s.selected_grid;
}

void toggle_tag_mode(GridInteraction* s) {
  s->tag_mode = !s->tag_mode;
  end_press(s);
}

void start_drag(GridInteraction* s) {
  QVX_LOG('i', "Dragging!");
  s->drag_state = 2;
  if (!s->tag_mode) s->selected_grid = s->hit_grid;
}

// Still pressed: past the threshold it is a drag; held still long enough on the selected grid
// it toggles tag mode.
void hold(GridInteraction* s) {
  if (moved_past_threshold(*s))
    start_drag(s);
  else if (long_press_due(*s))
    toggle_tag_mode(s);
}

void click(GridInteraction* s) {
  if (s->hit_grid == s->selected_grid) {
    s->selected_x_line = s->hit_x_line;
    s->selected_y_line = s->hit_y_line;
    if (s->selected_x_line >= 0 && s->selected_y_line >= 0) {
      if (s->y_distance > s->x_distance)
        s->selected_y_line = -1;
      else
        s->selected_x_line = -1;
    }
  } else {
    s->tag_mode = false;
  }
  s->selected_grid = s->hit_grid;
  end_press(s);
}

// An edge or corner: the new extent from the press's extents, kept 2 pixels from the other end.
void resize(var_t* x, var_t* y, ImVec2 d, GridInteraction* s) {
  const GridLineProfile& px = s->x_profile;
  const GridLineProfile& py = s->y_profile;
  float x_min = px.min, x_max = px.max, y_min = py.min, y_max = py.max;
  if (s->drag_type & GRID_HIT_MIN_X) x_min = std::min(px.min + d.x, px.max - kMinGridSize);
  if (s->drag_type & GRID_HIT_MAX_X) x_max = std::max(px.max + d.x, px.min + kMinGridSize);
  if (s->drag_type & GRID_HIT_MIN_Y) y_min = std::min(py.min + d.y, py.max - kMinGridSize);
  if (s->drag_type & GRID_HIT_MAX_Y) y_max = std::max(py.max + d.y, py.min + kMinGridSize);
  if (x_min != s->x_min || x_max != s->x_max) {
    rescale_lines(px, x, x_min, x_max);
    s->x_min = x_min;
    s->x_max = x_max;
  }
  if (y_min != s->y_min || y_max != s->y_max) {
    rescale_lines(py, y, y_min, y_max);
    s->y_min = y_min;
    s->y_max = y_max;
  }
}

void drag(const ImageViewerState* viewer, var_t* grids, GridInteraction* s) {
  capture_mouse();
  var_t* grid = var_get_value_at_index(grids, s->hit_grid);
  var_t* x = member(grid, "x");
  var_t* y = member(grid, "y");
  if (!x || !y) return;  // the grid went away under the drag
  const float zoom = viewer->zoom > 0 ? viewer->zoom : 1.0f;
  const ImVec2 d = (ImGui::GetIO().MousePos - s->press_mouse) / zoom;
  if (s->drag_type >= 0x43) {
    resize(x, y, d, s);
  } else if ((s->drag_type & 0xf) != GRID_HIT_BODY) {
    if (s->drag_type & GRID_HIT_X_LINE) move_line(x, s->hit_x_line, double(s->press_x) + d.x);
    if (s->drag_type & GRID_HIT_Y_LINE) move_line(y, s->hit_y_line, double(s->press_y) + d.y);
  } else if (s->drag_state == 2) {
    if (d.x != 0) {
      const GridExtent e = translate_lines(x, s->x_profile, d.x);
      s->x_min = e.min;
      s->x_max = e.max;
    }
    if (d.y != 0) {
      const GridExtent e = translate_lines(y, s->y_profile, d.y);
      s->y_min = e.min;
      s->y_max = e.max;
    }
  }
}

// Released before a frame saw the press as a drag or a long press, which a slow frame can hide
// until the release: moved past the threshold, the drag, ended where the button came up; held
// still, a long press when it lasted long enough, else a click.
void release(const ImageViewerState* viewer, var_t* grids, GridInteraction* s) {
  if (moved_past_threshold(*s)) {
    start_drag(s);
    if (s->drag_type & (GRID_HIT_BODY | GRID_HIT_HANDLE)) drag(viewer, grids, s);
  } else if (long_press_due(*s)) {
    toggle_tag_mode(s);
  } else {
    click(s);
  }
}

}  // namespace

void HandleGridInteraction(const ImageViewerState* viewer, var_t* grids, GridInteraction* s) {
  const int64_t count = grids && var_get_type(*grids) == VAR_TAG_OBJ ? var_get_count(grids) : 0;
  if (s->selected_grid >= count) {
    s->selected_grid = -1;
    return;
  }
  if (count > 0) ensure_lines(grids, count, s->selected_grid);
  // the capture makes "grid_drag" the active item, which must not hide the hover from the drop
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
  if (s->drag_type == 0 && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && hovered) {
    press(viewer, grids, s);
    return;
  }
  if (s->drag_state == 1 && down) hold(s);
  if (s->drag_state == 1 && !down) release(viewer, grids, s);
  if (s->drag_state == 2 && hovered && !down) {
    QVX_LOG('i', "Drop!");
    end_press(s);
  }
  if (!(s->drag_type & (GRID_HIT_BODY | GRID_HIT_HANDLE))) return;
  if (down) {
    drag(viewer, grids, s);
  } else {
    // released outside the viewer: the drop is logged once the pointer is back over it
    s->drag_type = 0;
    release_capture();
  }
}
