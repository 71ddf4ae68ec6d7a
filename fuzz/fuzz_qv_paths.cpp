// Key paths and number texts through the calibration core's older value layer: path lookups
// over a fixed tree, text-to-number conversions and text-to-UTF-16 on arbitrary bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "qvx/qvx_core.h"
#include "qvx/qvx_var.h"

using namespace qv;

namespace {
// Builds grids[0] as an object, grids[1] as the array 0, 1, 2, and k with an empty key and a key
// holding a dot, so lookups meet names that clash with path syntax.
qv_var_t make_tree() {
  qv_var_t g0 = QV_EMPTY_OBJ;
  var_obj_add(&g0, "w", var_make_u32(640));
  var_obj_add(&g0, "name", var_make_str("a", -1));
  qv_var_t g1 = QV_EMPTY_ARR;
  for (int i = 0; i < 3; ++i) var_arr_append(&g1, var_make_i32(i));
  qv_var_t grids = QV_EMPTY_ARR;
  var_arr_append(&grids, g0);
  var_arr_append(&grids, g1);
  qv_var_t k = QV_EMPTY_OBJ;
  var_obj_add(&k, "", var_make_f64(5));
  var_obj_add(&k, "x.y", QV_TRUE);
  qv_var_t root = QV_EMPTY_OBJ;
  var_obj_add(&root, "grids", grids);
  var_obj_add(&root, "k", k);
  return root;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const void* nl = std::memchr(bytes, '\n', size);
  // The first newline splits the input: "k\n12" gives path length 1 and text "12"; without one,
  // all of it is path and the text is empty. The path has no terminator, so its length goes along.
  const size_t path_len = nl ? size_t(static_cast<const char*>(nl) - bytes) : size;
  const std::string text(nl ? bytes + path_len + 1 : "", nl ? size - path_len - 1 : 0);
  const int32_t plen = int32_t(path_len > 4096 ? 4096 : path_len);

  qv_var_t root = make_tree();
  if (qv_var_t* v = var_at_rawpath(&root, bytes, plen)) var_as_f64_def(*v, 0.0);
  var_find_dotted(root, bytes, plen);
  var_obj_find_key(&root, bytes, plen);

  qv_var_t t = var_make_text(text.c_str());
  int32_t i;
  float f;
  int ok;
  var_get_i32(&i, t);
  var_get_f32(&f, t);
  var_as_i64(t, &ok);
  var_as_f32(t, &ok);
  // The first input byte also sets the length, from -128 to 127, so negative and overlong values
  // occur; 'k' (107) gives -21.
  uint16_t* w = rcm_utf16_from_strn(text.c_str(), size ? int32_t(data[0]) - 128 : -1);
  rcm_free(&w);
  char* name = rcm_file_name(text.c_str(), int32_t(text.size()));
  rcm_free(&name);
  unsigned char hex[2];
  rcm_hex_read(hex, text.c_str());
  char* s = nullptr;
  rcm_printf(&s, "%s", text.c_str());
  // Source and destination are the same string, so growing the buffer may move the source too.
  rcm_cat(&s, s);
  rcm_free(&s);
  var_release(&root);
  return 0;
}
