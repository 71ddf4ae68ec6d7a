// Entry of the plat-kelpa plug-in: checks the caller's driver record and fills its identity and
// slots. The driver stays open for the life of the process.
#include <cstdint>

#include "intf/qvx_module.h"
#include "kelpa_window.h"
#include "system/qvx_system.h"

namespace {

constexpr uint32_t kModuleVersion = 0x011D0009;  // 0.1.29 build 9
constexpr int32_t kInvalidArgument = -303;
constexpr int32_t kNotSupported = -304;
constexpr int32_t kVersionMismatch = -305;

QVX_PLATFORM_DRIVER* g_open_driver = nullptr;

// The reason to refuse the record, or 0 when it may be opened.
int32_t check_record(const QVX_PLATFORM_DRIVER* drv, int op) {
  if (!drv) {
    QVX_LOG('X', "drv cannot be NULL");
    return kInvalidArgument;
  }
  const uint32_t id = drv->head.id;
  if (id != qvx_fourcc("PLDR")) {
    const auto* b = reinterpret_cast<const unsigned char*>(&drv->head.id);
    QVX_LOG('X', "Invalid interface id %c%c%c%c", b[0], b[1], b[2], b[3]);
    return kInvalidArgument;
  }
  const uint32_t v = drv->head.version;
  if (v != QVX_DRIVER_INTERFACE_VERSION) {
    QVX_LOG(
        'X',
        "Version mismatch: The required interface version is %d.%d.%d build %d, but the driver version is "
        "%d.%d.%d build %d.",
        int(qvx_version_major(v)), int(qvx_version_minor(v)), int(qvx_version_patch(v)),
        int(qvx_version_build(v)), 0, 1, 1, 0);
    return kVersionMismatch;
  }
  if (op != QVX_MODULE_OPEN) return kNotSupported;  // closing is not supported
  if (g_open_driver) {
    QVX_LOG('X', "Cannot init platform driver twice!");
    return kNotSupported;
  }
  return 0;
}

}  // namespace

// The module interface calls every entry through its one entry type, so this one takes the
// record as that type does and reads it as the platform driver's.
extern "C" __attribute__((visibility("default"))) var_t qvx_plat_entry(void* record, int op, uint64_t arg) {
  auto* drv = static_cast<QVX_PLATFORM_DRIVER*>(record);
  const int32_t refused = check_record(drv, op);
  if (refused) return var_i32_(refused);
  g_open_driver = drv;
  kelpa::set_application(reinterpret_cast<void*>(uintptr_t(drv->head.user)));
  drv->head.entry = &qvx_plat_entry;
  drv->head.name = "Kelpa Platform Driver";
  drv->head.description = "Platform driver for OpenGL ES + Windows system";
  drv->head.module_version = kModuleVersion;
  drv->open_window = kelpa::open_window;
  drv->close_window = kelpa::close_window;
  drv->process_events = kelpa::process_events;
  drv->command = kelpa::command;
  return var_i32_(0);
}
