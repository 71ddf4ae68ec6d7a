#pragma once
// Reflection descriptors of plain records and the table-driven reading of records from var_t
// trees (typically parsed JSON). Descriptors are static constant data; other libraries build
// their own that point at these. The layouts cross library boundaries.
#include <cstdint>

#include "qvx_api.h"
#include "var.h"
#include "varconv.h"

struct typeinfo_t;

// n == all ones answers the count stored in the record; any other n stores min(n, capacity)
// and answers it.
typedef uint64_t (*typeinfo_count_accessor_t)(void* record, uint64_t n);
// The base part of a record.
typedef void* (*typeinfo_base_accessor_t)(void* record);

constexpr uint64_t TYPEINFO_GET_COUNT = ~uint64_t(0);

// One member (48 bytes). tag: a var_t tag (4, 6, 7, 10, 11, 13, 14, 15, 21, 22, 23), 26 for a
// nested record, 27 for a pointer-sized member read as a signed 64-bit integer.
struct typeinfo_member_t {
  const char* name;  // also the fallback JSON key
  uint8_t tag;
  uint8_t elem_size;  // bytes per element
  int16_t offset;     // in the record
  uint32_t reserved;
  uint64_t count;  // elements of a fixed array member, 0 for a single value
  union {
    const typeinfo_t* nested;  // tag 26
    var_strconv_t conv;        // scalars: optional text converter
  };
  typeinfo_count_accessor_t count_accessor;  // arrays whose used length lives in the record
  const char* json_key;                      // short key, looked up first
};
static_assert(sizeof(typeinfo_member_t) == 48);

struct typeinfo_t {
  const char* name;
  uint32_t size;
  uint32_t member_count;
  const typeinfo_member_t* members;
  const typeinfo_t* base;  // its members come before this record's own
  typeinfo_base_accessor_t base_accessor;
};
static_assert(sizeof(typeinfo_t) == 40);

// Member iterator: this descriptor's members, then its base's, its base's base...
struct typeinfo_iterator_t {
  const typeinfo_t* type;
  uint64_t index;
};

// The second descriptor form (names ending in _rtti), serving var_to_struct.
struct rtti_member_t;
struct rtti_t {
  const char* name;
  uint8_t tag;   // var_t tag, 26 for records
  uint8_t flag;  // 1 for the small value records (vectors, sizes)
  uint16_t member_count;
  uint32_t size;
  const rtti_member_t* members;  // null for scalars
  const void* reserved;
  var_strconv_t conv;
};
static_assert(sizeof(rtti_t) == 40);

// Count accessor of rtti array information: (record, ignored, n) with the rule above.
typedef uint64_t (*rtti_count_accessor_t)(void* record, uint64_t ignored, uint64_t n);
struct rtti_array_info_t {
  rtti_count_accessor_t count_accessor;
};

struct rtti_member_t {
  const char* name;
  const rtti_t* type;
  const char* json_key;
  uint32_t offset_hi;  // byte offset << 16
  uint32_t reserved;
  const rtti_array_info_t* array;
};
static_assert(sizeof(rtti_member_t) == 40);

// --- record reading ---
// Fills the record from an object (by keys: the JSON key first, then the name, each from the
// first member on) or an array (by position). Answers the number of scalar elements
// converted; members that are absent or do not convert keep their bytes.
QVX_CORE_API uint64_t var_obj_read(void* record, const var_t* value, const typeinfo_t* type);
// Converts v into the scalar the descriptor describes: 1 on success, 0 otherwise and always 0
// for a record descriptor.
QVX_CORE_API uint64_t var_to_struct(const var_t* v, void* out, const rtti_t* type);

QVX_CORE_API typeinfo_iterator_t* refl_get_member_iterator(typeinfo_iterator_t* it, const typeinfo_t* type);
QVX_CORE_API const typeinfo_member_t* refl_next_member(typeinfo_iterator_t* it);

// Element functions: copy (no overlap) or move (overlap allowed) count x size bytes.
QVX_CORE_API void* default_copy_elem_func(void* dst, const void* src, uint64_t count, uint64_t size);
QVX_CORE_API void* default_move_elem_func(void* dst, const void* src, uint64_t count, uint64_t size);

// --- descriptors of qvx-core's own records ---
QVX_CORE_API extern const typeinfo_t QVX_IMAGE_typeinfo;
QVX_CORE_API extern const typeinfo_t QVX_PXL_PLANE_typeinfo;
QVX_CORE_API extern const typeinfo_t size2_i16_typeinfo;
QVX_CORE_API extern const typeinfo_t size2_i32_typeinfo;
QVX_CORE_API extern const typeinfo_t vec2_i16_typeinfo;
QVX_CORE_API extern const typeinfo_t vec2_i32_typeinfo;
QVX_CORE_API extern const typeinfo_t vec2_f32_typeinfo;
QVX_CORE_API extern const typeinfo_t vec3_f32_typeinfo;
QVX_CORE_API extern const typeinfo_t vec4_f32_typeinfo;
QVX_CORE_API extern const typeinfo_t vec4_u8_typeinfo;
QVX_CORE_API extern const typeinfo_t rect_i16_typeinfo;
QVX_CORE_API extern const typeinfo_t rect_f32_typeinfo;

QVX_CORE_API extern const rtti_t bool_rtti;
QVX_CORE_API extern const rtti_t char_rtti;
QVX_CORE_API extern const rtti_t i8_t_rtti;
QVX_CORE_API extern const rtti_t u8_t_rtti;
QVX_CORE_API extern const rtti_t i16_t_rtti;
QVX_CORE_API extern const rtti_t u16_t_rtti;
QVX_CORE_API extern const rtti_t int_rtti;
QVX_CORE_API extern const rtti_t i32_t_rtti;
QVX_CORE_API extern const rtti_t u32_t_rtti;
QVX_CORE_API extern const rtti_t fourcc_t_rtti;
QVX_CORE_API extern const rtti_t f32_t_rtti;
QVX_CORE_API extern const rtti_t f64_t_rtti;
QVX_CORE_API extern const rtti_t i64_t_rtti;
QVX_CORE_API extern const rtti_t intptr_t_rtti;
QVX_CORE_API extern const rtti_t u64_t_rtti;
QVX_CORE_API extern const rtti_t size_t_rtti;
QVX_CORE_API extern const rtti_t uintptr_t_rtti;
QVX_CORE_API extern const rtti_t QVX_IMAGE_rtti;
QVX_CORE_API extern const rtti_t QVX_PXL_PLANE_rtti;
QVX_CORE_API extern const rtti_t size2_i16_rtti;
QVX_CORE_API extern const rtti_t vec2_i16_rtti;
QVX_CORE_API extern const rtti_t vec2_i32_rtti;
QVX_CORE_API extern const rtti_t vec2_f32_rtti;
QVX_CORE_API extern const rtti_t vec3_f32_rtti;
QVX_CORE_API extern const rtti_t vec4_f32_rtti;
