// Skeleton reader of block sequences. The value being built is reached through the current
// slot; the slots of the enclosing sequences wait on a stack with their indentation. Only the
// current array ever grows, so the slots on the stack (which live in its ancestors) stay put.
#include "var_yaml.h"

namespace {

struct yaml_frame {
  var_t* slot;
  uint64_t indent;
};

struct yaml_reader {
  var_t* slot;
  uint64_t indent;
  yaml_frame* stack;  // svec
};

bool push(yaml_reader& r) {
  yaml_frame* f = svec_append(&r.stack, 1, sizeof(yaml_frame));
  if (!f) return false;
  *f = {r.slot, r.indent};
  return true;
}

void pop(yaml_reader& r) {
  const uint64_t n = svec_length(r.stack);
  const yaml_frame f = r.stack[n - 1];
  svec_set_length(&r.stack, n - 1, sizeof(yaml_frame));
  r.slot = f.slot;
  r.indent = f.indent;
}

// Opens a nested array in the current one and makes it current.
bool open_nested(yaml_reader& r, uint64_t indent) {
  if (!push(r)) return false;
  var_t* nested = var_append(r.slot, VAR_EMPTY_ARR);
  if (!nested) return false;
  r.slot = nested;
  r.indent = indent;
  return true;
}

// An item marker whose item is indented by `indent` columns.
bool item_marker(yaml_reader& r, uint64_t indent) {
  if (var_tag_of(*r.slot) != VAR_TAG_ARR) {
    *r.slot = VAR_EMPTY_ARR;
    r.indent = indent;
    return true;
  }
  while (indent < r.indent && svec_length(r.stack)) pop(r);
  if (indent == r.indent) return var_append(r.slot, VAR_NULL) != nullptr;
  if (indent > r.indent) return open_nested(r, indent);
  return true;  // shallower than every open sequence: the outermost stays current
}

bool flow_opening(yaml_reader& r) {
  if (var_tag_of(*r.slot) != VAR_TAG_ARR) {
    *r.slot = VAR_EMPTY_ARR;
    return true;
  }
  return open_nested(r, 0);
}

int line_break_length(const char* p) {
  if (p[0] == '\n') return 1;
  if (p[0] == '\r' && p[1] == '\n') return 2;
  return 0;
}

bool only_blanks_to_line_end(const char* p) {
  while (*p == ' ') ++p;
  return *p == 0 || line_break_length(p) != 0;
}

// A "-" that stands first on its line, followed by a blank or the line's end, is an item
// marker when the line is indented or nothing else follows it (an unindented "- text" is
// passed over).
bool is_item_marker(const char* p, uint64_t column) {
  const char after = p[1];
  if (after != ' ' && after != 0 && !line_break_length(p + 1)) return false;
  return column > 0 || only_blanks_to_line_end(p + 1);
}

// Reads one line from p; answers the start of the next line, or null on failure.
const char* read_line(yaml_reader& r, const char* p) {
  const char* const start = p;
  bool first_on_line = true;
  for (; *p; ++p) {
    if (const int n = line_break_length(p)) return p + n;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) return nullptr;
    if (c == ' ') continue;
    const uint64_t column = uint64_t(p - start);
    if (c == '-' && first_on_line && is_item_marker(p, column)) {
      if (!item_marker(r, column + 1)) return nullptr;
    } else if (c == '[') {
      if (!flow_opening(r)) return nullptr;
    }
    first_on_line = false;
  }
  return p;
}

}  // namespace

var_t var_yaml_(const char* text) {
  var_t result = VAR_NULL;
  if (!text) return result;
  yaml_reader r{&result, 0, nullptr};
  const char* p = text;
  while (p && *p) p = read_line(r, p);
  svec_free(&r.stack);
  if (!p) var_clear(&result);
  return result;
}
