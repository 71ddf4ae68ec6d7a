// Descriptors of qvx-core's own records, in both forms.
#include <cstddef>

#include "chars.h"
#include "image/qvx_image.h"
#include "qvx_types.h"
#include "typeinfo.h"

namespace {

// Builds constant tables that tell the readers declared in typeinfo.h where each member of the
// image, plane, vector, size and rectangle records lies, how wide it is and which keys name it.
// Small builder functions fill the member rows, rows form arrays, and a descriptor points at its
// array; nested records are linked by descriptor address, so image leads to plane and plane to
// size and stride. The typeinfo and rtti forms are separate tables that share only the plane count
// logic and the fourcc converter. A layout change must therefore be made in both.
constexpr typeinfo_member_t scalar(const char* name, uint8_t tag, uint8_t size, size_t offset,
                                   const char* key = nullptr, var_strconv_t conv = nullptr) {
  typeinfo_member_t m{};
  m.name = name;
  m.tag = tag;
  m.elem_size = size;
  // The field is a signed 16-bit number, so a described member must start at or below byte 32767
  // of its record.
  m.offset = int16_t(offset);
  // conv shares a union with nested. Assigning it makes it the active member, which constant
  // evaluation allows only from C++20 on.
  m.conv = conv;
  m.json_key = key;
  return m;
}

// The size parameter is 8 bits wide, so one nested element may take at most 255 bytes; a larger
// sizeof would be cut silently at the call. A count of 0 describes a single nested record, while a
// fixed array passes its capacity and, if its used length is stored, an accessor.
constexpr typeinfo_member_t record(const char* name, const typeinfo_t* nested, uint8_t size, size_t offset,
                                   const char* key, uint64_t count = 0,
                                   typeinfo_count_accessor_t accessor = nullptr) {
  typeinfo_member_t m{};
  m.name = name;
  m.tag = VAR_TAG_OBJ;
  m.elem_size = size;
  m.offset = int16_t(offset);
  m.count = count;
  // For this tag the union holds the nested descriptor, so a record member cannot carry a text
  // converter as well.
  m.nested = nested;
  m.count_accessor = accessor;
  m.json_key = key;
  return m;
}

// The image's plane count lives in its 8-bit field and is capped at the four planes.
uint64_t image_plane_count(void* record, uint64_t n) {
  QVX_IMAGE* image = static_cast<QVX_IMAGE*>(record);
  // The query value must be tested before the cap, or all ones would count as a large n and store
  // 4 over the real count. The stored byte is answered as it is, without the cap.
  if (n == TYPEINFO_GET_COUNT) return image->plane_count;
  // The cap is applied before narrowing: 2 stores 2 and 7 stores 4, whereas 256 narrowed first
  // would become 0. The 4 must agree with the planes capacity given in kImage.
  image->plane_count = uint8_t(n < 4 ? n : 4);
  return image->plane_count;
}

// Adapts the three-argument accessor type to the function above by dropping the ignored argument,
// so both forms keep one counting rule.
uint64_t image_plane_count_rtti(void* record, uint64_t, uint64_t n) { return image_plane_count(record, n); }

// --- typeinfo form ---

constexpr typeinfo_member_t kSize2I16[] = {
    scalar("width", VAR_TAG_I16, 2, offsetof(tag_size2_i16, width), "w"),
    scalar("height", VAR_TAG_I16, 2, offsetof(tag_size2_i16, height), "h"),
};
constexpr typeinfo_member_t kSize2I32[] = {
    scalar("width", VAR_TAG_I32, 4, 0, "w"),
    scalar("height", VAR_TAG_I32, 4, 4, "h"),
};
// Without a short key, members are found by name only.
constexpr typeinfo_member_t kVec2I16[] = {
    scalar("x", VAR_TAG_I16, 2, offsetof(tag_vec2_i16, x)),
    scalar("y", VAR_TAG_I16, 2, offsetof(tag_vec2_i16, y)),
};
constexpr typeinfo_member_t kVec2I32[] = {
    scalar("x", VAR_TAG_I32, 4, offsetof(tag_vec2_i32, x)),
    scalar("y", VAR_TAG_I32, 4, offsetof(tag_vec2_i32, y)),
};
constexpr typeinfo_member_t kVec2F32[] = {
    scalar("x", VAR_TAG_F32, 4, offsetof(tag_vec2_f32, x)),
    scalar("y", VAR_TAG_F32, 4, offsetof(tag_vec2_f32, y)),
};
constexpr typeinfo_member_t kVec3F32[] = {
    scalar("x", VAR_TAG_F32, 4, offsetof(tag_vec3_f32, x)),
    scalar("y", VAR_TAG_F32, 4, offsetof(tag_vec3_f32, y)),
    scalar("z", VAR_TAG_F32, 4, offsetof(tag_vec3_f32, z)),
};
constexpr typeinfo_member_t kVec4F32[] = {
    scalar("x", VAR_TAG_F32, 4, offsetof(tag_vec4_f32, x)),
    scalar("y", VAR_TAG_F32, 4, offsetof(tag_vec4_f32, y)),
    scalar("z", VAR_TAG_F32, 4, offsetof(tag_vec4_f32, z)),
    scalar("w", VAR_TAG_F32, 4, offsetof(tag_vec4_f32, w)),
};
constexpr typeinfo_member_t kVec4U8[] = {
    scalar("x", VAR_TAG_U8, 1, offsetof(tag_vec4_u8, x)),
    scalar("y", VAR_TAG_U8, 1, offsetof(tag_vec4_u8, y)),
    scalar("z", VAR_TAG_U8, 1, offsetof(tag_vec4_u8, z)),
    scalar("w", VAR_TAG_U8, 1, offsetof(tag_vec4_u8, w)),
};
// Row order matters because arrays are read by position: [10, 20, 110, 70] gives left 10, top 20,
// right 110 and bottom 70.
constexpr typeinfo_member_t kRectI16[] = {
    scalar("left", VAR_TAG_I16, 2, offsetof(tag_rect_i16, left)),
    scalar("top", VAR_TAG_I16, 2, offsetof(tag_rect_i16, top)),
    scalar("right", VAR_TAG_I16, 2, offsetof(tag_rect_i16, right)),
    scalar("bottom", VAR_TAG_I16, 2, offsetof(tag_rect_i16, bottom)),
};
constexpr typeinfo_member_t kRectF32[] = {
    scalar("left", VAR_TAG_F32, 4, offsetof(tag_rect_f32, left)),
    scalar("top", VAR_TAG_F32, 4, offsetof(tag_rect_f32, top)),
    scalar("right", VAR_TAG_F32, 4, offsetof(tag_rect_f32, right)),
    scalar("bottom", VAR_TAG_F32, 4, offsetof(tag_rect_f32, bottom)),
};

// Taking the array by reference lets N be deduced, so the member count follows the table when rows
// are added, and passing a plain pointer does not compile.
template <size_t N>
constexpr uint32_t count_of(const typeinfo_member_t (&)[N]) {
  return uint32_t(N);
}

}  // namespace

// A namespace-scope const is internal to its source file by default; the earlier extern
// declaration in typeinfo.h gives these external linkage, so a new descriptor needs one there too.
// The null base ends member iteration after the record's own rows.
const typeinfo_t size2_i16_typeinfo = {"size2_i16", 4, count_of(kSize2I16), kSize2I16, nullptr, nullptr};
const typeinfo_t size2_i32_typeinfo = {"size2_i32", 8, count_of(kSize2I32), kSize2I32, nullptr, nullptr};
const typeinfo_t vec2_i16_typeinfo = {"vec2_i16", 4, count_of(kVec2I16), kVec2I16, nullptr, nullptr};
const typeinfo_t vec2_i32_typeinfo = {"vec2_i32", 8, count_of(kVec2I32), kVec2I32, nullptr, nullptr};
const typeinfo_t vec2_f32_typeinfo = {"vec2_f32", 8, count_of(kVec2F32), kVec2F32, nullptr, nullptr};
// Three 4-byte floats without padding make 12. These literal sizes must be kept equal to the
// records by hand.
const typeinfo_t vec3_f32_typeinfo = {"vec3_f32", 12, count_of(kVec3F32), kVec3F32, nullptr, nullptr};
const typeinfo_t vec4_f32_typeinfo = {"vec4_f32", 16, count_of(kVec4F32), kVec4F32, nullptr, nullptr};
const typeinfo_t vec4_u8_typeinfo = {"vec4_u8", 4, count_of(kVec4U8), kVec4U8, nullptr, nullptr};
const typeinfo_t rect_i16_typeinfo = {"rect_i16", 8, count_of(kRectI16), kRectI16, nullptr, nullptr};
const typeinfo_t rect_f32_typeinfo = {"rect_f32", 16, count_of(kRectF32), kRectF32, nullptr, nullptr};

namespace {

constexpr typeinfo_member_t kPlane[] = {
    record("size", &size2_i16_typeinfo, 4, offsetof(QVX_PXL_PLANE, size), "sz"),
    record("stride", &vec2_i16_typeinfo, 4, offsetof(QVX_PXL_PLANE, stride), "d"),
    scalar("data", VAR_TAG_ARR, 8, offsetof(QVX_PXL_PLANE, data), "o"),
};

}  // namespace

const typeinfo_t QVX_PXL_PLANE_typeinfo = {
    "QVX_PXL_PLANE", sizeof(QVX_PXL_PLANE), count_of(kPlane), kPlane, nullptr, nullptr};

namespace {

// plane_count is one byte in the record: the member is one byte wide so that reading "pc"
// never overwrites the flags beside it.
constexpr typeinfo_member_t kImage[] = {
    scalar("pixel_format", VAR_TAG_U32, 4, offsetof(QVX_IMAGE, pixel_format), "pf", fourcc_strconv),
    scalar("buffer_size", VAR_TAG_U32, 4, offsetof(QVX_IMAGE, buffer_size), "bsz"),
    scalar("plane_count", VAR_TAG_U8, 1, offsetof(QVX_IMAGE, plane_count), "pc"),
    record("planes", &QVX_PXL_PLANE_typeinfo, sizeof(QVX_PXL_PLANE), offsetof(QVX_IMAGE, planes), "pl", 4,
           image_plane_count),
};

}  // namespace

// The plane_count row and the accessor on the planes row write the same byte, so whichever runs
// last decides the count.
const typeinfo_t QVX_IMAGE_typeinfo = {"QVX_IMAGE", sizeof(QVX_IMAGE), count_of(kImage),
                                       kImage,      nullptr,           nullptr};

// --- rtti form ---

#define QVX_SCALAR_RTTI(var, name, tag, size, conv) \
  const rtti_t var = {name, tag, 0, 0, size, nullptr, nullptr, conv}

// Scalars have no member table and a member count of 0; tag and size alone describe the value.
QVX_SCALAR_RTTI(bool_rtti, "bool", VAR_TAG_BOOL, 1, nullptr);
QVX_SCALAR_RTTI(char_rtti, "char", VAR_TAG_I8, 1, nullptr);
QVX_SCALAR_RTTI(i8_t_rtti, "i8_t", VAR_TAG_I8, 1, nullptr);
QVX_SCALAR_RTTI(u8_t_rtti, "u8_t", VAR_TAG_U8, 1, nullptr);
QVX_SCALAR_RTTI(i16_t_rtti, "i16_t", VAR_TAG_I16, 2, nullptr);
QVX_SCALAR_RTTI(u16_t_rtti, "u16_t", VAR_TAG_U16, 2, nullptr);
QVX_SCALAR_RTTI(int_rtti, "int", VAR_TAG_I32, 4, nullptr);
QVX_SCALAR_RTTI(i32_t_rtti, "i32_t", VAR_TAG_I32, 4, nullptr);
QVX_SCALAR_RTTI(u32_t_rtti, "u32_t", VAR_TAG_U32, 4, nullptr);
// Same storage as u32_t, but the converter also lets a value be given as text.
QVX_SCALAR_RTTI(fourcc_t_rtti, "fourcc_t", VAR_TAG_U32, 4, fourcc_strconv);
QVX_SCALAR_RTTI(f32_t_rtti, "f32_t", VAR_TAG_F32, 4, nullptr);
QVX_SCALAR_RTTI(f64_t_rtti, "f64_t", VAR_TAG_F64, 8, nullptr);
QVX_SCALAR_RTTI(i64_t_rtti, "i64_t", VAR_TAG_I64, 8, nullptr);
// The fixed 8 bytes fit the pointer width that the size assertions in typeinfo.h already require.
QVX_SCALAR_RTTI(intptr_t_rtti, "intptr_t", VAR_TAG_I64, 8, nullptr);
QVX_SCALAR_RTTI(u64_t_rtti, "u64_t", VAR_TAG_U64, 8, nullptr);
QVX_SCALAR_RTTI(size_t_rtti, "size_t", VAR_TAG_U64, 8, nullptr);
QVX_SCALAR_RTTI(uintptr_t_rtti, "uintptr_t", VAR_TAG_U64, 8, nullptr);
#undef QVX_SCALAR_RTTI

namespace {

constexpr rtti_member_t rm(const char* name, const rtti_t* type, size_t offset, const char* key = nullptr,
                           const rtti_array_info_t* array = nullptr) {
  // The byte offset sits in the upper 16 bits, so offset 4 is stored as 0x40000 and a reader
  // shifts right by 16. Offsets must stay below 65536 or their top bits are lost.
  return {name, type, key, uint32_t(offset) << 16, 0, array};
}

// Offsets are literals here, unlike the offsetof used in the matching typeinfo table, so
// reordering the struct's fields would not be picked up.
const rtti_member_t kSize2I16R[] = {rm("width", &i16_t_rtti, 0, "w"), rm("height", &i16_t_rtti, 2, "h")};
const rtti_member_t kVec2I16R[] = {rm("x", &i16_t_rtti, 0), rm("y", &i16_t_rtti, 2)};
const rtti_member_t kVec2I32R[] = {rm("x", &i32_t_rtti, 0), rm("y", &i32_t_rtti, 4)};
const rtti_member_t kVec2F32R[] = {rm("x", &f32_t_rtti, 0), rm("y", &f32_t_rtti, 4)};
const rtti_member_t kVec3F32R[] = {rm("x", &f32_t_rtti, 0), rm("y", &f32_t_rtti, 4), rm("z", &f32_t_rtti, 8)};
const rtti_member_t kVec4F32R[] = {rm("x", &f32_t_rtti, 0), rm("y", &f32_t_rtti, 4), rm("z", &f32_t_rtti, 8),
                                   rm("w", &f32_t_rtti, 12)};

}  // namespace

// After the tag come flag 1 for a small value record, then 2 members and 4 bytes. The member count
// is written by hand here and must match the table's rows.
const rtti_t size2_i16_rtti = {"size2_i16", VAR_TAG_OBJ, 1, 2, 4, kSize2I16R, nullptr, nullptr};
const rtti_t vec2_i16_rtti = {"vec2_i16", VAR_TAG_OBJ, 1, 2, 4, kVec2I16R, nullptr, nullptr};
const rtti_t vec2_i32_rtti = {"vec2_i32", VAR_TAG_OBJ, 1, 2, 8, kVec2I32R, nullptr, nullptr};
const rtti_t vec2_f32_rtti = {"vec2_f32", VAR_TAG_OBJ, 1, 2, 8, kVec2F32R, nullptr, nullptr};
const rtti_t vec3_f32_rtti = {"vec3_f32", VAR_TAG_OBJ, 1, 3, 12, kVec3F32R, nullptr, nullptr};
const rtti_t vec4_f32_rtti = {"vec4_f32", VAR_TAG_OBJ, 1, 4, 16, kVec4F32R, nullptr, nullptr};

namespace {

const rtti_member_t kPlaneR[] = {
    rm("id", &fourcc_t_rtti, offsetof(QVX_PXL_PLANE, id)),
    rm("size", &size2_i16_rtti, offsetof(QVX_PXL_PLANE, size), "sz"),
    rm("stride", &vec2_i16_rtti, offsetof(QVX_PXL_PLANE, stride), "d"),
    rm("data", &intptr_t_rtti, offsetof(QVX_PXL_PLANE, data), "ofs"),
};

}  // namespace

// Unlike the typeinfo form this one also describes id, and its short key for data is "ofs" rather
// than "o".
const rtti_t QVX_PXL_PLANE_rtti = {"QVX_PXL_PLANE",       VAR_TAG_OBJ, 0,       4,
                                   sizeof(QVX_PXL_PLANE), kPlaneR,     nullptr, nullptr};

namespace {

// Attached to the planes row below, this marks it as an array whose used length is read and stored
// through the accessor.
const rtti_array_info_t kPlanesInfo = {image_plane_count_rtti};
const rtti_member_t kImageR[] = {
    rm("pixel_format", &fourcc_t_rtti, offsetof(QVX_IMAGE, pixel_format), "pf"),
    rm("buffer_size", &u32_t_rtti, offsetof(QVX_IMAGE, buffer_size), "bsz"),
    rm("codec", &fourcc_t_rtti, offsetof(QVX_IMAGE, codec)),
    rm("planes", &QVX_PXL_PLANE_rtti, offsetof(QVX_IMAGE, planes), "pl", &kPlanesInfo),
};

}  // namespace

// The four rows include codec but no plane_count, so in this form the count is reached only
// through the accessor on planes.
const rtti_t QVX_IMAGE_rtti = {"QVX_IMAGE", VAR_TAG_OBJ, 0, 4, sizeof(QVX_IMAGE), kImageR, nullptr, nullptr};
