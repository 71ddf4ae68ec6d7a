// The older layer's relaxed JSON reader over arbitrary text: it answers a tree or an error
// value (never both, never a crash), leaves the cursor inside the text, and the tree releases.
#include <cstdint>
#include <cstdlib>

#include "qvx/qvx_var.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  qv::qv_var_t r = qv::QV_TRUE;
  const char* cursor = text;
  const int code = qv::var_read_json_str(&r, &cursor, text + size);
  if (cursor < text || cursor > text + size) abort();
  if (code != 0 && (code != -507 && code != -508)) abort();
  if (code != 0 && r != qv::QV_NULL) abort();
  qv::var_release(&r);
  qv::qv_var_t v = qv::var_parse_json(text, int32_t(size));
  if (qv::var_get_error(v) && code == 0) abort();
  qv::var_release(&v);
  return 0;
}
