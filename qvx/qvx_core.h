#pragma once
// The calibration core's own small framework layer: reference-counted arrays with an 8-byte
// header (`rcm`), strings and UTF-16 conversion on top of them, named lists, a few 4x4 matrix
// functions and the matrix-stack push. It is older than the framework core and independent of
// it; everything lives in namespace qv so that its names never meet the framework core's.
//
// An array is referred to by the pointer to its first element; NULL is the empty array.
// Functions that take `pp` get the address of the caller's array pointer and may replace it.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct QVX_STREAM;
struct duk_hthread;

namespace qv {

// Programming errors stop the program with the condition's text.
[[noreturn]] void qv_assert_fail(const char* condition, const char* file, int line, const char* function);
#define QV_ASSERT(cond) ((cond) ? (void)0 : ::qv::qv_assert_fail(#cond, __FILE__, __LINE__, __func__))

// --- small records (same layout as everywhere else in the system) ---
typedef struct tag_vec2_f32 {
  float x, y;
} vec2_f32;
typedef struct tag_size2_i16 {
  int16_t width, height;
} size2_i16;  // packed (height << 16) | width
typedef struct tag_vec2_i16 {
  int16_t x, y;
} vec2_i16;  // stride: x pixel step, y row step
typedef struct tag_mat4_t {
  float m[16];
} mat4_t;  // column-major: m[4 * c + r]
static_assert(sizeof(vec2_f32) == 8 && sizeof(size2_i16) == 4 && sizeof(vec2_i16) == 4 &&
              sizeof(mat4_t) == 64);

// --- arrays ---
// ctx: low 16 bits reference count, high 16 bits element size; changed only atomically.
struct rcm_header {
  std::atomic<uint32_t> ctx;
  int32_t length;
};
static_assert(sizeof(rcm_header) == 8);

inline rcm_header* rcm_head(const void* array) {
  return reinterpret_cast<rcm_header*>(const_cast<char*>(static_cast<const char*>(array)) -
                                       sizeof(rcm_header));
}
inline uint32_t rcm_elem_size_(const rcm_header* r) { return r->ctx.load(std::memory_order_relaxed) >> 16; }
inline uint32_t rcm_refcount_(const rcm_header* r) {
  return r->ctx.load(std::memory_order_acquire) & 0xFFFFu;
}
inline void* rcm_data(rcm_header* r) { return r ? r + 1 : nullptr; }

// New block with count 1 and n uninitialised elements (sizes 1 and 2 get a zero terminator
// element); answers the header (data = header + 1), NULL when n is negative or memory is short.
rcm_header* rcm_alloc(int32_t n, uint16_t elem_size);
// Drops one reference of *pp (freed at 0), sets *pp to NULL; answers the remaining count.
int rcm_free(void* pp);
// Sets the length of *pp; an unshared array changes in place, a shared one is copied first.
// Answers the (possibly moved) data; NULL for length 0, or with *pp unchanged when the size
// cannot be had.
void* rcm_resize(void* pp, int32_t n, uint16_t elem_size);
// rcm_resize of a byte array.
inline void* rcm_resize_bytes(void* pp, int32_t n) { return rcm_resize(pp, n, 1); }
int32_t rcm_length(const void* array);
int64_t rcm_size(const void* array);  // length x element size
// A new reference for another holder. A block already held 65535 times is copied instead, so
// the count never spills into the element size.
void* rcm_ref(const void* array);

// Opens a gap of n uninitialised elements before index (negative: from the end; at or past
// the length: append) and answers its address; NULL when the length would pass 2^31 - 1.
void* rcm_insert(void* pp, int32_t index, int32_t n, uint16_t elem_size);
// Removes one element (negative index: from the end).
void rcm_delete(void* pp, int32_t index);

// --- strings: byte arrays whose length excludes the terminator; "" is NULL ---
int rcm_vprintf(char** pp, const char* format, va_list args);
char* rcm_printf(char** pp, const char* format, ...) __attribute__((format(printf, 2, 3)));
int rcm_cat_vprintf(char** pp, const char* format, va_list args);
int rcm_cat_printf(char** pp, const char* format, ...) __attribute__((format(printf, 2, 3)));
char** rcm_strdup(char** out, const char* text);
// String of the first len bytes; NULL for NULL text, len 0, len past 2^31 - 1 or short memory.
char* rcm_strndup(const char* text, size_t len);
char** rcm_cat(char** pp, const char* other);
bool rcm_str_equals(char* const* pp, const char* other);
// Copy of the part after the last '\' or '/' (length -1: up to the zero byte); NULL when empty.
char* rcm_file_name(const char* path, int32_t length);
// 2-byte array with the UTF-16 form of the text (UTF-8 when it checks as such, else the ANSI
// code page); max_length negative: no limit. NULL for NULL or empty text or a failed conversion.
uint16_t* rcm_utf16_from_strn(const char* text, int32_t max_length);
// Reads up to 4 hexadecimal digits, stores the value little-endian in out[0..1]; answers the count.
int rcm_hex_read(void* out, const char* text);

// --- named lists: names are owned, data pointers borrowed ---
struct rcm_named_entry {
  char* name;
  void* data;
};
static_assert(sizeof(rcm_named_entry) == 16);

int32_t rcm_named_add(rcm_named_entry** pp, const char* name, void* data);
rcm_named_entry* rcm_named_find(rcm_named_entry* list, const char* name);
char** rcm_named_key_at(rcm_named_entry** pp, char** out, int32_t index);
char** rcm_named_key_of(rcm_named_entry** pp, char** out, const void* data);
void rcm_named_free(rcm_named_entry** pp);

// --- matrices (column-major, radians) ---
struct qv_mat4_stack {
  mat4_t* m;      // rcm array
  int32_t depth;  // index of the top matrix
};

mat4_t* mat4_inverse_simd(mat4_t* m, mat4_t* out);  // out NULL: in place; no singularity check
mat4_t* mat4_axis_angle(mat4_t* out, float angle, const float axis[4]);
mat4_t* mat4_rotate_axis_angle(mat4_t* m, float angle, const float axis[4]);  // m = m x R
mat4_t* mat4_stack_push(qv_mat4_stack* stack);  // duplicates the top matrix; answers the new top
// Goes down one level; at the bottom logs "Matrix stack underflow!" and changes nothing.
void MSTK_pop(qv_mat4_stack* stack);

// --- stream records ---
// The variable-length unsigned integer of the framework's streams (1 to 9 bytes; the leading
// 1-bits of the first byte count the bytes that follow; big-endian value).
uint64_t rcm_decode_varilength(const uint8_t* bytes);
int rcm_varilength_trailbytes(uint8_t first);  // 0 to 8
uint64_t rcm_stream_write_varilength(QVX_STREAM* stream, uint64_t value);

// An array as one record, byte for byte the framework's svec record: count, element size x 2
// (+1 when the payload is LZ4-compressed, which it is whenever that is smaller), the
// compressed length, the payload. An empty array is the single byte 0. Answers the sum of the
// write results; 0 and nothing written for element sizes above 32767, which the record
// cannot carry.
uint64_t rcm_save_to_stream(const void* array, QVX_STREAM* stream);
// Reads one record and appends its elements to *pp (which must be empty or of the record's
// element size). Answers count x element size, 0 for an empty record, and -1 with *pp as it
// was for a record that is cut short, corrupt, or claims more than the stream holds.
int64_t rcm_append_from_stream(void* pp, QVX_STREAM* stream);

// --- script values ---
// The global `name` of a Duktape heap as a value (qv_var_t of qvx_var.h): booleans, numbers
// (a NaN as the one NaN values store), strings borrowed from the heap (valid while it lives
// and holds them), objects, and nested objects with a "length" property as arrays; the
// outermost object stays an object. undefined, null, buffers, pointers and light functions
// give 0.0. Nesting deeper than 99 containers answers an error value (-303). The script's
// value stack is left as it was.
uint64_t var_from_duk(duk_hthread* ctx, const char* name);

// --- one float in a small file (4 bytes, little-endian, no header) ---
// false and *out = 1.0 when the file cannot be opened; false and *out unchanged when it holds
// fewer than 4 bytes.
bool read_float_file(const char* path, float* out);
// Writes through a temporary file beside the target, so a failed write keeps the old value.
bool write_float_file(const char* path, float value);

}  // namespace qv
