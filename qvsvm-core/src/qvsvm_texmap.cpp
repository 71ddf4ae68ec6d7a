#include "qvsvm_texmap.h"

#include <cmath>
#include <cstring>

#include "chars.h"
#include "image/qvi.h"
#include "json.h"
#include "qvsvm_var_read.h"
#include "stream.h"
#include "ustr.h"
#include "varconv.h"

namespace {

const uint32_t kMeshFourcc = fourcc_strn_("mesh", 4);
constexpr int16_t kUnset = (int16_t)0xFFFF;

// --- glyph axes ----------------------------------------------------------------------------

// The next free slot of a pair; false when both are taken.
bool take_slot(int16_t* pair, int16_t value) {
  if (pair[0] == kUnset) {
    pair[0] = value;
    return true;
  }
  if (pair[2] == kUnset) {
    pair[2] = value;
    return true;
  }
  return false;
}

char tag_letter(const var_t* tags, int64_t k) {
  const char* text = var_text_at(tags, k);
  return text ? text[0] : '\0';
}

// A pair member that repeats the box's coordinate of the same slot carries nothing: unset it
// (the second only while the first is set).
void drop_box_repeats(int16_t* pair, const int16_t* box) {
  if (pair[0] == kUnset) return;
  if (pair[0] == box[0]) pair[0] = kUnset;
  if (pair[2] == box[2]) pair[2] = kUnset;
}

bool any_set(const tag_rect_i16& r) {
  return r.left != kUnset || r.top != kUnset || r.right != kUnset || r.bottom != kUnset;
}

// Unset members take the box's value.
void fill_from_box(tag_rect_i16* r, const tag_rect_i16& box) {
  if (r->left == kUnset) r->left = box.left;
  if (r->top == kUnset) r->top = box.top;
  if (r->right == kUnset) r->right = box.right;
  if (r->bottom == kUnset) r->bottom = box.bottom;
}

void apply_dims(TGlyph* glyph, const var_t* dims, const tag_rect_i16& ref) {
  if (!dims || var_tag_of(*dims) != VAR_TAG_ARR) return;
  float w = 0.0f, h = 0.0f;
  const var_t* dw = var_get_value_at_index(dims, 0);
  const var_t* dh = var_get_value_at_index(dims, 1);
  if (dw) var_to_f32p(dw, &w);
  if (dh) var_to_f32p(dh, &h);
  glyph->scale_x = w / (float)(ref.right - ref.left);
  glyph->scale_y = h / (float)(ref.bottom - ref.top);
}

}  // namespace

// --- texture maps --------------------------------------------------------------------------

int OnTextureMapChunk(void* user, uint32_t fourcc, uint32_t length, const void* data) {
  if (fourcc != kMeshFourcc || !user) return 1;
  auto* target = static_cast<var_t*>(user);
  const char* text = static_cast<const char*>(data);
  const uint64_t n = text ? strnlen(text, length) : 0;  // the stored text ends with a zero byte
  var_t value = var_json_(text ? text : "", n, false);
  if (var_tag_of(value) == VAR_TAG_ERR) {
    var_free(&value);  // not JSON: the caller's value stays
    return 0;
  }
  if (value != *target) {
    var_free(target);
    *target = value;
  }
  return 0;
}

int64_t LoadTextureMap(TGLTexture2D* texture, var_t* mesh, const char* path) {
  if (!texture) return 0;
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
    chunk = QVX_IMAGE_CHUNK{kMeshFourcc, (uint32_t)svec_length(text) + 1, text ? text : kEmpty};
    count = 1;
  }
  const int64_t r = QVX_IMAGE_SaveToStream(&texture->image, stream, "png", count ? &chunk : nullptr, count);
  delete_stream(stream);
  svec_free(&text);
  return r;
}

// --- glyphs --------------------------------------------------------------------------------

bool ParseGlyphTags(int16_t* box, int16_t* fit, int16_t* border, bool* no_centre, const var_t* values,
                    const var_t* tags) {
  box[0] = box[2] = fit[0] = fit[2] = border[0] = border[2] = kUnset;
  const int64_t n = var_get_count(values);
  for (int64_t k = 0; k < n; ++k) {
    const int16_t v = var_pixel_of(var_get_value_at_index(values, k));
    bool ok;
    switch (tag_letter(tags, k)) {
      case 'x':
        *no_centre = true;
        ok = take_slot(border, v);
        break;
      case 'b':
        ok = take_slot(border, v);
        break;
      case 'f':
        ok = take_slot(fit, v);
        break;
      default:
        ok = take_slot(box, v);
    }
    if (!ok) return false;
  }
  if (box[0] == kUnset) {
    if (fit[0] == kUnset) return false;
    // the fit values are the box then, and there is no fit of its own
    box[0] = fit[0];
    box[2] = fit[2];
    fit[0] = fit[2] = kUnset;
  }
  drop_box_repeats(border, box);
  drop_box_repeats(fit, box);
  return true;
}

bool LoadGlyphFromVariant(TGlyph* glyph, var_t* description) {
  if (!glyph) return false;
  if (!description) {
    if (!glyph->texture) return false;
    const tag_size2_i16 size = glyph->texture->image.planes[0].size;
    glyph->SetBoundary(0, 0, size.width, size.height);
    return true;
  }
  if (var_tag_of(*description) != VAR_TAG_OBJ) return false;
  glyph->SetSwapAxis(var_path_as_i32(description, "axis", 0) != 0);

  const var_t* x = var_find_rawkey(description, "x", 1);
  const var_t* y = var_find_rawkey(description, "y", 1);
  if (!var_is_long_array(x) || !var_is_long_array(y)) return false;
  const var_t* x_tag = var_find_rawpath(description, "x_tag", USTR_ZTERM);
  const var_t* y_tag = var_find_rawpath(description, "y_tag", USTR_ZTERM);
  const var_t* dims = var_find_rawpath(description, "dims", USTR_ZTERM);

  tag_rect_i16 box, fit, border;
  bool no_centre = false;
  if (!ParseGlyphTags(&box.left, &fit.left, &border.left, &no_centre, x, x_tag)) return false;
  if (!ParseGlyphTags(&box.top, &fit.top, &border.top, &no_centre, y, y_tag)) return false;
  glyph->SetBoundary(box);

  const bool has_border = any_set(border);
  fill_from_box(&border, box);
  if (has_border) glyph->SetBorder(border, no_centre);

  const bool has_fit = any_set(fit);
  fill_from_box(&fit, box);
  tag_rect_i16 ref = box;
  if (has_fit) {
    glyph->FitTo(fit);
    ref = fit;
  }
  apply_dims(glyph, dims, ref);
  return true;
}
