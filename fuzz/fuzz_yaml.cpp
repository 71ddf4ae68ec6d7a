// Reads arbitrary bytes as YAML skeleton text: the answer is null, an empty value, or arrays
// whose elements are null or arrays, and releasing it frees everything.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "var_yaml.h"

namespace {

void check_skeleton(const var_t* v) {
  const uint32_t tag = var_tag_of(*v);
  if (tag == VAR_TAG_NULL) return;
  if (tag != VAR_TAG_ARR) abort();
  for (int64_t i = 0; i < var_get_count(v); ++i) check_skeleton(var_get_value_at_index(v, i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  var_t v = var_yaml_(text.c_str());
  check_skeleton(&v);
  var_free(&v);
  return 0;
}
