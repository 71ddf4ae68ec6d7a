// Test plug-in with three module entries: one that opens, one that refuses with a negative int
// and one that answers an error value. Each records the ops it was called with in the record's
// reserved word (op + 1 in successive bytes) so the tests can see the calls.
#include <cstdint>

#include "intf/qvx_module.h"
#include "varconv.h"

#define PLUGIN_API extern "C" __attribute__((visibility("default")))

namespace {
void note_op(void* record, int op) {
  auto* head = static_cast<QVX_MODULE_INTERFACE*>(record);
  head->reserved = (head->reserved << 8) | uint64_t(op + 1);
}
}  // namespace

PLUGIN_API var_t entry_opens(void* record, int op, uint64_t arg) {
  note_op(record, op);
  auto* head = static_cast<QVX_MODULE_INTERFACE*>(record);
  if (op == QVX_MODULE_OPEN) {
    head->name = "Test Module";
    head->description = "answers 0";
    head->module_version = 0x011D0009;
    return var_i32_(0);
  }
  return var_i32_(int32_t(arg));  // closing answers the argument
}

PLUGIN_API var_t entry_refuses(void* record, int op, uint64_t) {
  note_op(record, op);
  return var_i32_(-305);
}

PLUGIN_API var_t entry_fails(void* record, int op, uint64_t) {
  note_op(record, op);
  return var_err_code_msg_func_(-304, "Test module cannot open", nullptr);
}
