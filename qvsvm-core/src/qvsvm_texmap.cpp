/*
 * Loads and saves images with an attached JSON value and applies glyph descriptions. The rules for
 * the chunk and the glyphs live in the glyph_desc templates, which reach values through an access
 * type; VarAccess provides that for var_t and the functions below bind the two. While a stream is
 * decoded, chunks arrive through a callback that stores the value in the caller's mesh.
 */
#include "qvsvm_texmap.h"

#include <cmath>
#include <cstring>

#include "chars.h"
#include "image/qvi.h"
#include "json.h"
#include "qvsvm_glyph_desc.h"
#include "stream.h"
#include "ustr.h"
#include "varconv.h"

namespace {

const uint32_t kMeshFourcc = glyph_desc::kMeshFourcc;

// The rendering library's values for the shared glyph and "mesh" rules.
struct VarAccess {
  using Value = var_t;
  static bool IsObject(const var_t* v) { return var_tag_of(*v) == VAR_TAG_OBJ; }
  static bool IsArray(const var_t* v) { return var_tag_of(*v) == VAR_TAG_ARR; }
  static const var_t* Member(const var_t* object, const char* key) {
    return var_find_rawkey(object, key, strlen(key));
  }
  static int64_t Count(const var_t* array) { return var_get_count(array); }
  static const var_t* At(const var_t* array, int64_t k) { return var_get_value_at_index(array, k); }
  static bool ToF32(const var_t* v, float* out) { return var_to_f32p(v, out); }
  static bool ToI32(const var_t* v, int32_t* out) { return var_to_i32p(v, out); }
  static const char* Text(const var_t* v) {
    const char* text = nullptr;
    return var_to_char(v, &text) ? text : nullptr;
  }
  static bool ParseJson(const char* text, uint64_t n, var_t* out) {
    *out = var_json_(text, n, false);
    // On success the caller owns the value and gives it back through Release. A parse error is
    // freed here, so false leaves nothing to release.
    if (var_tag_of(*out) != VAR_TAG_ERR) return true;
    var_free(out);
    return false;
  }
  static void Release(var_t* v) { var_free(v); }
};

}  // namespace

// --- texture maps --------------------------------------------------------------------------

int OnTextureMapChunk(void* user, uint32_t fourcc, uint32_t length, const void* data) {
  return glyph_desc::TakeMeshChunk<VarAccess>(user, fourcc, length, data);
}

int64_t LoadTextureMap(TGLTexture2D* texture, var_t* mesh, const char* path) {
  if (!texture) return 0;
  // Set ahead of the load so that decoding already keeps the pixels; the setting stays on the
  // texture even when the file cannot be opened.
  texture->SetKeepImageData(true);
  QVX_STREAM* stream = new_file_stream(path, "rb");
  if (!stream) return 0;
  const int64_t r = texture->LoadFromStream(stream, OnTextureMapChunk, mesh);
  delete_stream(stream);
  return r;
}

int64_t SaveTextureMap(const TGLTexture2D* texture, const var_t* mesh, const char* path) {
  if (!texture) return 0;
  QVX_STREAM* stream = new_file_stream(path, "wb");
  if (!stream) return 0;
  ustr text = nullptr;
  QVX_IMAGE_CHUNK chunk{};
  int count = 0;
  if (mesh && var_tag_of(*mesh) != VAR_TAG_NULL) {
    text = var_to_json(mesh, 0);
    static const char kEmpty[1] = {0};
    // The length counts the closing zero byte, so the two characters {} give 3. A null text is
    // replaced by one zero byte, which the length of 1 then covers.
    chunk = QVX_IMAGE_CHUNK{kMeshFourcc, (uint32_t)svec_length(text) + 1, text ? text : kEmpty};
    count = 1;
  }
  const int64_t r = QVX_IMAGE_SaveToStream(&texture->image, stream, "png", count ? &chunk : nullptr, count);
  delete_stream(stream);
  // The chunk merely points at the text, so the text has to outlive the write.
  svec_free(&text);
  return r;
}

// --- glyphs --------------------------------------------------------------------------------

bool ParseGlyphTags(int16_t* box, int16_t* fit, int16_t* border, bool* no_centre, const var_t* values,
                    const var_t* tags) {
  return glyph_desc::ParseAxis<VarAccess>(box, fit, border, no_centre, values, tags);
}

bool LoadGlyphFromVariant(TGlyph* glyph, var_t* description) {
  return glyph_desc::LoadGlyph<VarAccess>(glyph, description);
}
