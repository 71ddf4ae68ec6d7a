// Capture objects of the core: built from the configuration's "capture" member, opened once,
// captured and released every frame, dumped on request and closed with the core.
#include "capture/qvsvm_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chars.h"
#include "codec.h"
#include "driver/qv_cap_file.h"
#include "frame/qvsvm_image_output.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_main.h"
#include "host/qvsvm_records.h"
#include "image/qvx_image.h"
#include "plat_desktop.h"
#include "plat_egl_x11.h"
#include "plat_svm_device.h"
#include "plat_svm_swap.h"
#include "plat_svm_window.h"
#include "render/qvsvm_gl_check.h"
#include "scene/qvsvm_camera.h"
#include "system/qvx_system.h"

namespace {

// Limits the devices that are opened, captured and dumped, and also the camera index in
// GetCameraCaptureFlip.
constexpr int kMaxCaptureDevices = 4;
constexpr int kFieldText = 3, kFieldI32 = 14, kFieldI16 = 13, kFieldNested = 4, kFieldRaw = 0;
constexpr int kFieldNamed = 2;  // stores nothing itself: only its converter writes

// Packs the text into a four-character code. A negative length means that the text is
// zero-terminated and is measured here.
int fourcc_field(void* field, const char* text, int length) {
  const uint32_t code = fourcc_strn_(text, length < 0 ? strlen(text) : (size_t)length);
  memcpy(field, &code, sizeof code);
  return 1;
}

// Resolves a configured name to an object the core has already registered and stores the pointer.
// An unknown name, or no current core, stores null and answers 0, so a device can end up without
// driver or format and later code has to test for that.
template <class T>
int named_field(void* field, const char* text, bool (TQVSVM::*find)(const char*, T**)) {
  TQVSVM* core = g_core.load();
  T* found = nullptr;
  if (core) (core->*find)(text, &found);
  memcpy(field, &found, sizeof found);
  return found != nullptr;
}

int driver_field(void* field, const char* text, int) {
  return named_field<TQVVideoCaptureDriver>(field, text, &TQVSVM::FindCaptureDriver);
}
int image_format_field(void* field, const char* text, int) {
  return named_field<void>(field, text, &TQVSVM::FindImageFormat);
}

// An array of at most four planes also sets the plane count.
int planes_array(void* record, int n, void**) {
  // A list of 5 entries fills four planes and leaves plane_count alone.
  if (n <= 4) static_cast<QV_IMAGE*>(record)->plane_count = n;
  return n < 4 ? n : 4;
}

const qv::qv_field_t kPlaneSizeFields[] = {
    {"width", kFieldI16, 2, offsetof(size2_i16, width), 1, {}, nullptr},
    {"height", kFieldI16, 2, offsetof(size2_i16, height), 1, {}, nullptr},
};
// The third value is the number of rows in the field table, and it is written by hand here and in
// the descriptions below. It has to follow when a row is added or removed.
const qv::qv_typeinfo_t kPlaneSizeInfo = {"size2_i16", 4, 2, kPlaneSizeFields, nullptr, nullptr};

// A plane's "data" is not read: a configured value is no address the core could use.
const qv::qv_field_t kPlaneFields[] = {
    {"size", kFieldNested, 4, offsetof(QV_PXL_PLANE, size), 1, {.nested = &kPlaneSizeInfo}, nullptr},
    {"bytes_per_line", kFieldI32, 4, offsetof(QV_PXL_PLANE, bytes_per_line), 1, {}, nullptr},
};
const qv::qv_typeinfo_t kPlaneInfo = {"QV_PXL_PLANE", sizeof(QV_PXL_PLANE), 2, kPlaneFields, nullptr,
                                      nullptr};

const qv::qv_field_t kImageFormatFields[] = {
    {"pixel_format", 10, 4, offsetof(QV_IMAGE, pixel_format), 1, {.convert = fourcc_field}, nullptr},
    {"buffer_size", kFieldI32, 4, offsetof(QV_IMAGE, buffer_size), 1, {}, nullptr},
    {"plane_count", kFieldI32, 4, offsetof(QV_IMAGE, plane_count), 1, {}, nullptr},
    {"planes",
     kFieldNested,
     sizeof(QV_PXL_PLANE),
     offsetof(QV_IMAGE, planes),
     4,
     {.nested = &kPlaneInfo},
     planes_array},
    {"codec", 10, 4, offsetof(QV_IMAGE, codec), 1, {.convert = fourcc_field}, nullptr},
};

// The offsets refer to CaptureDriverFields, a plain staging struct, not to the driver class.
// CreateCaptureObjects fills that struct and copies its members over, so a new field needs a row
// here and an assignment there.
const qv::qv_field_t kDriverFields[] = {
    {"path", kFieldText, 8, offsetof(CaptureDriverFields, path), 1, {}, nullptr},
    {"options", kFieldRaw, 8, offsetof(CaptureDriverFields, options), 1, {}, nullptr},
};

// Driver and image format are given by name and resolved while the struct is filled, which is why
// both lists must exist before the first device is read.
const qv::qv_field_t kDeviceFields[] = {
    {"driver", kFieldNamed, 8, offsetof(CaptureDeviceFields, driver), 1, {.convert = driver_field}, nullptr},
    {"dev_id", kFieldText, 8, offsetof(CaptureDeviceFields, dev_id), 1, {}, nullptr},
    {"image_format",
     kFieldNamed,
     8,
     offsetof(CaptureDeviceFields, image_format),
     1,
     {.convert = image_format_field},
     nullptr},
    {"options", kFieldRaw, 8, offsetof(CaptureDeviceFields, options), 1, {}, nullptr},
};

// The GL error checks around a capture GL call (the renderer's wording).
#define CAPTURE_GL_CALL(...)                                                                             \
  do {                                                                                                   \
    if (GLenum e_ = glGetError(); e_ != GL_NO_ERROR)                                                     \
      log_line('!', __FILE__, __func__, __LINE__, "Previous GL error detected - %s", QvGlErrorName(e_)); \
    __VA_ARGS__;                                                                                         \
    if (GLenum e_ = glGetError(); e_ != GL_NO_ERROR)                                                     \
      log_line('!', __FILE__, __func__, __LINE__, "gl_assert! %s failed: %s", #__VA_ARGS__,              \
               QvGlErrorName(e_));                                                                       \
  } while (0)

// Devices configured beyond the fourth stay in the list but are not touched by the loops that use
// this count.
int device_count(const TQVSVM* core) {
  const int n = qv::rcm_length(core->capture_devices);
  return n < kMaxCaptureDevices ? n : kMaxCaptureDevices;
}

// The list stores untyped pointers; the cast holds because CreateCaptureObjects puts nothing but
// devices into it.
TQVVideoCaptureDevice* device_at(const TQVSVM* core, int i) {
  return static_cast<TQVVideoCaptureDevice*>(core->capture_devices[i].data);
}

// Tests open and set, the two entries InitVideoCaptureDevices calls. It is false for a device
// whose driver name was not found, or whose driver failed to initialise and left them empty.
bool interface_filled(const TQVVideoCaptureDriver* d) { return d && d->iface.open && d->iface.set; }

// Plane 0 of the frame's image, width x height x 4 bytes, to "cap_dev%d.raw".
void save_frame_raw(const TQVVideoCaptureDevice* dev, int index) {
  const QV_PXL_PLANE& p = dev->image.planes[0];
  if (!p.data || p.size.width <= 0 || p.size.height <= 0) return;
  char path[32];
  snprintf(path, sizeof path, "cap_dev%d.raw", index);
  // The factors are widened before multiplying, so the product is computed in size_t; 1280 x 800
  // gives 4096000 bytes.
  WriteImageOutput(path, p.data, (size_t)p.size.width * (size_t)p.size.height * 4, false);
}

}  // namespace

const qv::qv_typeinfo_t kImageFormatInfo = {"QV_IMAGE",         sizeof(QV_IMAGE), 5,
                                            kImageFormatFields, nullptr,          nullptr};
const qv::qv_typeinfo_t kCaptureDriverInfo = {
    "TQVVideoCaptureDriver", sizeof(CaptureDriverFields), 2, kDriverFields, nullptr, nullptr};
const qv::qv_typeinfo_t kCaptureDeviceInfo = {
    "TQVVideoCaptureDevice", sizeof(CaptureDeviceFields), 4, kDeviceFields, nullptr, nullptr};

// Built on the first call and kept for the life of the process. The name ending in "cap_v4l2" is
// bound to the file driver's initialiser, so a driver configured with that path gets the file
// interface.
qv::rcm_named_entry* CaptureInterfaceTable() {
  static qv::rcm_named_entry* table = [] {
    qv::rcm_named_entry* t = nullptr;
    qv::rcm_named_add(&t, "init_interface_of_cap_v4l2", reinterpret_cast<void*>(&init_interface_of_cap_file));
    return t;
  }();
  return table;
}

TQVVideoCaptureDriver::~TQVVideoCaptureDriver() {
  options = qv::QV_UNDEFINED;
  qv::rcm_free(&path);
}

// Frees the strings the device owns. Driver and image format are left alone, because they belong
// to the core's lists and several devices may share them.
TQVVideoCaptureDevice::~TQVVideoCaptureDevice() {
  qv::rcm_free(&text);
  options = qv::QV_UNDEFINED;
  qv::rcm_free(&dev_id);
}

// Image formats, then drivers, then devices, each in member order.
void TQVSVM::CreateCaptureObjects() {
  qv::qv_var_t capture = qv::var_find_dotted(root, "capture", -1);
  auto each_member = [&](const char* key, auto make) {
    qv::qv_var_t list = qv::var_find_dotted(capture, key, -1);
    // A missing or wrongly typed member is skipped, which leaves that list empty without an error.
    if (qv::var_get_type(list) != qv::QV_TYPE_OBJ) return;
    qv::qv_member* m = qv::var_get_obj(list);
    for (int32_t i = 0; i < qv::rcm_length(m); ++i) make(m[i].key ? m[i].key : "", m[i].value);
  };
  if (qv::var_get_type(capture) != qv::QV_TYPE_OBJ) return;
  each_member("image_format", [&](const char* name, qv::qv_var_t v) {
    // Zeroed memory, so members the configuration leaves out read as 0 or null. It comes from
    // calloc, so it has to be given back with free, unlike the drivers and devices, which are made
    // with new.
    auto* f = static_cast<QV_IMAGE*>(calloc(1, sizeof(QV_IMAGE)));
    if (!f) return;
    qv::rcm_named_add(&image_formats, name, f);
    qv::var_fill_struct(f, v, &kImageFormatInfo);
  });
  each_member("driver", [&](const char* name, qv::qv_var_t v) {
    auto* d = new TQVVideoCaptureDriver();
    qv::rcm_named_add(&capture_drivers, name, d);
    // Filled through the staging struct and then copied; path becomes the driver's own string and
    // is freed in its destructor.
    CaptureDriverFields f;
    qv::var_fill_struct(&f, v, &kCaptureDriverInfo);
    d->path = f.path;
    d->options = f.options;
  });
  each_member("device", [&](const char* name, qv::qv_var_t v) {
    auto* d = new TQVVideoCaptureDevice();
    qv::rcm_named_add(&capture_devices, name, d);
    CaptureDeviceFields f;
    qv::var_fill_struct(&f, v, &kCaptureDeviceInfo);
    d->driver = f.driver;
    d->dev_id = f.dev_id;
    d->image_format = f.image_format;
    d->options = f.options;
  });
}

// Binds each driver's interface, then opens and starts the devices. A failure is logged and makes
// the result false, but the remaining drivers and devices are still tried.
bool TQVSVM::InitVideoCaptureDevices() {
  if (flags.load() & QVSVM_CAPTURE_READY) return true;
  bool ok = true;
  for (int32_t i = 0; i < qv::rcm_length(capture_drivers); ++i) {
    auto* d = static_cast<TQVVideoCaptureDriver*>(capture_drivers[i].data);
    char* name = nullptr;
    // The path is a name suffix here, not a file to load: "cap_v4l2" looks up
    // "init_interface_of_cap_v4l2" in the table.
    qv::rcm_printf(&name, "init_interface_of_%s", d->path ? d->path : "");
    qv::rcm_named_entry* e = qv::rcm_named_find(CaptureInterfaceTable(), name);
    if (!e) {
      QVX_LOG('!', "Cannot find initialize function %s", name ? name : "");
      ok = false;
    } else if (!reinterpret_cast<capture_interface_init_fn>(e->data)(&d->iface)) {
      QVX_LOG('!', "%s failed", name);
      ok = false;
    }
    qv::rcm_free(&name);
  }
  QV_DISPLAY* d0 = Display0();
  for (int i = 0; i < device_count(this); ++i) {
    TQVVideoCaptureDevice* dev = device_at(this, i);
    // Guards against a missing driver and an empty interface; the handle is then not assigned, and
    // the test below reports the device as not opened.
    if (interface_filled(dev->driver))
      dev->handle = dev->driver->iface.open(dev->dev_id ? dev->dev_id : "", dev->image_format, dev->options);
    if (!dev->handle) {
      QVX_LOG('!', "Cannot open %s", dev->dev_id ? dev->dev_id : "");
      ok = false;
      continue;
    }
    const QV_CAPTURE_INTERFACE& io = dev->driver->iface;
    // Base directory and render context are handed over before the state changes to "playing", so
    // the driver has both when it starts. Without a display the context is null.
    io.set(dev->handle, "base", base_dir ? base_dir : "");
    io.set(dev->handle, "rc", d0 ? &d0->rc : nullptr);
    io.set(dev->handle, "state", "playing");
  }
  // Set even when something failed, so a repeated call answers true at once and does not retry.
  // CloseCaptureDevices clears it again.
  flags |= QVSVM_CAPTURE_READY;
  return ok;
}

// Fetches one frame per device and uploads it to the device's texture. The frames stay held until
// ReleaseCaptureFrames, which has to run before the next capture overwrites the pointers.
bool TQVSVM::CaptureCameras() {
  bool ok = true;
  const int n = device_count(this);
  for (int i = 0; i < n; ++i) {
    TQVVideoCaptureDevice* dev = device_at(this, i);
    dev->frame = dev->handle ? dev->driver->iface.grab(dev->handle) : nullptr;
    // A device without a frame keeps its previous image and texture; the others are still
    // captured, but the result is false.
    if (!dev->frame) {
      ok = false;
      continue;
    }
    const QV_CAPTURE_INTERFACE& io = dev->driver->iface;
    io.get_image(dev->frame, &dev->image);
    std::atomic<bool>& save = ProcessState().capture_save;
    if (save.load()) {
      save_frame_raw(dev, i);
      // The request is cleared at the last device, not the first, so that the devices before it
      // can save their frames from the same round.
      if (i == n - 1) save.store(false);
    }
    // The texture is passed by address because the upload may set it, so binding comes afterwards.
    // The wrap parameters then apply to the bound texture.
    io.upload(dev->frame, &dev->texture);
    if (dev->texture) glBindTexture(GL_TEXTURE_2D, dev->texture);
    CAPTURE_GL_CALL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    CAPTURE_GL_CALL(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
  }
  // The presence of this file is the switch: as long as it exists, the frames are dumped on every
  // capture.
  if (plat_path_exists(plat_device_path("/run/media/sda1/capture.json").c_str()))
    DumpCaptureFrames(plat_device_path("/run/media/sda1/cap.dev%d.raw").c_str());
  return ok;
}

// The frame pointer is cleared once released, so a frame is never given back twice.
void TQVSVM::ReleaseCaptureFrames() {
  for (int i = 0; i < device_count(this); ++i) {
    TQVVideoCaptureDevice* dev = device_at(this, i);
    if (!dev->frame) continue;
    // Both calls take the frame, so the pointer is cleared after the second.
    dev->driver->iface.release_frame(dev->frame);
    dev->driver->iface.release_image(dev->frame);
    dev->frame = nullptr;
  }
}

// Writes the held frames to files named by pattern, which is used as a printf format and must
// contain exactly one int conversion, such as the %d in "cap.dev%d.raw". The result is the number
// of devices considered, not the number of files written.
int32_t TQVSVM::DumpCaptureFrames(const char* pattern) {
  const int n = device_count(this);
  for (int i = 0; i < n; ++i) {
    TQVVideoCaptureDevice* dev = device_at(this, i);
    if (!dev->frame) continue;
    char path[4096];
    snprintf(path, sizeof path, pattern, i);
    const QV_IMAGE& img = dev->image;
    // LZ4 images are written as a record with all their planes; other codecs write plane 0 as it
    // lies in memory.
    if (img.codec == QVX_CODEC_LZ4) {
      std::vector<uint8_t> record;
      if (!CaptureRecordLz4(img, &record)) continue;  // logged; the other devices still dump
      // A failed write ends the loop, whereas an image that cannot be packed just skips its
      // device.
      if (!WriteImageOutput(path, record.data(), record.size(), true)) break;
      continue;
    }
    const uint32_t bytes = GetImageBufferSize((uint32_t)img.planes[0].size.width,
                                              (uint32_t)img.planes[0].size.height, img.pixel_format);
    if (!WriteImageOutput(path, img.planes[0].data, img.planes[0].data ? bytes : 0, true)) break;
  }
  return n;
}

// Size of a plane with its line padding: 3840 bytes per line and 1080 lines give 4147200. A plane
// without data or with a non-positive measure counts as 0 bytes.
uint32_t CapturePlaneBytes(const QV_PXL_PLANE& plane) {
  if (!plane.data || plane.bytes_per_line <= 0 || plane.size.height <= 0) return 0;
  return (uint32_t)plane.bytes_per_line * (uint32_t)plane.size.height;
}

// The record is one byte with the plane count, then for each plane a three-byte length and its LZ4
// block. Two planes packed to 100 and 50 bytes take 1 + 3 + 100 + 3 + 50 = 157 bytes. On failure
// the record is emptied, so no half-written one can be used.
bool CaptureRecordLz4(const QV_IMAGE& image, std::vector<uint8_t>* record) {
  const int planes = image.plane_count < 0 ? 0 : image.plane_count > 4 ? 4 : image.plane_count;
  record->assign(1, (uint8_t)planes);
  for (int p = 0; p < planes; ++p) {
    const uint32_t raw = CapturePlaneBytes(image.planes[p]);
    // Called without a destination to learn how much room the block may need; the real call
    // follows once the record has grown.
    const uint32_t bound = compress(QVX_CODEC_LZ4, nullptr, 0, image.planes[p].data, raw);
    // An index rather than a pointer, because the resize may move the buffer.
    const size_t at = record->size();
    record->resize(at + 3 + bound);
    const uint32_t packed =
        raw ? compress(QVX_CODEC_LZ4, record->data() + at + 3, bound, image.planes[p].data, raw) : 0;
    // the length has three bytes: a plane whose block needs more cannot be recorded
    if ((raw && packed == 0) || packed > kCaptureRecordMaxBlock) {
      QVX_LOG('!', "Plane %d of %u bytes does not fit a capture record", p, raw);
      record->clear();
      return false;
    }
    // Lowest byte first: 70000 is stored as 0x70, 0x11, 0x01. An empty plane gets three zero bytes
    // and no block.
    for (int b = 0; b < 3; ++b) (*record)[at + (size_t)b] = (uint8_t)(packed >> (8 * b));
    // Cuts the unused part of the bound, so that the next plane starts right behind this block.
    record->resize(at + 3 + packed);
  }
  return true;
}

namespace {

// The fence goes first because its release needs the display that RC_Free is about to give up. The
// windows follow once the context is gone.
void free_display(QV_DISPLAY* d) {
  plat_svm_fence_release(d->rc.display, &d->frame_fence);
  RC_Free(&d->rc);
  if (d->own_window) plat_window_destroy(d->own_window);
  if (d->offscreen_window) plat_offscreen_window_destroy(d->offscreen_window);
  qv::rcm_free(&d->desc);
  qv::rcm_free(&d->renderer);
  delete d;
}

}  // namespace

// Devices are closed before the displays because InitVideoCaptureDevices gave the drivers a
// pointer to the first display's render context. Cleared handles and display pointers make a
// second call skip what is already closed.
void TQVSVM::CloseCaptureDevices() {
  for (int i = device_count(this) - 1; i >= 0; --i) {
    TQVVideoCaptureDevice* dev = device_at(this, i);
    if (!dev->handle) continue;
    dev->driver->iface.set(dev->handle, "state", "closed");
    dev->handle = nullptr;  // the driver closed it
  }
  for (int32_t i = qv::rcm_length(displays) - 1; i >= 0; --i) {
    if (displays[i].data) free_display(static_cast<QV_DISPLAY*>(displays[i].data));
    displays[i].data = nullptr;
  }
  // With the flag cleared, InitVideoCaptureDevices can open the devices again.
  flags &= ~QVSVM_CAPTURE_READY;
}

// Answers the capture handle of a camera and whether its picture is mirrored. The flips are
// written even if the camera has no device, so a null result does not tell whether they were set;
// for a bad index or without a core they stay untouched.
void* GetCameraCaptureFlip(int camera, bool* flip_x, bool* flip_y) {
  TQVSVM* core = g_core.load();
  if (!core || camera < 0) return nullptr;
  const int cameras = qv::rcm_length(core->cameras);
  if (camera >= (cameras < kMaxCaptureDevices ? cameras : kMaxCaptureDevices)) return nullptr;
  const TQVCamera* cam = static_cast<const TQVCamera*>(core->cameras[camera].data);
  if (!cam) return nullptr;
  // A mirrored picture is configured by swapped edges: left = 1280 with right = 0 means flipped in
  // x.
  if (flip_x) *flip_x = cam->area.left > cam->area.right;
  if (flip_y) *flip_y = cam->area.top > cam->area.bottom;
  return cam->device ? cam->device->handle : nullptr;
}

// The size comes from the configured format, not from the last captured image, so it is known
// before the first frame; without a format it is 0 x 0.
size2_i16 CaptureDeviceImageSize(const TQVVideoCaptureDevice* device) {
  if (!device || !device->image_format) return {0, 0};
  return device->image_format->planes[0].size;
}

// Needs a held frame, so it works between CaptureCameras and ReleaseCaptureFrames and answers
// false outside that span. The null argument means that no texture name is handed back;
// dev->texture stays as it is.
bool CaptureDeviceBindFrame(TQVVideoCaptureDevice* device) {
  if (!device || !device->frame || !device->driver || !device->driver->iface.upload) return false;
  return device->driver->iface.upload(device->frame, nullptr) != 0;
}
