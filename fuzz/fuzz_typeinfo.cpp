// Record reading through descriptors: whatever tree the input parses to, reading it into the
// image record and the small records stays inside them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/qvx_image.h"
#include "json.h"
#include "qvx_types.h"
#include "typeinfo.h"

namespace {

// A record between two guard areas that must never change.
template <class T>
struct Guarded {
  uint8_t before[32];
  T record;
  uint8_t after[32];
  Guarded() { std::memset(this, 0xA5, sizeof *this); }
  void check() const {
    for (uint8_t b : before)
      if (b != 0xA5) __builtin_trap();
    for (uint8_t b : after)
      if (b != 0xA5) __builtin_trap();
  }
};

template <class T>
void read_into(const var_t* v, const typeinfo_t* type) {
  Guarded<T> g;
  var_obj_read(&g.record, v, type);
  g.check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  var_t v = var_json_(reinterpret_cast<const char*>(data), size, false);
  {
    Guarded<QVX_IMAGE> img;
    var_obj_read(&img.record, &v, &QVX_IMAGE_typeinfo);
    img.check();
  }
  read_into<QVX_PXL_PLANE>(&v, &QVX_PXL_PLANE_typeinfo);
  read_into<tag_size2_i16>(&v, &size2_i16_typeinfo);
  read_into<tag_vec2_i16>(&v, &vec2_i16_typeinfo);
  read_into<tag_vec3_f32>(&v, &vec3_f32_typeinfo);
  read_into<tag_vec4_f32>(&v, &vec4_f32_typeinfo);
  read_into<tag_vec4_u8>(&v, &vec4_u8_typeinfo);
  read_into<tag_rect_i16>(&v, &rect_i16_typeinfo);
  read_into<tag_rect_f32>(&v, &rect_f32_typeinfo);

  // Scalars through the rtti form, from the value itself and from its first element.
  static const rtti_t* const kScalars[] = {&bool_rtti,     &u8_t_rtti,     &i16_t_rtti, &u32_t_rtti,
                                           &fourcc_t_rtti, &f32_t_rtti,    &f64_t_rtti, &i64_t_rtti,
                                           &u64_t_rtti,    &QVX_IMAGE_rtti};
  const var_t* first = var_get_value_at_index(&v, 0);
  for (const rtti_t* r : kScalars) {
    Guarded<uint64_t> out;
    var_to_struct(&v, &out.record, r);
    if (first) var_to_struct(first, &out.record, r);
    out.check();
  }
  var_free(&v);
  return 0;
}
