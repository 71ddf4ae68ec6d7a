/*
 * Turns values on a Duktape stack into qv_var_t trees, and creates, runs and destroys the script
 * heap they come from. A conversion runs inside a protected call: value_at fills one slot and
 * calls array_at or object_at for containers, which append an undefined placeholder and recurse
 * into it. The finished tree, or undefined after a script error, goes to the caller, and the value
 * stack is left as it was found.
 */
#include "host/qvsvm_script.h"

#include <duktape.h>

#include <cstdlib>

#include "system/qvx_system.h"

namespace {

constexpr int kMaxDepth = 64;
constexpr duk_size_t kMaxArrayLength = 1000000;

void* script_alloc(void*, duk_size_t size) { return malloc(size); }
void* script_realloc(void*, void* p, duk_size_t size) { return realloc(p, size); }
void script_free(void*, void* p) { free(p); }

// Duktape requires that its fatal handler never returns, hence the abort after logging.
void script_fatal(void*, const char* message) {
  log_line('X', __FILE__, "script_fatal", __LINE__, "script heap failed: %s", message ? message : "");
  abort();
}

// The tree is built top-down, each value written into its place before its children are read,
// so that a script error raised while reading (a throwing getter, a proxy) leaves a whole tree
// behind that the caller can release.
void value_at(duk_context* ctx, duk_idx_t index, int depth, qv::qv_var_t* slot);

// Looked up afresh after every append, since growing the array may move its elements; the array
// must not be empty.
qv::qv_var_t* last_element(qv::qv_var_t* array) {
  qv::qv_var_t* el = qv::var_get_arr(*array);
  return &el[qv::rcm_length(el) - 1];
}

qv::qv_var_t* last_member_value(qv::qv_var_t* obj) {
  qv::qv_member* m = qv::var_get_obj(*obj);
  return &m[qv::rcm_length(m) - 1].value;
}

void array_at(duk_context* ctx, duk_idx_t index, int depth, qv::qv_var_t* slot) {
  *slot = qv::QV_EMPTY_ARR;
  duk_size_t n = duk_get_length(ctx, index);
  if (n > kMaxArrayLength) {
    QVX_LOG('!', "array of %lu elements cut to %lu", (unsigned long)n, (unsigned long)kMaxArrayLength);
    n = kMaxArrayLength;
  }
  for (duk_size_t i = 0; i < n; ++i) {
    if (qv::var_arr_append(slot, qv::QV_UNDEFINED) != (int32_t)i + 1) return;  // out of memory
    duk_get_prop_index(ctx, index, (duk_uarridx_t)i);
    value_at(ctx, -1, depth + 1, last_element(slot));
    duk_pop(ctx);
  }
}

void object_at(duk_context* ctx, duk_idx_t index, int depth, qv::qv_var_t* slot) {
  *slot = qv::QV_EMPTY_OBJ;
  duk_enum(ctx, index, DUK_ENUM_OWN_PROPERTIES_ONLY);
  while (duk_next(ctx, -1, 1)) {
    const char* key = duk_get_string(ctx, -2);
    int32_t before = qv::rcm_length(qv::var_get_obj(*slot));
    // Only a new member is sure to be the last one; if the count did not grow, last_member_value
    // would point at another member or at none.
    if (qv::var_obj_add(slot, key ? key : "", qv::QV_UNDEFINED) == before + 1)
      value_at(ctx, -1, depth + 1, last_member_value(slot));
    duk_pop_2(ctx);
  }
  duk_pop(ctx);
}

void value_at(duk_context* ctx, duk_idx_t index, int depth, qv::qv_var_t* slot) {
  // A relative index such as -1 would name another value once the container code pushes its own.
  index = duk_normalize_index(ctx, index);
  *slot = qv::QV_UNDEFINED;
  // The root is depth 0, so values at depth 64 are still read and those at 65 stay undefined. Each
  // open level keeps values on the stack, so room is reserved before going down.
  if (depth > kMaxDepth || !duk_check_stack(ctx, 8)) {
    QVX_LOG('!', "script value nested deeper than %d levels cut", kMaxDepth);
    return;
  }
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_NULL:
      *slot = qv::QV_NULL;
      return;
    case DUK_TYPE_BOOLEAN:
      *slot = qv::var_make_bool(duk_get_boolean(ctx, index));
      return;
    case DUK_TYPE_NUMBER:
      *slot = qv::var_make_f64(duk_get_number(ctx, index));
      return;
    case DUK_TYPE_STRING: {
      duk_size_t len = 0;
      const char* s = duk_get_lstring(ctx, index, &len);
      *slot = qv::var_make_str(s, (int32_t)len);
      return;
    }
    case DUK_TYPE_OBJECT:
      // Functions are objects to Duktape too, so they are sorted out first and leave the slot
      // undefined.
      if (duk_is_function(ctx, index)) return;
      if (duk_is_array(ctx, index))
        array_at(ctx, index, depth, slot);
      else
        object_at(ctx, index, depth, slot);
      return;
    default:
      return;
  }
}

struct Conversion {
  duk_idx_t index;
  qv::qv_var_t result;
};

duk_ret_t convert_safely(duk_context* ctx, void* udata) {
  auto* c = static_cast<Conversion*>(udata);
  value_at(ctx, c->index, 0, &c->result);
  return 0;
}

}  // namespace

qv::qv_var_t ConfigValueFromDuk(duk_hthread* ctx, int index) {
  if (!ctx) return qv::QV_UNDEFINED;
  Conversion c{duk_normalize_index(ctx, index), qv::QV_UNDEFINED};
  // Success and failure both leave exactly one value, a padding undefined or the error, so the
  // single pop below serves both.
  if (duk_safe_call(ctx, convert_safely, &c, 0, 1) != DUK_EXEC_SUCCESS) {
    QVX_LOG('!', "script value unreadable: %s", duk_safe_to_string(ctx, -1));
    qv::var_release(&c.result);
    c.result = qv::QV_UNDEFINED;
  }
  duk_pop(ctx);
  return c.result;
}

bool EvaluateScript(duk_hthread* ctx, const char* text, size_t length) {
  if (!ctx || !text) return false;
  // The protected evaluation pushes either the result or the error, so both paths pop once.
  if (duk_peval_lstring(ctx, text, length) != 0) {
    QVX_LOG('!', "script error: %s", duk_safe_to_string(ctx, -1));
    duk_pop(ctx);
    return false;
  }
  duk_pop(ctx);
  return true;
}

duk_hthread* CreateScriptHeap() {
  return duk_create_heap(script_alloc, script_realloc, script_free, nullptr, script_fatal);
}

void DestroyScriptHeap(duk_hthread* ctx) {
  if (ctx) duk_destroy_heap(ctx);
}
