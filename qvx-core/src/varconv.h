#pragma once
// Conversions of var_t values into plain machine types (into an output or in place), object
// properties with defaults, and error values with lazily built messages.
#include <cstdint>

#include "qvx_api.h"
#include "var.h"

// Text converter (direction, value, text, size): a negative direction (0x80000000) parses the
// text of the given byte length into the value; 0 or more writes the value as text.
typedef int64_t (*var_strconv_t)(int32_t direction, void* value, char* text, uint64_t size);

// Message function of an error value: code in, new ustr out (may be null).
typedef ustr (*var_err_msg_func_t)(int32_t code);

// Block of an error value (tag 30): a byte svec; the handle points at this record.
// Its svec length is 23 + the text length.
struct VAR_ERR_INFO {
  int32_t code;
  int32_t reserved;
  var_err_msg_func_t msg_func;
  char text[1];  // zero-terminated message
};
static_assert(sizeof(void*) == 8, "error block layout assumes 64-bit pointers");

// --- conversions into an output: true and the output written when the value converts ---
QVX_CORE_API bool var_to_boolp(const var_t* v, bool* out);
QVX_CORE_API bool var_to_i32p(const var_t* v, int32_t* out);
QVX_CORE_API bool var_to_u32p(const var_t* v, uint32_t* out);
QVX_CORE_API bool var_to_i64p(const var_t* v, int64_t* out);
QVX_CORE_API bool var_to_u64p(const var_t* v, uint64_t* out);
QVX_CORE_API bool var_to_f32p(const var_t* v, float* out);
QVX_CORE_API bool var_to_f64p(const var_t* v, double* out);
// Replaces *s (releasing the old string) with the value as text; false, *s untouched, for
// kinds without a text form (doubles included).
QVX_CORE_API bool var_to_ustr(const var_t* v, ustr* s);
// By target tag: 4 bool (1 byte), 6/7 8-bit, 10/11 16-bit, 13 float, 14/15 32-bit, 21 double,
// 22 u64, 23 and 27 i64, 28 a new ustr (null for non-strings); 0 copies the raw word and answers
// false. A hook given for a string source is called first with (0x80000000, out, text, length).
QVX_CORE_API bool var_to(const var_t* v, void* out, uint32_t tag, var_strconv_t hook);

// --- in place: the value becomes the target kind; null (value unchanged) when not convertible ---
QVX_CORE_API bool* var_mut_to_bool(var_t* v);
QVX_CORE_API uint32_t* var_mut_to_u32(var_t* v);
QVX_CORE_API int32_t* var_mut_to_i32(var_t* v);
QVX_CORE_API float* var_mut_to_f32(var_t* v);
QVX_CORE_API uint64_t* var_mut_to_u64(var_t* v);  // the box
QVX_CORE_API int64_t* var_mut_to_i64(var_t* v);   // the box
QVX_CORE_API double* var_mut_to_f64(var_t* v);
// As above, but a value that does not convert is released and reset to 0 of the target kind.
QVX_CORE_API int32_t* var_get_i32p(var_t* v);
QVX_CORE_API float* var_get_f32p(var_t* v);
QVX_CORE_API int64_t* var_get_i64p(var_t* v);
QVX_CORE_API double* var_get_f64p(var_t* v);

// --- object properties with defaults (key: zero-terminated text) ---
QVX_CORE_API uint32_t var_prop_as_u32_def(const var_t* v, const char* key, uint32_t def);
QVX_CORE_API int32_t var_prop_as_i32_def(const var_t* v, const char* key, int32_t def);
QVX_CORE_API float var_prop_as_f32_def(const var_t* v, const char* key, float def);
QVX_CORE_API uint32_t var_prop_as_fourcc_def(const var_t* v, const char* key, uint32_t def);

// --- error values ---
QVX_CORE_API var_t var_err_code_msg_func_(int32_t code, const char* msg, var_err_msg_func_t func);
QVX_CORE_API void VAR_ERR_INFO_SetErrorMessage(VAR_ERR_INFO** block, ustr msg);  // msg consumed
// The message text; computed on first use (or on every use with a message function) and kept
// in the block, which may move: *v is rewritten to the new block. Null for a non-error.
QVX_CORE_API const char* var_get_error_message(var_t* v);
// Checks a result (consumed) against the expected tag and converts it into *out; logs at 'X'
// and answers false when it does not fit (the caller's format, the error's message, or
// "Type Conversion Error").
QVX_CORE_API bool validate_result(var_t v, void* out, uint32_t tag, const char* file, const char* function,
                                  int line, const char* format, ...) __attribute__((format(printf, 7, 8)));
