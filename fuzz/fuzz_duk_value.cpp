// Script values of the older layer over arbitrary configuration literals (decoded by the
// script engine as JSON, so any shape and depth arrives without running code): the global
// converts to a value or an error value, the script's value stack is left as it was, an
// object nested at most 99 containers deep converts to an object with one member per own key,
// and the tree releases.
#include <cstdint>
#include <cstdlib>
#include <duktape.h>

#include "qvx/qvx_var.h"

namespace {

duk_ret_t decode_into_global(duk_context* ctx, void*) {
  duk_json_decode(ctx, -1);
  duk_put_global_string(ctx, "svm");
  return 0;
}

// Container nesting of JSON text the engine accepted: brackets outside strings.
int nesting_of(const uint8_t* data, size_t size) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t ch = data[i];
    if (in_string) {
      if (ch == '\\')
        ++i;
      else if (ch == '"')
        in_string = false;
    } else if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      deepest = depth + 1 > deepest ? depth + 1 : deepest;
      ++depth;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static duk_context* ctx = duk_create_heap_default();
  duk_push_lstring(ctx, reinterpret_cast<const char*>(data), size);
  const bool decoded = duk_safe_call(ctx, decode_into_global, nullptr, 1, 1) == DUK_EXEC_SUCCESS;
  duk_pop(ctx);
  if (!decoded) return 0;
  duk_push_int(ctx, 7);  // a caller's value below the conversion
  qv::qv_var_t v = qv::var_from_duk(ctx, "svm");
  if (duk_get_top(ctx) != 1 || duk_get_int(ctx, -1) != 7) abort();
  duk_pop(ctx);
  duk_get_global_string(ctx, "svm");
  if (duk_is_object(ctx, -1) && nesting_of(data, size) <= 99) {
    if (qv::var_get_error(v)) abort();
    if (qv::var_get_type(v) != qv::QV_TYPE_OBJ) abort();
    duk_get_global_string(ctx, "Object");
    duk_get_prop_string(ctx, -1, "keys");
    duk_dup(ctx, -3);
    duk_call(ctx, 1);
    const duk_size_t keys = duk_get_length(ctx, -1);
    const int32_t members = v == qv::QV_EMPTY_OBJ ? 0 : qv::rcm_length(qv::var_get_obj(v));
    if (duk_size_t(members) != keys) abort();
    duk_pop_2(ctx);
  }
  duk_pop(ctx);
  qv::var_release(&v);
  duk_push_undefined(ctx);
  duk_put_global_string(ctx, "svm");
  duk_gc(ctx, 0);
  return 0;
}
