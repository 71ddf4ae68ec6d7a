#pragma once
// The JSON reader's strict mode, for qvx-core's own formats (not exported): text[0, length)
// must hold exactly one value whose containers all close, followed by nothing but blanks and
// comments. Answers the value, or an error value (-508 "Unexpected token" for a text that
// stops inside a container or goes on after the value, -507 as the relaxed reader).
#include <cstdint>

#include "var.h"

var_t var_json_strict_(const char* text, uint64_t length, bool float_flag);
