// JSON typed into the texture-mapping tool's editor and applied, then the panel's grid edits on
// whatever it became. A text that is refused leaves the document exactly as it was; one that
// is applied makes the document an object with a "grids" object; every edit after that (add,
// flip, segments, tags, the JSON shown) answers without reading outside the document, keeps
// new lines within the texture and the shown text within its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_json_of.h"
#include "json.h"
#include "svec.h"
#include "vrel_ui.h"

namespace {

const char* kDocument =
    "{\"grids\": {\"Hood\": {\"x\": [700, 760, 820, 880], \"y\": [130, 210, 300, 382],"
    " \"x_tag\": [\"\", \"b1\", \"b2\", \"\"]}}}";

// Edits driven by the text's first bytes on every grid of the document.
void edit_grids(var_t* root, const uint8_t* data, size_t size) {
  var_t* grids = car_grids(root);
  if (!grids) abort();  // applied texts are objects, which always get their grids
  const int n = int(size ? data[0] % 101 : 3);
  const int64_t count = var_get_count(grids);
  for (int64_t i = 0; i < count; ++i) {
    var_t* grid = var_get_value_at_index(grids, i);
    flip_grid_lines(grid, "x", "x_tag");
    set_grid_segments(grid, "y", "y_tag", n);
    set_line_tag(grid, "x_tag", int32_t(size > 1 ? data[1] % 8 : 0) - 1, "tag");
  }
  int32_t x0 = 0, y0 = 0;
  const int32_t added = add_grid(grids, 1000, 500, &x0, &y0);
  if (added != count) abort();
  var_t* lines = doc_member(var_get_value_at_index(grids, added), "x");
  for (int64_t i = 0; i < grid_line_count(lines); ++i)
    if (grid_line_value(lines, i) < 0 || grid_line_value(lines, i) > 1000) abort();
  if (delete_grid(grids, added) != added - 1 && count > 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  var_t root = var_json_(kDocument, USTR_ZTERM, false);
  const std::string before = json_of(&root);
  const bool applied = apply_json(&root, text.c_str());
  if (!applied && json_of(&root) != before) abort();
  if (applied && var_get_type(root) != VAR_TAG_OBJ) abort();
  edit_grids(&root, data, size);
  char shown[4096];
  show_json(&root, int32_t(size ? data[size - 1] % 5 : 0), shown, sizeof shown);
  if (strlen(shown) > sizeof shown - 1) abort();
  var_free(&root);
  return 0;
}
