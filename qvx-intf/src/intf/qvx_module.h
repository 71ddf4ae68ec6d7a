#pragma once
// Loadable modules and drivers. Every module record starts with QVX_MODULE_INTERFACE; driver
// kinds append a table of function slots that the module's entry fills when it is opened.
// Records cross shared-library boundaries by pointer: the caller owns them, and the field order
// and widths below, with natural alignment, are the interface between separately built modules.
//
// Version words pack major (bits 31-28), minor (27-24), patch (23-16) and build (15-0).
#include <cstddef>
#include <cstdint>

#include "qvx_intf_api.h"
#include "qvx_types.h"
#include "var.h"

struct QVX_WINDOW;

// op 0 opens, op 1 closes; answers an int value (0, -303, -304, -305) or an error value.
typedef var_t (*qvx_module_entry_t)(void* record, int op, uint64_t arg);

constexpr int QVX_MODULE_OPEN = 0;
constexpr int QVX_MODULE_CLOSE = 1;

constexpr uint32_t QVX_DRIVER_INTERFACE_VERSION = 0x01010000;  // 0.1.1 build 0
constexpr uint32_t QVX_APP_DRIVER_INTERFACE_VERSION = 0x01000000;

constexpr uint32_t qvx_version_major(uint32_t v) { return v >> 28; }
constexpr uint32_t qvx_version_minor(uint32_t v) { return (v >> 24) & 0xF; }
constexpr uint32_t qvx_version_patch(uint32_t v) { return (v >> 16) & 0xFF; }
constexpr uint32_t qvx_version_build(uint32_t v) { return v & 0xFFFF; }

struct QVX_MODULE_INTERFACE {
  uint32_t id;       // interface fourcc: "PLDR", "UIDR", "AVIO", "APDR"
  uint32_t version;  // interface version the caller requires
  qvx_module_entry_t entry;
  void* handle;  // library handle from the module loader
  uint64_t user;
  const char* name;         // set by the module
  const char* description;  // set by the module
  uint32_t module_version;  // set by the module
  uint64_t reserved;
};

struct QVX_PLATFORM_DRIVER {
  QVX_MODULE_INTERFACE head;
  int (*open_window)(QVX_WINDOW* window, const char* display, var_t* options);
  int (*close_window)(QVX_WINDOW* window);
  int (*process_events)();
  var_t (*command)(QVX_WINDOW* window, const char* name, var_t argument);  // argument consumed
  void* spare;
};

struct QVX_GUI_DRIVER {
  QVX_MODULE_INTERFACE head;
  var_t (*init)(var_t* configuration);
  void* (*create_context)(void* native_window, var_t* options);
  int (*destroy_context)(void* context, int reserved);
  int (*new_frame)(void* context, rect_i16 area, uint32_t elapsed_ms, int reserved);
  int (*render)(void* context, int reserved);
  int (*shutdown)(int reserved);
  void* spare;
};

// Defined with their identifiers and slot counts; no module of the system fills them.
struct QVX_GUI_MODULE {
  QVX_MODULE_INTERFACE head;
  void* slots[3];
};
struct QVX_AVIO_DRIVER {
  QVX_MODULE_INTERFACE head;
  void* slots[7];
};
struct QVX_APP_DRIVER {
  QVX_MODULE_INTERFACE head;
  void* slots[13];
};

static_assert(offsetof(QVX_MODULE_INTERFACE, version) == 4 && offsetof(QVX_MODULE_INTERFACE, entry) == 8);
static_assert(offsetof(QVX_MODULE_INTERFACE, handle) == 16 && offsetof(QVX_MODULE_INTERFACE, user) == 24);
static_assert(offsetof(QVX_MODULE_INTERFACE, name) == 32 &&
              offsetof(QVX_MODULE_INTERFACE, description) == 40);
static_assert(offsetof(QVX_MODULE_INTERFACE, module_version) == 48);
static_assert(offsetof(QVX_MODULE_INTERFACE, reserved) == 56 && sizeof(QVX_MODULE_INTERFACE) == 64);
static_assert(offsetof(QVX_PLATFORM_DRIVER, open_window) == 64 &&
              offsetof(QVX_PLATFORM_DRIVER, command) == 88);
static_assert(sizeof(QVX_PLATFORM_DRIVER) == 64 + 5 * 8);
static_assert(offsetof(QVX_GUI_DRIVER, init) == 64 && offsetof(QVX_GUI_DRIVER, shutdown) == 104);
static_assert(sizeof(QVX_GUI_DRIVER) == 64 + 7 * 8);
static_assert(sizeof(QVX_GUI_MODULE) == 64 + 3 * 8 && sizeof(QVX_AVIO_DRIVER) == 64 + 7 * 8);
static_assert(sizeof(QVX_APP_DRIVER) == 64 + 13 * 8);

// --- initialisers (each answers 0) ---
QVX_INTF_API int QVX_MODULE_INTERFACE_Init(QVX_MODULE_INTERFACE* record, uint32_t id, uint32_t version,
                                           uint64_t user);
QVX_INTF_API int QVX_PLATFORM_DRIVER_Init(QVX_PLATFORM_DRIVER* record, uint64_t user);
QVX_INTF_API int QVX_GUI_DRIVER_Init(QVX_GUI_DRIVER* record, uint64_t user);
QVX_INTF_API int QVX_GUI_MODULE_Init(QVX_GUI_MODULE* record, uint64_t user);
QVX_INTF_API int QVX_AVIO_DRIVER_Init(QVX_AVIO_DRIVER* record, uint64_t user);
QVX_INTF_API int QVX_APP_DRIVER_Init(QVX_APP_DRIVER* record);

// --- opening and closing ---
// Loads the module, resolves the entry and calls it with op 0. Answers int 0 when the module
// opened, the module's negative int when it refused, or an error value (-303 for a null record
// or an entry that cannot be resolved, or the module's own error).
QVX_INTF_API var_t QVX_MODULE_INTERFACE_Open(QVX_MODULE_INTERFACE* record, const char* module_name,
                                             const char* entry_symbol, uint64_t arg);
// The entry's answer to op 1; int 0 without an entry; error -303 for a null record.
QVX_INTF_API var_t QVX_MODULE_INTERFACE_Close(QVX_MODULE_INTERFACE* record, uint64_t arg);
// The same as ints: an error value is logged at 'X' and becomes -1.
QVX_INTF_API int QVX_PLATFORM_DRIVER_Open(QVX_PLATFORM_DRIVER* record, const char* module_name,
                                          const char* entry_symbol, uint64_t arg);
QVX_INTF_API int QVX_PLATFORM_DRIVER_Close(QVX_PLATFORM_DRIVER* record, uint64_t arg);
