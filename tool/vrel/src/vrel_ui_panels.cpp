// The two windows of the plug-in: the editor (the car texture in the image viewer with the grids
// over it) and the tool window (grid list, properties, line tags, the document as JSON). Dear
// ImGui 1.86 has no docking: one host window fills the viewport under the menu bar and the two
// windows start side by side over it.
#include <algorithm>
#include <cstring>

#include "varconv.h"
#include "vrel_ui.h"

namespace {

constexpr float kEditorShare = 0.62f;  // of the host's width, on first use
const char* const kHostWindow = "##VrelHost";
// The Korean text says that the text has been changed.
const char* const kTooltip = "텍스트가 변경되었습니다!";

bool button(VrelPanel& panel, const char* label) {
  const bool pressed = ImGui::Button(label);
  vrel_track(panel, label);
  return pressed;
}

// The font the tool configures as "fixed", the atlas's last.
ImFont* monospace_font() {
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas->Fonts.Size > 0 ? atlas->Fonts.back() : ImGui::GetFont();
}

// The host window under the menu bar; the two windows' places when they have none saved.
void lay_out_windows() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The menu bar is taken to be one frame high. The remaining height is held to at least 1 pixel
  // for a very small viewport.
  const float bar = ImGui::GetFrameHeight();
  const ImVec2 pos(vp->Pos.x, vp->Pos.y + bar);
  const ImVec2 size(vp->Size.x, std::max(vp->Size.y - bar, 1.0f));
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  // The window stays empty. NoBringToFrontOnFocus matters because it fills the viewport: a click
  // on it would otherwise raise it over the editor and the tool window.
  ImGui::Begin(kHostWindow, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  ImGui::End();
}

// offset.x is a share of the host's width, not pixels: on a host 1000 wide the editor takes 0 to
// 620 and the tool window the 380 from there. FirstUseEver lets a saved place win.
void place_first_use(ImVec2 offset, float share) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float bar = ImGui::GetFrameHeight();
  const ImVec2 host(vp->Size.x, std::max(vp->Size.y - bar, 1.0f));
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + offset.x * host.x, vp->Pos.y + bar), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(share * host.x, host.y), ImGuiCond_FirstUseEver);
}

void draw_viewer_content(VrelPanel& panel, uint64_t texture) {
  qvxImGuiRenderImageInViewer(&panel.viewer, texture, GetCheckTexture(), ImVec2(0, 0), ImVec2(1, 1),
                              ImVec4(1, 1, 1, 1));
  var_t* grids = car_grids(GetCarData());
  if (!grids) return;
  // Grids are drawn before the interaction is handled, so a line moved by it shows from the next
  // frame.
  if (var_get_count(grids) > 0) draw_grids(&panel.viewer, grids, panel.grid);
  const GridInteraction& g = panel.grid;
  // Copies, because g refers to the live state that HandleGridInteraction changes.
  const int32_t grid = g.selected_grid, x_line = g.selected_x_line, y_line = g.selected_y_line;
  HandleGridInteraction(&panel.viewer, grids, &panel.grid);
  // The fields are reloaded only when the selection changed; a reload in each frame would
  // overwrite what the user is typing.
  if (grid != g.selected_grid || x_line != g.selected_x_line || y_line != g.selected_y_line)
    load_selected_grid(panel);
}

void draw_editor(VrelPanel& panel) {
  place_first_use(ImVec2(0, 0), kEditorShare);
  if (ImGui::Begin("Texture Mapping Editor")) {
    ImageViewerState& v = panel.viewer;
    v.filter_callback = TextureFilterCallback;
    v.pixel_reader = vrel_read_pixel;
    v.show_readout = true;
    v.wheel_step = 0.5f;
    const uint64_t texture = GetCarTexture();
    // panel.image is set only here, so without a texture, or with this window collapsed, it stays
    // null and draw_tool leaves its window empty.
    if (texture) {
      panel.image = GetCarTextureFormat();
      v.image = panel.image;
      const QVX_PXL_PLANE& plane = panel.image->planes[0];
      const ImVec2 image_size(plane.size.width, plane.size.height);
      // At least as tall as the image, and taller when the window has room left.
      const ImVec2 viewer_size(0, std::max(image_size.y, ImGui::GetContentRegionAvail().y));
      if (qvxImGuiBeginAdvancedImageViewer("Car Texture", &v, image_size, viewer_size, 0)) {
        draw_viewer_content(panel, texture);
        qvxImGuiEndAdvancedImageViewer();
      }
    }
  }
  // ImGui wants End after each Begin whatever Begin returned, while the viewer's end above is
  // called only when its begin succeeded.
  ImGui::End();
}

// The list box's callback: data is the grids object, and the name stays owned by the document. A
// bad index yields an empty name, so success can be reported without a check.
bool list_name(void* data, int index, const char** out) {
  *out = grid_name_at(static_cast<const var_t*>(data), index);
  return true;
}

// panel.image must be set, as Add reads the texture's size from it; draw_tool checks this before
// calling.
void draw_grid_list(VrelPanel& panel, var_t* grids) {
  GridInteraction& g = panel.grid;
  ImGui::Text("Grid Control");
  if (button(panel, "Add##Grid")) {
    const QVX_PXL_PLANE& plane = panel.image->planes[0];
    const int32_t added =
        add_grid(grids, plane.size.width, plane.size.height, &panel.start_x, &panel.start_y);
    if (added >= 0) {
      g.selected_grid = added;
      load_selected_grid(panel);
    }
  }
  ImGui::Separator();
  ImGui::Text("Grid List:");
  // Counted after Add, so a grid added in this frame is already listed.
  const int count = int(var_get_count(grids));
  if (ImGui::ListBox("##Grids", &g.selected_grid, list_name, grids, count)) load_selected_grid(panel);
  vrel_track(panel, "##Grids");
  if (g.selected_grid >= 0 && g.selected_grid < count) {
    ImGui::SameLine();
    if (button(panel, "Delete##Selected Grid")) {
      // When the last grid goes the selection becomes -1, and load_selected_grid then leaves the
      // fields as they are.
      g.selected_grid = delete_grid(grids, g.selected_grid);
      load_selected_grid(panel);
    }
  }
}

// grid is null when nothing usable is selected. The widgets are still drawn, but their edits go
// nowhere.
void draw_grid_properties(VrelPanel& panel, var_t* grids, var_t* grid) {
  ImGui::Separator();
  ImGui::Text("Grid Properties:");
  const bool named = ImGui::InputText("Name##OfGrid", panel.name, sizeof panel.name);
  vrel_track(panel, "Name##OfGrid");
  // a name another grid has is refused; the field keeps the text until the selection reloads
  if (named && grid)
    var_set_key(grids, panel.grid.selected_grid, ustr_from_strn(panel.name, strlen(panel.name)));
  // Equal limits of 0 and 0 mean no limits to ImGui, so any integer can be entered.
  const bool sized = ImGui::DragInt2("Physical Dimensions", panel.dims, 1.0f, 0, 0, "%d");
  vrel_track(panel, "Physical Dimensions");
  if (sized && grid) {
    // Both numbers go into a new array that replaces the old one whole; doc_set_member takes it
    // over.
    var_t dims = VAR_EMPTY_ARR;
    var_append(&dims, var_i32_(panel.dims[0]));
    var_append(&dims, var_i32_(panel.dims[1]));
    doc_set_member(grid, "dims", dims);
  }
  const bool rotated = ImGui::Checkbox("Rotate Physical Axis##Grid", &panel.axis);
  vrel_track(panel, "Rotate Physical Axis##Grid");
  if (rotated && grid) doc_set_member(grid, "axis", var_bool_(panel.axis));
  // button() stands first in the condition, so that the button is drawn and tracked even without a
  // grid.
  if (button(panel, "Flip grid x coords") && grid) flip_grid_lines(grid, "x", "x_tag");
  if (button(panel, "Flip grid y coords") && grid) flip_grid_lines(grid, "y", "y_tag");
  // AlwaysClamp holds typed numbers to 1..100 too, not only dragged ones.
  const bool resegmented =
      ImGui::DragInt2("Segments##OfGrid", panel.segments, 1.0f, 1, 100, "%d", ImGuiSliderFlags_AlwaysClamp);
  vrel_track(panel, "Segments##OfGrid");
  if (resegmented && grid) {
    // Both axes are set although one may have changed; set_grid_segments leaves an axis alone when
    // its line count already fits.
    set_grid_segments(grid, "x", "x_tag", panel.segments[0]);
    set_grid_segments(grid, "y", "y_tag", panel.segments[1]);
  }
}

// Tag mode's line chooser and tag field.
void draw_line_tag(VrelPanel& panel, var_t* grid) {
  GridInteraction& g = panel.grid;
  // Without a selected vertical line the chooser works on horizontal lines, even when none of
  // those is selected either.
  const bool vertical = g.selected_x_line >= 0;
  ImGui::PushFont(monospace_font());
  const bool turn = ImGui::Button(vertical ? "|" : "-");
  ImGui::PopFont();
  vrel_track(panel, "Line direction");
  if (turn) {
    if (vertical) {
      g.selected_y_line = std::min(panel.segments[1], g.selected_x_line);
      g.selected_x_line = -1;
    } else {
      g.selected_x_line = g.selected_y_line < 0 ? 0 : std::min(panel.segments[0], g.selected_y_line);
      g.selected_y_line = -1;
    }
    load_selected_grid(panel);
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(50);
  int32_t* line = vertical ? &g.selected_x_line : &g.selected_y_line;
  const int32_t last = std::max(vertical ? panel.segments[0] : panel.segments[1], 0);
  if (ImGui::DragInt("Line ID", line, 1.0f, 0, last, "%d", ImGuiSliderFlags_AlwaysClamp))
    load_selected_grid(panel);
  vrel_track(panel, "Line ID");
  // The 8 bytes include the terminator, so a tag holds at most 7.
  const bool tagged = ImGui::InputText("Tag##OfLine", panel.tag, 8);
  vrel_track(panel, "Tag##OfLine");
  if (tagged && grid) set_line_tag(grid, vertical ? "x_tag" : "y_tag", *line, panel.tag);
}

void draw_json(VrelPanel& panel) {
  ImGui::Separator();
  ImGui::SetNextItemWidth(50);
  ImGui::DragInt("##JsonIndentation", &panel.json_indent, 1.0f, 0, 4, "%d", ImGuiSliderFlags_AlwaysClamp);
  vrel_track(panel, "##JsonIndentation");
  ImGui::SameLine();
  if (button(panel, "Show JSON")) show_json(GetCarData(), panel.json_indent, panel.json, sizeof panel.json);
  ImGui::PushFont(monospace_font());
  const bool changed = ImGui::InputTextMultiline("##JsonInput", panel.json, sizeof panel.json);
  ImGui::PopFont();
  vrel_track(panel, "##JsonInput");
  if (changed) ImGui::SetTooltip("%s", kTooltip);
  // Only a mark: draw_tool_windows applies the text at the start of its next call, before the
  // windows take pointers into the document that apply_json frees.
  if (button(panel, "Apply Changes")) panel.apply = true;
}

void draw_tool(VrelPanel& panel) {
  place_first_use(ImVec2(kEditorShare, 0), 1.0f - kEditorShare);
  if (ImGui::Begin("Texture Mapping Tool") && panel.image) {
    if (var_t* grids = car_grids(GetCarData())) {
      draw_grid_list(panel, grids);
      // Read after the list is drawn, since Add, a click or Delete there can change both the
      // selection and the count.
      const int32_t selected = panel.grid.selected_grid;
      var_t* grid = selected >= 0 && selected < var_get_count(grids) ? var_get_value_at_index(grids, selected)
                                                                     : nullptr;
      // A member of "grids" that is no object can be listed, renamed and deleted, but has no
      // properties to edit.
      if (!doc_is_object(grid)) grid = nullptr;
      draw_grid_properties(panel, grids, grid);
      if (panel.grid.tag_mode) draw_line_tag(panel, grid);
    }
    draw_json(panel);
  }
  ImGui::End();
}

// The selected line's tag into the tag field, its tags array grown up to it.
void load_tag(var_t* grid, const char* tags_key, int32_t line, int32_t segments, char* tag, size_t size) {
  if (line < 0 || line > segments) return;
  var_t* tags = doc_member_of_kind(grid, tags_key, VAR_TAG_ARR);
  const var_t* entry = tags ? var_of_index(tags, line, true) : nullptr;
  const char* text = entry ? var_get_str(entry) : nullptr;
  snprintf(tag, size, "%s", text ? text : "");
}

}  // namespace

// Answers 0 for a missing image, missing data or a point outside the plane; 0 can also be a real
// pixel value.
uint32_t vrel_read_pixel(int x, int y, const QVX_IMAGE* image) {
  if (!image) return 0;
  const QVX_PXL_PLANE& p = image->planes[0];
  if (!p.data || x < 0 || y < 0 || x >= p.size.width || y >= p.size.height) return 0;
  uint32_t v;
  // The offset is computed in 64 bits so that rows times stride cannot overflow an int, and memcpy
  // spares the read any alignment need. Four bytes are read whatever the format.
  memcpy(&v, p.data + int64_t(y) * p.stride.y + int64_t(x) * p.stride.x, 4);
  return v;
}

// Copies the selected grid's values into the panel's fields; whatever changes the selection calls
// it afterwards. With no valid selection the fields keep their old contents.
void load_selected_grid(VrelPanel& panel) {
  const GridInteraction& g = panel.grid;
  if (g.selected_grid < 0) return;
  var_t* grids = car_grids(GetCarData());
  if (!grids || g.selected_grid >= var_get_count(grids)) return;
  snprintf(panel.name, sizeof panel.name, "%s", grid_name_at(grids, g.selected_grid));
  var_t* grid = var_get_value_at_index(grids, g.selected_grid);
  if (!doc_is_object(grid)) return;
  // One less than the lines: 4 lines make 3 segments, which is also the last line's index. An axis
  // without lines gives -1, and load_tag then refuses every line.
  panel.segments[0] = int32_t(grid_line_count(doc_member(grid, "x")) - 1);
  panel.segments[1] = int32_t(grid_line_count(doc_member(grid, "y")) - 1);
  // Both calls fill the same field, so when a vertical and a horizontal line are selected the
  // horizontal line's tag remains.
  load_tag(grid, "x_tag", g.selected_x_line, panel.segments[0], panel.tag, sizeof panel.tag);
  load_tag(grid, "y_tag", g.selected_y_line, panel.segments[1], panel.tag, sizeof panel.tag);
  var_t* axis = doc_member(grid, "axis");
  // A missing axis flag is added as null, which reads as not rotated.
  if (!axis) axis = var_obj_addu(grid, ustr_from_strn("axis", 4), VAR_NULL);
  bool rotated = false;
  panel.axis = axis && var_to_boolp(axis, &rotated) && rotated;
  const var_t* dims = doc_member(grid, "dims");
  const bool listed = dims && var_get_type(*dims) == VAR_TAG_ARR;
  for (int i = 0; i < 2; ++i) {
    const var_t* v = listed ? var_get_value_at_index(dims, i) : nullptr;
    int32_t n = 0;
    // A missing entry or one that does not convert shows as 0.
    panel.dims[i] = v && var_to_i32p(v, &n) ? n : 0;
  }
}

void draw_tool_windows(VrelPanel& panel) {
  // Applied before anything is drawn, so this frame's windows work on the new document. The mark
  // is cleared even when the text is refused; the text itself stays in the field.
  if (panel.apply) {
    apply_json(GetCarData(), panel.json);
    panel.apply = false;
  }
  draw_main_menu(panel);
  lay_out_windows();
  // Cleared in each frame and set again by draw_editor, which therefore has to run before
  // draw_tool.
  panel.image = nullptr;
  draw_editor(panel);
  draw_tool(panel);
  draw_file_picker(panel);
}
