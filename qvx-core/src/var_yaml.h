#pragma once
// The block-sequence skeleton of indentation-structured (YAML) text. The reader follows the
// item markers and their indentation, and "[" openings, and builds nested arrays of nulls
// from them; scalars, mapping keys and flow content are passed over.
#include "qvx_api.h"
#include "var.h"

// Reads zero-terminated text. Null for an empty text; a control character other than a line
// break (LF, CR LF) fails the whole text and answers the empty value of the result's kind.
QVX_CORE_API var_t var_yaml_(const char* text);
