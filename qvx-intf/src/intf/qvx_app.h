#pragma once
// Process-wide interface registry, application records, the clipboard and the library version.
#include <pthread.h>

#include <cstdint>

#include "comm/qvx_msg.h"
#include "qvx_intf_api.h"

// --- registry (process-wide, unsynchronised) ---
typedef uint64_t (*qvx_interface_fn)(uint64_t a, uint32_t fourcc, uint32_t b);

// Appends {name, fn}; answers 1.
QVX_INTF_API int register_interface(const char* name, qvx_interface_fn fn);
// fn(a, fourcc of the name's first four characters, b) of the item named name; 0 when there is
// none or its function is null.
QVX_INTF_API uint64_t query_interface(const char* name, uint64_t a, uint32_t b);
// Removes the item whose function is fn (found by function, not by name); answers 1.
QVX_INTF_API int unregister_interface(qvx_interface_fn fn);

// --- application records ---
struct QVX_APP {
  void* vec;  // svec handle
  uint64_t words[11];
};
static_assert(sizeof(QVX_APP) == 96);

// Followed by caller-sized extra bytes.
struct QVX_APP_DEVICE {
  void* data;
  uint32_t id;
  void* list;  // svec of 8-byte elements
  uint64_t word;
  pthread_mutex_t mutex;
  QVX_MSG_BUFFER buffer;  // data starts with {id, "    "}
  uint64_t tail[2];
};

QVX_INTF_API int QVX_APP_Init(QVX_APP* app);
QVX_INTF_API void QVX_APP_Free(QVX_APP* app);
// Null when the allocation fails.
QVX_INTF_API QVX_APP_DEVICE* QVX_APP_DEVICE_new(void* data, uint32_t id, int extra_bytes,
                                                uint16_t buffer_size);
// A buffer size whose capacity (size + 8) passes 65535 bytes leaves the buffer without an array.
QVX_INTF_API void QVX_APP_DEVICE_init(QVX_APP_DEVICE* device, void* data, uint32_t id, uint16_t buffer_size);
QVX_INTF_API void QVX_APP_DEVICE_free(QVX_APP_DEVICE* device);
QVX_INTF_API void QVX_APP_DEVICE_delete(QVX_APP_DEVICE* device);

// --- clipboard ---
// 0 when the text (UTF-8 as it is) was placed on the desktop's clipboard, -1 otherwise (null text,
// no desktop display). The platform driver's process_events serves the clipboard to other programs.
QVX_INTF_API int copy_text_to_clipboard(const char* text);

// --- version ---
QVX_INTF_API uint32_t qvx_intf_version();
