// Paths and text conversions of values from arbitrary bytes: finding and creating by path on a
// small tree, then converting the same bytes as text to every machine type, in place as well.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "var.h"
#include "varconv.h"

namespace {

var_t small_tree() {
  var_t root = VAR_NULL;
  var_t* b = var_of_rawpath(&root, "a.b", USTR_ZTERM, VAR_NULL);
  var_append(b, var_int_(10));
  var_append(b, var_str_("twenty owned", 1));
  *var_of_rawpath(&root, "s", USTR_ZTERM, VAR_NULL) = var_str_("text", 1);
  return root;
}

void convert_all(var_t v) {
  bool b;
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  float f32;
  double f64;
  var_to_boolp(&v, &b);
  var_to_i32p(&v, &i32);
  var_to_u32p(&v, &u32);
  var_to_i64p(&v, &i64);
  var_to_u64p(&v, &u64);
  var_to_f32p(&v, &f32);
  var_to_f64p(&v, &f64);
  ustr s = nullptr;
  var_to_ustr(&v, &s);
  svec_free(&s);
  for (uint32_t tag : {4u, 6u, 7u, 10u, 11u, 13u, 14u, 15u, 21u, 22u, 23u, 27u}) {
    uint64_t out = 0;
    var_to(&v, &out, tag, nullptr);
  }
  ustr copy = nullptr;
  var_to(&v, &copy, 28, nullptr);
  svec_free(&copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);

  var_t tree = small_tree();
  var_t* found = var_find_rawpath(&tree, text, size);
  if (found) convert_all(*found);
  // every index step may grow an array to 16M elements: a few of them stay within the limits
  if (std::count(text, text + size, '[') <= 2) {
    var_t* made = var_of_rawpath(&tree, text, size, var_int_(1));
    if (made && var_find_rawpath(&tree, text, size) != made) abort();  // a created path is found again
  }
  var_free(&tree);

  // the bytes as a zero-terminated text
  const std::string z(text, size);
  var_t owned = var_str_(z.c_str(), 1);
  convert_all(owned);
  var_t borrowed = var_str_(z.c_str(), 0);
  convert_all(borrowed);
  var_t in_place = var_str_(z.c_str(), 1);
  switch (size % 4) {
    case 0:
      var_get_i32p(&in_place);
      break;
    case 1:
      var_get_f64p(&in_place);
      break;
    case 2:
      var_get_i64p(&in_place);
      break;
    default:
      var_mut_to_bool(&in_place);
      break;
  }
  if (var_get_type(in_place) == VAR_TAG_F64 && var_get_type(var_f64_(var_f64_of(in_place))) != VAR_TAG_F64)
    abort();
  var_free(&in_place);
  var_free(&owned);

  var_t err = var_err_code_msg_func_(int32_t(size), z.c_str(), nullptr);
  if (!var_get_error_message(&err)) abort();
  var_free(&err);
  return 0;
}
