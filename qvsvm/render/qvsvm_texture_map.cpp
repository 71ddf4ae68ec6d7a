/*
 * Instantiates the shared glyph-description templates with an accessor struct that reads qv_var_t,
 * so the rules for chunks and grids stay in the shared header and only the way a value is read,
 * parsed or released is set here.
 */
#include "render/qvsvm_texture_map.h"

#include <algorithm>
#include <cstring>

#include "qvsvm-core/src/qvsvm_glyph_desc.h"

namespace qv {

namespace {

// The core's values for the shared glyph and "mesh" rules.
struct QvVarAccess {
  using Value = qv_var_t;
  static bool IsObject(const qv_var_t* v) { return var_get_type(*v) == QV_TYPE_OBJ; }
  static bool IsArray(const qv_var_t* v) { return var_get_type(*v) == QV_TYPE_ARR; }
  static const qv_var_t* Member(const qv_var_t* object, const char* key) {
    return var_obj_find_key(const_cast<qv_var_t*>(object), key, -1);
  }
  static int64_t Count(const qv_var_t* array) { return rcm_length(var_get_arr(*array)); }
  static const qv_var_t* At(const qv_var_t* array, int64_t k) {
    // An index outside 0 to Count - 1 gives null, so the pointer step below stays inside the
    // array.
    if (k < 0 || k >= Count(array)) return nullptr;
    return var_get_arr(*array) + k;
  }
  static bool ToF32(const qv_var_t* v, float* out) { return var_get_f32(out, *v) != 0; }
  static bool ToI32(const qv_var_t* v, int32_t* out) { return var_get_i32(out, *v) != 0; }
  static const char* Text(const qv_var_t* v) { return var_as_cstr(*v); }
  // The length is capped at INT32_MAX before the narrowing cast. An error value is released here,
  // so after false the caller has nothing to release.
  static bool ParseJson(const char* text, uint64_t n, qv_var_t* out) {
    *out = var_parse_json(text, (int32_t)std::min<uint64_t>(n, INT32_MAX));
    if (!var_get_error(*out)) return true;
    var_release(out);
    return false;
  }
  static void Release(qv_var_t* v) { var_release(v); }
};

}  // namespace

int OnTextureMapChunk(void* user, uint32_t fourcc, uint32_t length, const void* data) {
  return glyph_desc::TakeMeshChunk<QvVarAccess>(user, fourcc, length, data);
}

bool LoadGlyphFromVariant(TGlyph* glyph, qv_var_t* grid) {
  return glyph_desc::LoadGlyph<QvVarAccess>(glyph, grid);
}

}  // namespace qv
