#pragma once
// JSON text of var_t trees. The writer gives standard JSON, compact (indent 0) or indented;
// the reader is relaxed: comments, single-quoted strings, unquoted keys, and containers left
// open at the end of the text. Neither recurses, so nesting depth is bounded by memory only.
//
// Numbers: doubles are written in the shortest form that reads back to the same double, whole
// doubles below 1e20 in fixed form with six zero decimals (so they read back as doubles, not
// integers); non-finite numbers as null. The reader gives integers for texts without a
// negative decimal exponent (2, 1.5e1, 1'000), doubles (or floats with the float flag) for the
// others and for integers beyond 64 bits.
#include <cstdint>

#include "qvx_api.h"
#include "stream.h"
#include "var.h"

constexpr int32_t QVX_JSON_SYNTAX_ERROR = -507;      // "Syntax error": a string or key that cannot be read
constexpr int32_t QVX_JSON_UNEXPECTED_TOKEN = -508;  // "Unexpected token"

// Writes *v as JSON text to the stream; indent 0 is compact. Answers 1, or 0 when the stream
// is missing or refused a write. A null value pointer writes nothing.
QVX_CORE_API int var_write_json(QVX_STREAM* stream, const var_t* v, uint32_t indent);
// The same text as a new string (null for an empty text).
QVX_CORE_API ustr var_to_json(const var_t* v, uint32_t indent);

// Parses text[0, length) (USTR_ZTERM: up to the zero byte). A text without a value answers
// null; a failure an error value (-507 "Syntax error", -508 "Unexpected token").
QVX_CORE_API var_t var_json_(const char* text, uint64_t length, bool float_flag);
// Whole file or stream (byte-order marks and ANSI text handled). -600 "Cannot read file",
// -600 "Empty data", -301 "Stream cannot be NULL".
QVX_CORE_API var_t var_json_file_(const char* path, bool float_flag);
QVX_CORE_API var_t var_json_stream_(QVX_STREAM* stream, bool float_flag);

// The parser core: 0 with *result set and *text moved to where parsing stopped, or -507/-508
// with *result null, the partial tree released and *text at the failing place. A null end
// runs to the zero byte.
QVX_CORE_API int32_t var_read_json_str(var_t* result, const char** text, const char* end, bool float_flag);
// One quoted string or unquoted key (which runs up to the next ':' and leaves it unread) as an
// owned string. Answers its byte length, or -1 with *out set to all ones.
QVX_CORE_API int64_t read_string(var_t* out, const char** text, const char* end);
// One number; answers the bytes consumed. A malformed number stores nothing and leaves *text
// at the offending character.
QVX_CORE_API uint32_t read_number(var_t* out, const char** text, const char* end, bool float_flag);
