#include "intf/qvx_module.h"

#include <cstring>

#include "comm/qvx_msg.h"
#include "system/qvx_system.h"
#include "varconv.h"

namespace {

constexpr int32_t kInvalidArgument = -303;

void clear_slots(void* first, size_t count) { std::memset(first, 0, count * sizeof(void*)); }

var_t error(int32_t code, const char* text) { return var_err_code_msg_func_(code, text, nullptr); }

int32_t int_result(var_t v) {
  int32_t out = -1;
  return validate_result(v, &out, VAR_TAG_I32, __FILE__, __func__, __LINE__, nullptr) ? out : -1;
}

void log_opened(const QVX_MODULE_INTERFACE* record, const char* module_name) {
  const uint32_t v = record->module_version;
  QVX_LOG(' ', "%s (%s) version %d.%d.%d build %d was successfully opened.",
          record->name ? record->name : "(unnamed)", module_name ? module_name : "",
          int(qvx_version_major(v)), int(qvx_version_minor(v)), int(qvx_version_patch(v)),
          int(qvx_version_build(v)));
}

}  // namespace

int QVX_MODULE_INTERFACE_Init(QVX_MODULE_INTERFACE* record, uint32_t id, uint32_t version, uint64_t user) {
  if (!record) return 0;
  *record = QVX_MODULE_INTERFACE{};
  record->id = id;
  record->version = version;
  record->user = user;
  return 0;
}

int QVX_PLATFORM_DRIVER_Init(QVX_PLATFORM_DRIVER* record, uint64_t user) {
  if (!record) return 0;
  QVX_MODULE_INTERFACE_Init(&record->head, qvx_fourcc("PLDR"), QVX_DRIVER_INTERFACE_VERSION, user);
  clear_slots(&record->open_window, 5);
  return 0;
}

int QVX_GUI_DRIVER_Init(QVX_GUI_DRIVER* record, uint64_t user) {
  if (!record) return 0;
  QVX_MODULE_INTERFACE_Init(&record->head, qvx_fourcc("UIDR"), QVX_DRIVER_INTERFACE_VERSION, user);
  clear_slots(&record->init, 7);
  return 0;
}

int QVX_GUI_MODULE_Init(QVX_GUI_MODULE* record, uint64_t user) {
  if (!record) return 0;
  QVX_MODULE_INTERFACE_Init(&record->head, qvx_fourcc("UIDR"), QVX_DRIVER_INTERFACE_VERSION, user);
  clear_slots(record->slots, 3);
  return 0;
}

int QVX_AVIO_DRIVER_Init(QVX_AVIO_DRIVER* record, uint64_t user) {
  if (!record) return 0;
  QVX_MODULE_INTERFACE_Init(&record->head, qvx_fourcc("AVIO"), QVX_DRIVER_INTERFACE_VERSION, user);
  clear_slots(record->slots, 7);
  return 0;
}

int QVX_APP_DRIVER_Init(QVX_APP_DRIVER* record) {
  if (!record) return 0;
  QVX_MODULE_INTERFACE_Init(&record->head, qvx_fourcc("APDR"), QVX_APP_DRIVER_INTERFACE_VERSION, 0);
  clear_slots(record->slots, 13);
  return 0;
}

var_t QVX_MODULE_INTERFACE_Open(QVX_MODULE_INTERFACE* record, const char* module_name,
                                const char* entry_symbol, uint64_t arg) {
  if (!record) return error(kInvalidArgument, "Module interface cannot be NULL");
  QVX_LOG(' ', "Opening the driver %s, %s", module_name ? module_name : "", entry_symbol ? entry_symbol : "");
  record->entry =
      reinterpret_cast<qvx_module_entry_t>(open_module(&record->handle, module_name, entry_symbol));
  if (!record->entry) {
    QVX_LOG('X', "Cannot get entry function %s", entry_symbol ? entry_symbol : "");
    return error(kInvalidArgument, "Cannot find entry function");
  }
  var_t answer = record->entry(record, QVX_MODULE_OPEN, arg);
  if (var_tag_of(answer) == VAR_TAG_ERR) {
    const char* text = var_get_error_message(&answer);
    QVX_LOG('X', "%s", text ? text : "");
    return answer;
  }
  int32_t code = 0;
  if (var_to_i32p(&answer, &code) && code != 0)
    // A refusal is not an open module: say so rather than report success.
    QVX_LOG('X', "%s refused to open (%d)", module_name ? module_name : "", int(code));
  else
    log_opened(record, module_name);
  return answer;
}

var_t QVX_MODULE_INTERFACE_Close(QVX_MODULE_INTERFACE* record, uint64_t arg) {
  if (!record) return error(kInvalidArgument, "Invalid module interface address");
  if (!record->entry) return var_i32_(0);
  return record->entry(record, QVX_MODULE_CLOSE, arg);
}

int QVX_PLATFORM_DRIVER_Open(QVX_PLATFORM_DRIVER* record, const char* module_name, const char* entry_symbol,
                             uint64_t arg) {
  return int_result(
      QVX_MODULE_INTERFACE_Open(record ? &record->head : nullptr, module_name, entry_symbol, arg));
}

int QVX_PLATFORM_DRIVER_Close(QVX_PLATFORM_DRIVER* record, uint64_t arg) {
  return int_result(QVX_MODULE_INTERFACE_Close(record ? &record->head : nullptr, arg));
}
