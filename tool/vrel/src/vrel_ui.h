#pragma once
// vrel-ui, the texture-mapping tool's UI plug-in: the main menu and its shortcuts, a host window
// under the menu bar with the "Texture Mapping Editor" (the car texture in the image viewer, the
// grids drawn over it and edited with the mouse) and the "Texture Mapping Tool" (grid list,
// properties, line tags and the car document as JSON) side by side, and the file picker of the
// document's file requests. The tool calls vrel_process_ui once a frame on its one thread.
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "qvx_gui.h"
#include "vrel_core.h"
#include "vrel_grid.h"

// The picker of a pending open or save-as request: a modal window over the folder's listing.
struct VrelFilePicker {
  VREL_FILE_REQUEST_KIND shown = VREL_REQUEST_NONE;  // the request the window is open for
  std::string folder;                                // the folder listed
  std::vector<VREL_FILE_ENTRY> entries;
  char path[4096] = {};  // the field: a name in the folder or a path
  std::string error;     // why the last choice did not open or save
};

// Called with each named widget's label and screen rectangle once it is laid out.
typedef void (*vrel_item_hook)(const char* label, ImVec2 min, ImVec2 max);

struct VrelPanel {
  bool first_call = true;
  float scale = 1.2f;
  int32_t theme = 0;     // 0 Spectrum, 1 Classic, 2 Light, 3 Dark
  GridInteraction grid;  // the selected grid and line pair, tag mode, the mouse's state
  char name[256] = {};
  char tag[256] = {};            // edited through an 8-byte input
  int32_t segments[2] = {0, 0};  // vertical, horizontal
  int32_t dims[2] = {0, 0};      // physical width, height
  bool axis = false;
  int32_t json_indent = 0;
  char json[4096] = {};
  bool apply = false;
  int32_t start_x = 0, start_y = 0;  // where the next new grid starts (texture pixels)
  ImageViewerState viewer = qvxImageViewerStateDefault();
  const QVX_IMAGE* image = nullptr;  // the car texture's record, null while the editor shows none
  VrelFilePicker picker;
  vrel_item_hook on_item = nullptr;
};

// Hands the last widget's rectangle to the panel's item hook.
inline void vrel_track(const VrelPanel& panel, const char* label) {
  if (panel.on_item) panel.on_item(label, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// The one panel state, kept while the plug-in is loaded.
VrelPanel& vrel_ui_panel();

extern "C" __attribute__((visibility("default"))) int32_t vrel_ui_entry();
// The tool calls it through vrel_process_ui_fn, so it takes the GUI context as that type does.
extern "C" __attribute__((visibility("default"))) int vrel_process_ui(void* gui_context, int reserved);

void apply_spectrum_theme();
void draw_main_menu(VrelPanel& panel);
void draw_tool_windows(VrelPanel& panel);
void load_selected_grid(VrelPanel& panel);
void draw_file_picker(VrelPanel& panel);

// The 32-bit pixel of plane 0 at (x, y); 0 without pixel data or outside the image.
uint32_t vrel_read_pixel(int x, int y, const QVX_IMAGE* image);
// The name of grid index, "" when grids is not an object or the index is out of range.
const char* grid_name_at(const var_t* grids, int index);

// --- the car document's grids (vrel_ui_grids.cpp) ---

var_t* doc_member(var_t* object, const char* key);
bool doc_is_object(const var_t* v);
bool doc_is_array(const var_t* v);
// The object's member, made an empty object or array (kind) when it is missing or of another
// kind; null when the object is none.
var_t* doc_member_of_kind(var_t* object, const char* key, uint32_t kind);
// The value as the object's member, replacing (releasing) an old one; released when the object
// is none.
void doc_set_member(var_t* object, const char* key, var_t value);
// The root's "grids" member, made an empty object when it is missing or not an object; null
// when the root is no object.
var_t* car_grids(var_t* root);
// Appends "NewGrid" (or "NewGrid1", ...) with 3 x 3 cells over a fifth of the texture at the
// start offsets, then moves the offsets on; the new grid's index, -1 when none could be added.
int32_t add_grid(var_t* grids, int width, int height, int32_t* x0, int32_t* y0);
// Deletes grid index; the selection that follows (index - 1, 0 while grids remain).
int32_t delete_grid(var_t* grids, int32_t index);
// Reverses the lines and, when present as an array, their tags (resized to the lines).
void flip_grid_lines(var_t* grid, const char* lines_key, const char* tags_key);
// n + 1 lines between the current extremes, keeping the spacing; tags resized with them.
void set_grid_segments(var_t* grid, const char* lines_key, const char* tags_key, int32_t n);
// An owned copy of text as tags[line]; nothing for a negative line.
void set_line_tag(var_t* grid, const char* tags_key, int32_t line, const char* text);
// The document as JSON (0 compact) into buf, cut to size - 1 bytes.
void show_json(const var_t* root, int32_t indent, char* buf, size_t size);
// The text as the new root when it parses to an object and closes every string, comment and
// container it opens (the old root released); false and the document unchanged otherwise.
bool apply_json(var_t* root, const char* text);
