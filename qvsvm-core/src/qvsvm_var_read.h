#pragma once
// Inside qvsvm-core: reading the descriptions that configuration holds as var_t trees.
#include <cmath>
#include <cstdint>

#include "qvsvm_glyph_desc.h"
#include "var.h"
#include "varconv.h"

// A number as texture pixel coordinate: truncated, kept inside 16 bits; 0 for a value that is
// no finite number.
inline int16_t var_pixel_of(const var_t* v) {
  float f = 0.0f;
  const bool ok = v && var_to_f32p(v, &f);
  return glyph_desc::PixelOf(ok, f);
}

// The text of entry k of an array, or null when the array is shorter (or missing) or the entry
// is no string.
inline const char* var_text_at(const var_t* array, int64_t k) {
  const var_t* t = array ? var_get_value_at_index(array, k) : nullptr;
  const char* text = nullptr;
  if (!t || !var_to_char(t, &text)) return nullptr;
  return text;
}

// An array of two or more values.
inline bool var_is_long_array(const var_t* v) {
  return v && var_tag_of(*v) == VAR_TAG_ARR && var_get_count(v) > 1;
}

// An integer looked up by path; def when it is missing or no integer.
inline int32_t var_path_as_i32(const var_t* v, const char* path, int32_t def) {
  const var_t* found = var_find_rawpath(v, path, USTR_ZTERM);
  int32_t out = def;
  if (!found || !var_to_i32p(found, &out)) return def;
  return out;
}
