#pragma once
// A value's compact JSON text, for comparing values in fuzz targets.
#include <string>

#include "json.h"
#include "svec.h"

inline std::string json_of(const var_t* v) {
  ustr text = var_to_json(v, 0);
  std::string out = text ? std::string(text, svec_length(text)) : std::string();
  svec_free(&text);
  return out;
}
