#pragma once
// The calibration core's 64-bit value `qv_var_t`: plain doubles as themselves, everything else
// tagged in bits 48-51 with a 48-bit payload; objects and arrays are `rcm` arrays. Also the
// table-driven filling of records from configuration values.
//
// Reading order of a word: all bits set is undefined; a word whose bits under 0x7FFF000000000000
// are at most 0x7FF0000000000000 is a double; otherwise bits 48-51 give the type (sign ignored).
#include <cstdint>

#include "qvx/qvx_core.h"

namespace qv {

typedef uint64_t qv_var_t;

enum : int {
  QV_TYPE_UNDEF = 0,
  QV_TYPE_BOOL = 1,
  QV_TYPE_TEXT = 2,  // borrowed NUL-terminated text
  QV_TYPE_STR = 3,   // owned rcm string
  QV_TYPE_OBJ = 4,   // rcm array of qv_member
  QV_TYPE_ARR = 5,   // rcm array of qv_var_t
  QV_TYPE_F32 = 6,
  QV_TYPE_F64 = 7,
  QV_TYPE_U8 = 8,
  QV_TYPE_U16 = 9,
  QV_TYPE_U32 = 10,
  QV_TYPE_U64 = 11,  // boxed
  QV_TYPE_I8 = 12,
  QV_TYPE_I16 = 13,
  QV_TYPE_I32 = 14,
  QV_TYPE_I64 = 15,  // boxed
};

constexpr qv_var_t QV_UNDEFINED = ~qv_var_t(0);
constexpr qv_var_t QV_NULL = 0xFFF0010000000000ull;  // JSON null; callers compare this exact word
constexpr qv_var_t QV_FALSE = 0x7FF1000000000000ull;
constexpr qv_var_t QV_TRUE = 0x7FF1000000000001ull;
constexpr qv_var_t QV_EMPTY_OBJ = 0x7FF4000000000000ull;
constexpr qv_var_t QV_EMPTY_ARR = 0x7FF5000000000000ull;
// The one NaN a value stores: other NaN words (0x7FF8..., 0xFFF8...) would read as tags.
constexpr qv_var_t QV_NAN = 0x7FF0000000000001ull;
constexpr qv_var_t QV_PAYLOAD_MASK = 0x0000FFFFFFFFFFFFull;

struct qv_member {
  char* key;  // rcm string
  qv_var_t value;
};
static_assert(sizeof(qv_member) == 16);

// Block behind an error value (tag bits 0x7FF8); the message follows with its terminator.
struct qv_error_block {
  int32_t code;
  intptr_t reserved;
  char message[1];
};

int var_get_type(qv_var_t v);
inline uint64_t var_payload(qv_var_t v) { return v & QV_PAYLOAD_MASK; }
inline void* var_get_ptr(qv_var_t v) { return reinterpret_cast<void*>(uintptr_t(v & QV_PAYLOAD_MASK)); }
inline qv_var_t var_make_tagged(int type, uint64_t payload) {
  return (uint64_t(0x7FF0 | (type & 0xF)) << 48) | (payload & QV_PAYLOAD_MASK);
}

// --- making values ---
qv_var_t var_make_f64(double d);  // a NaN becomes QV_NAN
inline qv_var_t var_make_bool(bool b) { return b ? QV_TRUE : QV_FALSE; }
qv_var_t var_make_f32(float f);
inline qv_var_t var_make_u32(uint32_t u) { return var_make_tagged(QV_TYPE_U32, u); }
inline qv_var_t var_make_i32(int32_t i) { return var_make_tagged(QV_TYPE_I32, uint32_t(i)); }
qv_var_t var_make_u64(uint64_t u);  // boxed
qv_var_t var_make_i64(int64_t i);   // boxed
inline qv_var_t var_make_text(const char* borrowed) {
  return var_make_tagged(QV_TYPE_TEXT, uintptr_t(borrowed));
}
qv_var_t var_make_str(const char* text, int32_t length);  // owned copy; length -1: up to NUL
qv_var_t var_make_error(int32_t code, const char* message);
// The error block of an error value, NULL for any other value.
const qv_error_block* var_get_error(qv_var_t v);

// --- objects and arrays ---
qv_var_t* var_get_arr(qv_var_t array);
qv_member* var_get_obj(qv_var_t obj);
int32_t var_arr_append(qv_var_t* p, qv_var_t value);
int32_t var_obj_add(qv_var_t* p, const char* key, qv_var_t value);
// Releases what *p owns, children included, and leaves 0.0 in *p.
void var_release(qv_var_t* p);
int32_t var_obj_index_of_key(qv_var_t obj, char* key, bool release_key);
qv_var_t var_find_dotted(qv_var_t obj, const char* path, int32_t length);

// --- conversions ---
int64_t var_as_i64(qv_var_t v, int* ok);
double var_as_f64(qv_var_t v, int* ok);
float var_as_f32(qv_var_t v, int* ok);
double var_as_f64_def(qv_var_t v, double def);
const char* var_as_cstr(qv_var_t v);

// --- record filling ---
struct qv_typeinfo_t;
// Converter for string values: field address, text, length -1; 1 on success.
typedef int (*qv_field_conv_t)(void* field, const char* text, int length);
// Array callback: record, element count n, address of the field pointer (may be redirected);
// answers how many elements to convert.
typedef int (*qv_field_array_t)(void* record, int n, void** field);

union qv_field_ext {
  const qv_typeinfo_t* nested;  // type 4
  qv_field_conv_t convert;      // other types, optional
};

struct qv_field_t {
  const char* key;
  uint8_t type;  // code of var_to_field, 4 = nested record
  uint8_t size;  // bytes of one element: the step between array elements
  int16_t offset;
  int32_t count;
  qv_field_ext nested;
  qv_field_array_t array;
};

struct qv_typeinfo_t {
  const char* name;
  uint32_t size;
  int32_t count;
  const qv_field_t* fields;
  const qv_typeinfo_t* base;
  void* (*base_of)(void* record);
};

int var_to_field(void* field, int type, qv_var_t value, qv_field_conv_t convert);
int var_obj_to_fields(void* record, qv_var_t obj, const qv_typeinfo_t* info);
int var_fill_struct(void* record, qv_var_t value, const qv_typeinfo_t* info);

// --- lookups of the texture-map and JSON readers ---
qv_var_t* var_obj_find_key(qv_var_t* p, const char* key, int32_t length);
int32_t var_members_key_index(qv_member* members, char* key);
qv_member* var_obj_member(qv_var_t* p, char* key);
qv_var_t* var_at_index(qv_var_t* p, int32_t index, bool create);
qv_var_t* var_at_rawpath(qv_var_t* p, const char* path, int32_t length);
int var_get_i32(int32_t* out, qv_var_t v);
int var_get_f32(float* out, qv_var_t v);

}  // namespace qv

namespace qv {

// --- relaxed JSON reader ---
// Objects, arrays, owned strings (single or double quotes, unquoted keys), true / false, null
// (QV_NULL), numbers: whole decimals as type 10 (unsigned) or 14 (signed) while they fit 32
// bits and as boxed 64-bit values (11, 15) beyond, decimals with fraction digits or a negative
// exponent as doubles, 0x hexadecimals as type 10 (up to 8 digits) or 11. Comments "//" and
// "/* */" count as blanks; a repeated key keeps its first place and takes the last value.
// Answers the tree or an error value (-507 "Syntax error", -508 "Unexpected token"), which is
// neither object nor array. length -1: up to the zero byte.
qv_var_t var_parse_json(const char* text, int32_t length);
// Reads into *result (null first); 0, -507 or -508. *cursor is left at the end of the parse or
// at the failing position; on failure *result is null again.
int var_read_json_str(qv_var_t* result, const char** cursor, const char* end);

}  // namespace qv
