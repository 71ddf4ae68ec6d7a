#pragma once
// The reference JSON reader (json_read_reference.cpp).
#include <cstdint>

#include "var.h"

namespace json_reference {
// As var_read_json_str (strict: as the reader's strict mode), with *text moved to where
// parsing stopped.
int32_t read(var_t* result, const char** text, const char* end, bool float_flag, bool strict);
}  // namespace json_reference
