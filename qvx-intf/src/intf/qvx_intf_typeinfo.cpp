#include "intf/qvx_intf_typeinfo.h"

#include <cstddef>

#include "qvx_types.h"

namespace {

constexpr typeinfo_member_t size_member(const char* name, size_t offset) {
  typeinfo_member_t m{};
  m.name = name;
  m.tag = VAR_TAG_I16;
  m.elem_size = 2;
  m.offset = int16_t(offset);
  return m;
}

// The framework core's size members without their short keys.
constexpr typeinfo_member_t kSize2I16[] = {
    size_member("width", offsetof(tag_size2_i16, width)),
    size_member("height", offsetof(tag_size2_i16, height)),
};

}  // namespace

namespace qvx_intf {
// The other three are the framework core's descriptors, member for member.
const typeinfo_t rect_f32_typeinfo = ::rect_f32_typeinfo;
const typeinfo_t rect_i16_typeinfo = ::rect_i16_typeinfo;
const typeinfo_t size2_i16_typeinfo = {"size2_i16", sizeof(tag_size2_i16), 2, kSize2I16, nullptr, nullptr};
const typeinfo_t vec4_u8_typeinfo = ::vec4_u8_typeinfo;
}  // namespace qvx_intf
