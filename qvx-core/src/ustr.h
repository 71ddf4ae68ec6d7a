#pragma once
// ustr: UTF-8 string held in a byte svec (reference counted, copy-on-write, always followed by
// a zero byte). A null handle is the empty string; constructors answer null for empty text.
// ustrs: list of {key ustr, object word} items, looked up by key or object from the front.
//
// Text lengths are byte counts; USTR_ZTERM (all bits set) means "up to the zero byte". A zero
// byte inside a given length ends the text as well. Text that is not valid UTF-8 is taken as
// text of the ANSI code page (Windows-1252) and converted, never rejected.
//
// "consumed": the function takes over the caller's reference of that ustr argument.
#include <cstdarg>
#include <cstdint>

#include "qvx_api.h"
#include "svec.h"

typedef char* ustr;

struct ustrs_item {
  ustr key;      // owned by the list (may be null)
  void* object;  // caller's word; the list does not own it
};
static_assert(sizeof(ustrs_item) == 16);
typedef ustrs_item* ustrs;

// release(object, 1) for every item that a list deletes or clears
typedef void (*ustrs_release_cb)(void* object, int flag);

constexpr uint64_t USTR_ZTERM = ~uint64_t(0);

// Code pages as the platform numbers them.
constexpr uint16_t QVX_CP_ANSI = 0;
constexpr uint16_t QVX_CP_UTF8 = 65001;

// --- strings ---
QVX_CORE_API ustr ustr_from_strn(const char* text, uint64_t length);
QVX_CORE_API ustr ustr_assign_strn(ustr* s, const char* text, uint64_t length);
QVX_CORE_API ustr ustr_cat_strn(ustr* s, const char* text, uint64_t length);
QVX_CORE_API ustr ustr_from_strncat(const char* a, uint64_t alength, const char* b, uint64_t blength);
QVX_CORE_API ustr ustr_append(ustr* s, ustr source);                 // source consumed
QVX_CORE_API ustr ustr_insert(ustr* s, int64_t index, ustr source);  // source consumed
QVX_CORE_API ustr ustr_from_utf16n(const char16_t* units, uint64_t count);
QVX_CORE_API ustr ustr_from_utf32n(const char32_t* units, uint64_t count);
QVX_CORE_API int32_t ustr_cat_vprintf(ustr* s, const char* format, va_list args);
QVX_CORE_API int32_t ustr_cat_printf(ustr* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
QVX_CORE_API ustr ustr_from_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
QVX_CORE_API uint64_t ustr_dump(const char* s, char* buffer, uint64_t size);
// Whole file decoded to UTF-8 (byte-order marks honoured); null when unreadable or empty.
QVX_CORE_API ustr ustr_from_file(const char* path);
QVX_CORE_API int64_t ustr_pos(const char* text, const char* needle);
QVX_CORE_API ustr ustr_trim(ustr s);  // not consumed; answers a new reference
QVX_CORE_API bool ustr_equals_strn(const char* s, const char* text, uint64_t length);
QVX_CORE_API uint64_t check_newline(const char* text);

// --- Unicode and code pages ---
QVX_CORE_API uint16_t strn_chkcp(const char* text, uint64_t length, uint64_t* out_length);
QVX_CORE_API uint64_t u16strnp_to_u8strn(const char16_t** source, uint64_t count, char* dst,
                                         uint64_t dst_size);
QVX_CORE_API uint64_t u32strnp_to_u8strn(const char32_t** source, uint64_t count, char* dst,
                                         uint64_t dst_size);
QVX_CORE_API uint64_t ucs4_to_utf8(uint32_t code_point, char* dst);
QVX_CORE_API char16_t* utf16_from_strn(const char* text, uint64_t length);
QVX_CORE_API char16_t* utf16_from_mbs(const char* text, int32_t length, uint16_t code_page);
QVX_CORE_API void swap_utf16_byteorder(void* buffer, uint64_t count);
QVX_CORE_API void swap_utf32_byteorder(void* buffer, uint64_t count);

// --- string lists ---
QVX_CORE_API int64_t ustrs_add(ustrs* l, ustr key, void* object);  // key consumed
// Out of range: the list length. Else the new list handle (as an integer).
QVX_CORE_API uint64_t ustrs_delete(ustrs* l, int64_t index, ustrs_release_cb release);
QVX_CORE_API void ustrs_clear(ustrs* l, ustrs_release_cb release);
QVX_CORE_API int64_t ustrs_index_of_key(ustrs l, ustr key);     // key consumed
QVX_CORE_API ustrs_item* ustrs_item_of_key(ustrs l, ustr key);  // key consumed
QVX_CORE_API int64_t ustrs_index_of_obj(ustrs l, const void* object);
QVX_CORE_API ustrs_item* ustrs_item_of_obj(ustrs l, const void* object);
QVX_CORE_API uint64_t ustrs_add_delimited(ustrs* l, const char* text, uint64_t length, char delimiter);
QVX_CORE_API uint64_t ustrs_add_rawtext(ustrs* l, const char* text, uint64_t length);
QVX_CORE_API uint64_t ustrs_add_text(ustrs* l, ustr text);  // text consumed
