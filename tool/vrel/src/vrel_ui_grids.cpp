// The panel's edits of the car document's grids: add, delete, flip, segments, tags, and the
// whole document as JSON text.
#include <algorithm>
#include <cstring>
#include <string>

#include "json.h"
#include "system/qvx_system.h"
#include "varconv.h"
#include "vrel_ui.h"

namespace {

// A new grid's lines: 4 at a third of a fifth of the extent apart from the start.
void add_new_lines(var_t* grid, const char* key, int extent, int32_t start) {
  // For extent 300 and start 0 the lines are 0, 20, 40 and 60; with the next start, 24, they are
  // 24, 44, 64 and 84. The key is taken as one byte, so only one-letter keys fit.
  var_t lines = VAR_EMPTY_ARR;
  for (int i = 0; i < 4; ++i) var_append(&lines, var_f32_(float(int(i * (0.2 * extent) / 3 + start + 0.5))));
  var_obj_addu(grid, ustr_from_strn(key, 1), lines);
}

// The next start offset: 8 % of the extent further, within 80 % of it. A texture too small
// for 80 % of it to span a pixel keeps starting at 0.
int32_t next_start(int32_t start, int extent) {
  // 64 bits, because 80 * extent can overflow an int. Extent 300 gives a span of 240 and a step of
  // 24: the starts run 0, 24 up to 216, then 240 % 240 brings them back to 0.
  const int64_t span = int64_t(80) * extent / 100;
  if (span <= 0) return 0;
  const int64_t step = 10 * span / 100;
  return int32_t((int64_t(start) + step) % span);
}

// Whether every string, comment and container of a JSON text is closed. The reader closes what
// the text leaves open, which would turn a text cut short (the shown text is cut at the buffer's
// size) into a document missing everything after the cut.
bool json_closes(const char* text) {
  // Braces and brackets share one counter, so a mismatched pair such as [} passes here; only the
  // balance is checked.
  int64_t depth = 0;
  char quote = 0;
  for (const char* p = text; *p; ++p) {
    if (quote) {
      // An escaped character is skipped, so \" does not end the string. The test of p[1] keeps the
      // loop from stepping over the terminator.
      if (*p == '\\' && p[1])
        ++p;
      else if (*p == quote)
        quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (p[0] == '/' && p[1] == '/') {
      while (p[1] && p[1] != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = strstr(p + 2, "*/");
      if (!end) return false;
      // This is the closing slash; the loop's ++p moves past it.
      p = end + 1;
    } else if (*p == '{' || *p == '[') {
      ++depth;
    } else if (*p == '}' || *p == ']') {
      // Fails at once, since a later opening bracket would bring the count back to 0, as in "}{".
      if (--depth < 0) return false;
    }
  }
  return depth == 0 && !quote;
}

}  // namespace

var_t* doc_member(var_t* object, const char* key) { return var_find_rawkey(object, key, USTR_ZTERM); }
bool doc_is_object(const var_t* v) { return v && var_get_type(*v) == VAR_TAG_OBJ; }
bool doc_is_array(const var_t* v) { return v && var_get_type(*v) == VAR_TAG_ARR; }

// Finds or creates: a missing member is added empty, and a value of another kind is freed and
// replaced by an empty container. The result points into the object, and is null when the object
// is no object.
var_t* doc_member_of_kind(var_t* object, const char* key, uint32_t kind) {
  if (!doc_is_object(object)) return nullptr;
  const var_t empty = kind == VAR_TAG_OBJ ? VAR_EMPTY_OBJ : VAR_EMPTY_ARR;
  var_t* m = doc_member(object, key);
  if (!m) return var_obj_addu(object, ustr_from_strn(key, strlen(key)), empty);
  if (var_get_type(*m) != kind) {
    var_free(m);
    *m = empty;
  }
  return m;
}

// Takes over the value in every case: it is stored, or freed when it cannot be, so the caller must
// not free it afterwards.
void doc_set_member(var_t* object, const char* key, var_t value) {
  if (var_t* old = doc_member(object, key)) {
    var_free(old);
    *old = value;
  } else if (!doc_is_object(object) || !var_obj_addu(object, ustr_from_strn(key, strlen(key)), value)) {
    var_free(&value);
  }
}

// Looking the grids up can change the document, as a missing or wrongly typed "grids" becomes an
// empty object.
var_t* car_grids(var_t* root) {
  return doc_is_object(root) ? doc_member_of_kind(root, "grids", VAR_TAG_OBJ) : nullptr;
}

const char* grid_name_at(const var_t* grids, int index) {
  if (!doc_is_object(grids) || index < 0 || index >= var_get_count(grids)) return "";
  const var_member* m = var_get_key_at_index(grids, index);
  return m && m->key ? m->key : "";
}

// Returns the new grid's index, or -1. The start offsets move on only after the grid is in the
// document.
int32_t add_grid(var_t* grids, int width, int height, int32_t* x0, int32_t* y0) {
  if (!doc_is_object(grids)) return -1;
  std::string name = "NewGrid";
  // The first free name of NewGrid, NewGrid1, NewGrid2 and so on; a deleted grid's name is used
  // again.
  for (int i = 1; doc_member(grids, name.c_str()); ++i) name = "NewGrid" + std::to_string(i);
  var_t grid = VAR_EMPTY_OBJ;
  add_new_lines(&grid, "x", width, *x0);
  add_new_lines(&grid, "y", height, *y0);
  if (!var_obj_addu(grids, ustr_from_strn(name.c_str(), name.size()), grid)) {
    // The document did not take the grid, so it is still owned here.
    var_free(&grid);
    return -1;
  }
  *x0 = next_start(*x0, width);
  *y0 = next_start(*y0, height);
  return int32_t(var_get_count(grids) - 1);
}

// Returns the index to select next: the grid before the deleted one, 0 when the first goes and
// others remain, -1 when none is left. An index out of range comes back unchanged.
int32_t delete_grid(var_t* grids, int32_t index) {
  if (!doc_is_object(grids) || index < 0 || index >= var_get_count(grids)) return index;
  var_del_elem(grids, index, 1);
  int32_t selected = index - 1;
  if (selected < 0 && var_get_count(grids) > 0) selected = 0;
  return selected;
}

void flip_grid_lines(var_t* grid, const char* lines_key, const char* tags_key) {
  var_t* lines = doc_member(grid, lines_key);
  if (!doc_is_array(lines)) return;
  var_flip_arr(lines);
  var_t* tags = doc_member(grid, tags_key);
  if (!doc_is_array(tags)) return;
  var_resize_arr(tags, uint64_t(var_get_count(lines)));
  var_flip_arr(tags);
}

void set_grid_segments(var_t* grid, const char* lines_key, const char* tags_key, int32_t n) {
  var_t* lines = doc_member(grid, lines_key);
  // n segments need n + 1 lines; a grid that has them already keeps its exact positions.
  if (!doc_is_array(lines) || n < 1 || var_get_count(lines) == n + 1) return;
  // The extent is the smallest and largest line in whatever order they stand; resample_lines keeps
  // a descending order descending.
  float lo = 0, hi = 0;
  for (int64_t i = 0; i < grid_line_count(lines); ++i) {
    const float v = grid_line_value(lines, i);
    lo = i == 0 ? v : std::min(lo, v);
    hi = i == 0 ? v : std::max(hi, v);
  }
  resample_lines(lines, n + 1, lo, hi);
  var_t* tags = doc_member(grid, tags_key);
  if (doc_is_array(tags)) var_resize_arr(tags, uint64_t(n) + 1);
}

void set_line_tag(var_t* grid, const char* tags_key, int32_t line, const char* text) {
  var_t* tags = line < 0 ? nullptr : doc_member_of_kind(grid, tags_key, VAR_TAG_ARR);
  var_t* slot = tags ? var_of_index(tags, line, true) : nullptr;
  if (!slot) return;
  // The old tag is released before its slot is overwritten.
  var_free(slot);
  *slot = var_str_(text, 1);
}

void show_json(const var_t* root, int32_t indent, char* buf, size_t size) {
  ustr text = var_to_json(root, uint32_t(std::clamp(indent, 0, 4)));
  // One byte is kept for the terminator. The size must be at least 1, or size - 1 wraps around.
  const size_t n = text ? std::min<size_t>(svec_length(text), size - 1) : 0;
  if (n) memcpy(buf, text, n);
  buf[n] = '\0';
  svec_free(&text);
}

// The document is replaced only when the text is closed, parses and is an object; otherwise it
// stays as it was and the reason is logged.
bool apply_json(var_t* root, const char* text) {
  if (!json_closes(text)) {
    QVX_LOG('!', "The JSON text is not applied: it ends inside a string, comment or container");
    return false;
  }
  var_t parsed = var_json_(text, USTR_ZTERM, false);
  if (var_get_type(parsed) != VAR_TAG_OBJ) {
    if (var_tag_of(parsed) == VAR_TAG_ERR) {
      const char* why = var_get_error_message(&parsed);
      QVX_LOG('!', "The JSON text is not applied: %s", why ? why : "it does not parse");
    } else {
      QVX_LOG('!', "The JSON text is not applied: the car document is an object");
    }
    var_free(&parsed);
    return false;
  }
  // Pointers into the old document end here, so callers must look up grids and members again.
  var_free(root);
  *root = parsed;
  return true;
}
