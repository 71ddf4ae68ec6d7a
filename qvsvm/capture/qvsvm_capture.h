#pragma once
// Capture drivers and devices of the core. A driver is a table of eight capture operations
// filled by an initialiser found by name ("init_interface_of_" + the driver's path) in the
// capture-interface table; a device is one open stream of one driver with its image format,
// its current frame, that frame as an image record and a GL texture. Only the first four
// devices of the core's list are opened, captured, released, dumped and closed.
#include <GLES2/gl2.h>

#include <cstdint>
#include <vector>

#include "qvx/qvx_core.h"
#include "qvx/qvx_var.h"
#include "qvx_types.h"

// One plane of an image record.
struct QV_PXL_PLANE {
  size2_i16 size;
  int32_t bytes_per_line;
  uint8_t* data;  // a frame's pixels; never taken from the configuration
};

// An image format as configured, and a frame's image as a driver describes it.
struct QV_IMAGE {
  uint32_t pixel_format;  // four-character code
  int32_t buffer_size;
  int32_t plane_count;
  QV_PXL_PLANE planes[4];
  // How capture dumps store the frame: "LZ4 " (QVX_CODEC_LZ4) one LZ4 block per plane, any
  // other code (0, "RAW ") the raw buffer. Configured as the format's "codec".
  uint32_t codec;
};

// The eight capture operations, in their order.
struct QV_CAPTURE_INTERFACE {
  void* (*open)(const char* dev_id, const QV_IMAGE* format, qv::qv_var_t options);
  int (*set)(void* handle, const char* key, const void* value);
  void (*close)(void* handle);
  void* (*grab)(void* handle);
  int (*get_image)(void* frame, QV_IMAGE* image);
  void (*release_image)(void* frame);
  int (*upload)(void* frame, GLuint* texture);
  void (*release_frame)(void* frame);
};

// Fills the operations; non-zero on success.
typedef int (*capture_interface_init_fn)(QV_CAPTURE_INTERFACE* iface);
// The process's capture-interface table: {initialiser name, initialiser} entries.
qv::rcm_named_entry* CaptureInterfaceTable();

class TQVVideoCaptureDriver {
 public:
  virtual ~TQVVideoCaptureDriver();
  QV_CAPTURE_INTERFACE iface{};
  // A member of the configuration root, which owns it.
  qv::qv_var_t options = qv::QV_UNDEFINED;
  char* path = nullptr;  // rcm text: names the interface
};

class TQVVideoCaptureDevice {
 public:
  virtual ~TQVVideoCaptureDevice();
  void* handle = nullptr;  // null until opened
  TQVVideoCaptureDriver* driver = nullptr;
  char* dev_id = nullptr;                   // rcm text
  qv::qv_var_t options = qv::QV_UNDEFINED;  // owned by the configuration root
  QV_IMAGE* image_format = nullptr;         // an entry of the core's image formats
  void* frame = nullptr;                    // from grab to the frame's release
  QV_IMAGE image{};                         // the current frame as the driver describes it
  GLuint texture = 0;
  char* text = nullptr;  // rcm text
};

// What the configuration sets of a driver and a device (the classes are filled from these).
struct CaptureDriverFields {
  char* path = nullptr;
  qv::qv_var_t options = qv::QV_UNDEFINED;
};
struct CaptureDeviceFields {
  TQVVideoCaptureDriver* driver = nullptr;
  char* dev_id = nullptr;
  QV_IMAGE* image_format = nullptr;
  qv::qv_var_t options = qv::QV_UNDEFINED;
};

// Type descriptions of the configuration's "capture" records.
extern const qv::qv_typeinfo_t kImageFormatInfo;
extern const qv::qv_typeinfo_t kCaptureDriverInfo;
extern const qv::qv_typeinfo_t kCaptureDeviceInfo;

// What the scene classes take of a device: the size of its image format's first plane ({0, 0}
// for none), and its current frame bound to GL_TEXTURE_2D through the driver's upload
// operation (false when there is nothing to bind).
size2_i16 CaptureDeviceImageSize(const TQVVideoCaptureDevice* device);
bool CaptureDeviceBindFrame(TQVVideoCaptureDevice* device);

// A capture dump's record of an "LZ4 " image: one byte holding the plane count (up to 4), then
// per plane a 3-byte little-endian length and that many bytes of one LZ4 block of the plane's
// bytes_per_line x height bytes (an empty block for a plane without data). false, logged and
// nothing in *record, when a plane's block is longer than three bytes can count.
constexpr uint32_t kCaptureRecordMaxBlock = 0xFFFFFF;
bool CaptureRecordLz4(const QV_IMAGE& image, std::vector<uint8_t>* record);
// The bytes a plane holds: bytes_per_line x height, 0 without data.
uint32_t CapturePlaneBytes(const QV_PXL_PLANE& plane);

// The device handle of the capture device of that camera (index 0 .. min(cameras, 4) - 1),
// null otherwise or without a device; flips from the camera's area (left right of right: x,
// top below bottom: y).
void* GetCameraCaptureFlip(int camera, bool* flip_x, bool* flip_y);
