#include "intf/qvx_app.h"

#include <cstdlib>
#include <cstring>

#include "chars.h"
#include "plat_x11.h"
#include "svec.h"
#include "ustr.h"

namespace {

ustrs g_interfaces = nullptr;  // {name, function}; process-wide, unsynchronised

constexpr uint32_t kLibraryVersion = 0x0239012A;
constexpr uint16_t kDeviceHeader = QVX_MSG_HEADER_SIZE;

}  // namespace

int register_interface(const char* name, qvx_interface_fn fn) {
  ustrs_add(&g_interfaces, ustr_from_strn(name, USTR_ZTERM), reinterpret_cast<void*>(fn));
  return 1;
}

uint64_t query_interface(const char* name, uint64_t a, uint32_t b) {
  if (!name) return 0;
  ustrs_item* item = ustrs_item_of_key(g_interfaces, ustr_from_strn(name, USTR_ZTERM));
  if (!item || !item->object) return 0;
  auto fn = reinterpret_cast<qvx_interface_fn>(item->object);
  return fn(a, fourcc_strn_(name, USTR_ZTERM), b);
}

int unregister_interface(qvx_interface_fn fn) {
  if (!fn) return 1;
  const int64_t i = ustrs_index_of_obj(g_interfaces, reinterpret_cast<void*>(fn));
  if (i >= 0) ustrs_delete(&g_interfaces, i, nullptr);
  return 1;
}

int QVX_APP_Init(QVX_APP* app) {
  if (app) *app = QVX_APP{};
  return 0;
}

void QVX_APP_Free(QVX_APP* app) {
  if (app) svec_free(&app->vec);
}

QVX_APP_DEVICE* QVX_APP_DEVICE_new(void* data, uint32_t id, int extra_bytes, uint16_t buffer_size) {
  const size_t extra = extra_bytes > 0 ? size_t(extra_bytes) : 0;
  auto* device = static_cast<QVX_APP_DEVICE*>(std::calloc(1, sizeof(QVX_APP_DEVICE) + extra));
  if (device) QVX_APP_DEVICE_init(device, data, id, buffer_size);
  return device;
}

void QVX_APP_DEVICE_init(QVX_APP_DEVICE* device, void* data, uint32_t id, uint16_t buffer_size) {
  if (!device) return;
  device->data = data;
  device->id = id;
  device->list = nullptr;  // the empty svec
  device->word = 0;
  pthread_mutex_init(&device->mutex, nullptr);
  QVX_MSG_BUFFER_Init(&device->buffer, id, buffer_size, kDeviceHeader);
  device->tail[0] = device->tail[1] = 0;
}

void QVX_APP_DEVICE_free(QVX_APP_DEVICE* device) {
  if (!device) return;
  svec_free(&device->buffer.data);
  svec_free(&device->list);
}

void QVX_APP_DEVICE_delete(QVX_APP_DEVICE* device) {
  if (!device) return;
  QVX_APP_DEVICE_free(device);
  pthread_mutex_destroy(&device->mutex);
  std::free(device);
}

int copy_text_to_clipboard(const char* text) {
  if (!text) return -1;
  return plat_x11_clipboard_set_text(text, std::strlen(text)) ? 0 : -1;
}

uint32_t qvx_intf_version() { return kLibraryVersion; }
