#pragma once
// Glyph descriptions and "mesh" chunks over either value family: the rendering library reads
// them as var_t, the calibration core as its own qv_var_t. The rules live here once; each
// family hands in an access adapter of static functions:
//
//   struct Access {
//     using Value = ...;
//     static bool IsObject(const Value* v);
//     static bool IsArray(const Value* v);
//     static const Value* Member(const Value* object, const char* key);  // null when missing
//     static int64_t Count(const Value* array);
//     static const Value* At(const Value* array, int64_t k);             // null past the end
//     static bool ToF32(const Value* v, float* out);
//     static bool ToI32(const Value* v, int32_t* out);
//     static const char* Text(const Value* v);                          // null for non-texts
//     static bool ParseJson(const char* text, uint64_t n, Value* out);   // false: not JSON
//     static void Release(Value* v);
//   };
//
// A description is {"axis", "x", "y", "x_tag", "y_tag", "dims"}, the coordinates in texture
// pixels, each tag's first letter the coordinate's kind: 'b' border, 'x' border without a
// centre patch, 'f' fit, anything else the box (at most two of a kind per axis).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qvx_gles2.h"

namespace glyph_desc {

constexpr uint32_t kMeshFourcc = QVX_FOURCC('m', 'e', 's', 'h');
constexpr int16_t kUnset = (int16_t)0xFFFF;

// A coordinate as texture pixel: truncated, kept inside 16 bits; 0 for no finite number.
inline int16_t PixelOf(bool ok, float f) {
  if (!ok || !std::isfinite(f)) return 0;
  f = std::trunc(f);
  if (f > 32767.0f) return 32767;
  if (f < -32768.0f) return -32768;
  return (int16_t)f;
}

// The next free slot of a pair ([0] and [2] of a rectangle); false when both are taken.
inline bool TakeSlot(int16_t* pair, int16_t value) {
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

// A pair member that repeats the box's coordinate of the same slot carries nothing: unset it
// (the second only while the first is set).
inline void DropBoxRepeats(int16_t* pair, const int16_t* box) {
  if (pair[0] == kUnset) return;
  if (pair[0] == box[0]) pair[0] = kUnset;
  if (pair[2] == box[2]) pair[2] = kUnset;
}

inline bool AnySet(const tag_rect_i16& r) {
  return r.left != kUnset || r.top != kUnset || r.right != kUnset || r.bottom != kUnset;
}

// Unset members take the box's value.
inline void FillFromBox(tag_rect_i16* r, const tag_rect_i16& box) {
  if (r->left == kUnset) r->left = box.left;
  if (r->top == kUnset) r->top = box.top;
  if (r->right == kUnset) r->right = box.right;
  if (r->bottom == kUnset) r->bottom = box.bottom;
}

template <class Access>
int16_t PixelAt(const typename Access::Value* values, int64_t k) {
  const typename Access::Value* v = Access::At(values, k);
  float f = 0.0f;
  const bool ok = v && Access::ToF32(v, &f);
  return PixelOf(ok, f);
}

template <class Access>
char TagLetter(const typename Access::Value* tags, int64_t k) {
  const typename Access::Value* t = tags && Access::IsArray(tags) ? Access::At(tags, k) : nullptr;
  const char* text = t ? Access::Text(t) : nullptr;
  return text ? text[0] : '\0';
}

// One axis: each pair is the two coordinates of the axis inside a tag_rect_i16 (the first at
// [0], the second at [2]). Unset members are 0xFFFF. False for a third value of one kind and
// for neither box nor fit values.
template <class Access>
bool ParseAxis(int16_t* box, int16_t* fit, int16_t* border, bool* no_centre,
               const typename Access::Value* values, const typename Access::Value* tags) {
  box[0] = box[2] = fit[0] = fit[2] = border[0] = border[2] = kUnset;
  const int64_t n = values && Access::IsArray(values) ? Access::Count(values) : 0;
  for (int64_t k = 0; k < n; ++k) {
    const int16_t v = PixelAt<Access>(values, k);
    bool ok;
    switch (TagLetter<Access>(tags, k)) {
      case 'x':
        *no_centre = true;
        ok = TakeSlot(border, v);
        break;
      case 'b':
        ok = TakeSlot(border, v);
        break;
      case 'f':
        ok = TakeSlot(fit, v);
        break;
      default:
        ok = TakeSlot(box, v);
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
  DropBoxRepeats(border, box);
  DropBoxRepeats(fit, box);
  return true;
}

// "dims": the target size of the reference rectangle (the fit, else the box).
template <class Access>
void ApplyDims(TGlyph* glyph, const typename Access::Value* dims, const tag_rect_i16& ref) {
  if (!dims || !Access::IsArray(dims)) return;
  float w = 0.0f, h = 0.0f;
  const typename Access::Value* dw = Access::At(dims, 0);
  const typename Access::Value* dh = Access::At(dims, 1);
  if (dw) Access::ToF32(dw, &w);
  if (dh) Access::ToF32(dh, &h);
  glyph->scale_x = w / (float)(ref.right - ref.left);
  glyph->scale_y = h / (float)(ref.bottom - ref.top);
}

template <class Access>
bool IsLongArray(const typename Access::Value* v) {
  return v && Access::IsArray(v) && Access::Count(v) > 1;
}

// Sets box, axis, border, fit and scale from a description (null: the box is the texture's
// whole image). False without a glyph, for a null description without a texture, for a
// non-object, for "x" or "y" missing or shorter than two values, and for an axis the tags
// refuse; the axis flag may have changed then, nothing else.
template <class Access>
bool LoadGlyph(TGlyph* glyph, const typename Access::Value* description) {
  if (!glyph) return false;
  if (!description) {
    if (!glyph->texture) return false;
    const tag_size2_i16 size = glyph->texture->image.planes[0].size;
    glyph->SetBoundary(0, 0, size.width, size.height);
    return true;
  }
  if (!Access::IsObject(description)) return false;
  int32_t axis = 0;
  const typename Access::Value* axis_value = Access::Member(description, "axis");
  if (!axis_value || !Access::ToI32(axis_value, &axis)) axis = 0;
  glyph->SetSwapAxis(axis != 0);

  const typename Access::Value* x = Access::Member(description, "x");
  const typename Access::Value* y = Access::Member(description, "y");
  if (!IsLongArray<Access>(x) || !IsLongArray<Access>(y)) return false;

  tag_rect_i16 box, fit, border;
  bool no_centre = false;
  if (!ParseAxis<Access>(&box.left, &fit.left, &border.left, &no_centre, x,
                         Access::Member(description, "x_tag")))
    return false;
  if (!ParseAxis<Access>(&box.top, &fit.top, &border.top, &no_centre, y,
                         Access::Member(description, "y_tag")))
    return false;
  glyph->SetBoundary(box);

  const bool has_border = AnySet(border);
  FillFromBox(&border, box);
  if (has_border) glyph->SetBorder(border, no_centre);

  const bool has_fit = AnySet(fit);
  FillFromBox(&fit, box);
  tag_rect_i16 ref = box;
  if (has_fit) {
    glyph->FitTo(fit);
    ref = fit;
  }
  ApplyDims<Access>(glyph, Access::Member(description, "dims"), ref);
  return true;
}

// Image chunk callback: a "mesh" chunk's JSON text (stored with one zero byte) replaces the
// value user points at; 1 for other chunks (go on), 0 once a "mesh" chunk was seen. Text that
// is no JSON leaves the value as it was.
template <class Access>
int TakeMeshChunk(void* user, uint32_t fourcc, uint32_t length, const void* data) {
  if (fourcc != kMeshFourcc || !user) return 1;
  auto* target = static_cast<typename Access::Value*>(user);
  const char* text = static_cast<const char*>(data);
  const uint64_t n = text ? strnlen(text, length) : 0;
  typename Access::Value value;
  if (!Access::ParseJson(text ? text : "", n, &value)) return 0;
  if (value != *target) {
    Access::Release(target);
    *target = value;
  }
  return 0;
}

}  // namespace glyph_desc
