#pragma once
// QVX_IMAGE: the one image description of the system, a fixed-size record of up to four
// pixel planes inside one buffer. Pixel formats are known by four-character code (fourcc,
// stored little-endian: "NV12" is 0x3231564E). This header also holds the pixel converters
// used on camera frames, the process-wide registry of image file formats, and pixel regions
// (roi_t) of rectangles, ellipses and circles with an iterator over their rows.
//
// The QVi container that uses the registry as its fallback is in image/qvi.h.
#include <cstdint>

#include "qvx_api.h"
#include "qvx_types.h"

struct QVX_STREAM;

constexpr uint32_t QVX_FOURCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t QVX_CODEC_RAW = QVX_FOURCC('R', 'A', 'W', ' ');

// flags bit 7: the record owns the buffer in plane 0 (QVX_IMAGE_Free releases it)
constexpr uint8_t QVX_IMAGE_OWNS_BUFFER = 0x80;

#pragma pack(push, 1)
// One plane; 36 bytes because QVX_IMAGE_Attach writes it raw.
struct QVX_PXL_PLANE {
  uint32_t id;          // channel letters, blank padded: "Y   ", "UV  ", "BGRA", "Yuv "
  tag_size2_i16 size;   // pixels; packed as height << 16 | width
  tag_vec2_i16 stride;  // x: bytes to the next pixel, y: bytes to the next row
  uint8_t* data;        // first byte of the plane (plane 0: the buffer); offset when serialised
  uint8_t reserved[16];
};

struct QVX_IMAGE {
  uint32_t pixel_format;
  uint32_t buffer_size;
  uint8_t plane_count;  // 1 to 4
  uint8_t flags;        // QVX_IMAGE_OWNS_BUFFER, other bits 0
  uint8_t reserved0[2];
  uint32_t codec;  // "RAW ", or "LZ4 " for an LZ4 payload inside a QVi container
  uint8_t reserved1[8];
  QVX_PXL_PLANE planes[4];
};
#pragma pack(pop)
static_assert(sizeof(QVX_PXL_PLANE) == 36 && sizeof(QVX_IMAGE) == 168);

// An extra data block handed to a save handler (for example a "mesh" chunk).
struct QVX_IMAGE_CHUNK {
  uint32_t type;
  uint32_t length;
  const void* data;
};
static_assert(sizeof(QVX_IMAGE_CHUNK) == 16);

// Handlers of the format registry.
// Chunk callback of a load handler: non-zero continues, 0 stops.
typedef int (*QVX_IMAGE_CHUNK_CB)(void* user, uint32_t type, uint32_t length, const void* data);
// Bytes consumed, above 0 on success. The callback and user value come unchanged from
// QVX_IMAGE_LoadFromStream.
typedef int64_t (*QVX_IMAGE_LOAD_FUNC)(QVX_IMAGE* image, QVX_STREAM* stream, QVX_IMAGE_CHUNK_CB callback,
                                       void* user);
// Bytes written.
typedef int64_t (*QVX_IMAGE_SAVE_FUNC)(const QVX_IMAGE* image, QVX_STREAM* stream, const char* format,
                                       const QVX_IMAGE_CHUNK* chunks, int count);

// One registry slot (32 bytes).
struct QVX_IMAGE_FORMAT {
  char name[16];  // at most 9 characters and a zero
  QVX_IMAGE_LOAD_FUNC load;
  QVX_IMAGE_SAVE_FUNC save;
};
static_assert(sizeof(QVX_IMAGE_FORMAT) == 32);

constexpr int QVX_IMAGE_FORMAT_SLOTS = 10;
// The registry: process-wide and unguarded. A program registers its formats at start, before
// other threads load or save images; it never shrinks.
QVX_CORE_API extern QVX_IMAGE_FORMAT qvx_image_formats[QVX_IMAGE_FORMAT_SLOTS];
QVX_CORE_API extern int32_t qvx_image_format_count;

// --- record and buffer ----------------------------------------------------------------------
// Buffer size for the format. With a record, also lays the planes out over buffer, sets
// flags 0 and codec "RAW "; a null record only sizes. Unknown codes log "Unknown format %c%c%c%c"
// and answer width x height.
QVX_CORE_API uint32_t QVX_IMAGE_Init(QVX_IMAGE* image, uint32_t width, uint32_t height, uint32_t fourcc,
                                     void* buffer);
QVX_CORE_API uint32_t GetImageBufferSize(uint32_t width, uint32_t height, uint32_t fourcc);
// Frees plane 0's data when the record owns it, and clears the bit.
QVX_CORE_API void QVX_IMAGE_Free(QVX_IMAGE* image);
// Turns every plane's data into its offset from plane 0's data; an owned buffer is freed first.
QVX_CORE_API void QVX_IMAGE_DataToOffset(QVX_IMAGE* image);
// Slot index, or 0xFFFFFFFF when all slots are used. The name is cut to 9 characters.
QVX_CORE_API uint32_t QVX_IMAGE_RegisterImageFormat(const char* name, QVX_IMAGE_LOAD_FUNC load,
                                                    QVX_IMAGE_SAVE_FUNC save);

// --- pixel converters (no size validation: the caller provides buffers of the stated sizes)
// Swaps bytes 0 and 2 of every 4-byte pixel, in pairs; answers the even number of pixels
// converted (an odd last pixel stays as it was). dst may equal src.
QVX_CORE_API int bgra_to_rgba(uint32_t* dst, const uint32_t* src, int count);
// size is height << 16 | width. h_to_v: count images side by side -> one after another.
QVX_CORE_API int h_to_v(void* dst, const void* src, int32_t size, uint32_t bytes_per_pixel, uint32_t count);
QVX_CORE_API int v_to_h(void* dst, const void* src, int32_t size, uint32_t bytes_per_pixel, uint32_t count);
// One NV12 frame (w x h luma, then interleaved U, V at half resolution) to B, G, R, 255 with
// the BT.601 integer formulas. stride is row step << 16 | pixel step (signed 16-bit each);
// pixel step 0 means 4, row step 0 means pixel step x width.
QVX_CORE_API int nv12_to_bgra(void* dst, const void* src, int32_t size, int32_t stride);
// count NV12 frames stored one after another, side by side into one BGRA picture.
QVX_CORE_API int v_nv12_to_h_bgra(void* dst, const void* src, int32_t size, int32_t pixel_stride,
                                  int32_t count);

// --- regions ----------------------------------------------------------------------------
struct roi_t {
  tag_rect_i16* areas;  // svec, element size 8; owned by the region
  uint16_t width;
  uint16_t height;
  int16_t row_stride;
  int16_t pixel_stride;
};

// Row iterator: each step yields row y, columns left .. right - 1.
struct roit_t {
  roi_t* roi;
  int16_t area;  // -1 before the first area
  int16_t area_count;
  int16_t pixel_stride;
  int16_t row_stride;
  int16_t left;
  int16_t y;
  int16_t right;
  int16_t bottom;
  int16_t x;  // start column of the current row
};

// Empty region over a grid (any earlier areas are not released: the record may be fresh).
QVX_CORE_API roi_t* roi_zero(roi_t* roi, uint16_t width, uint16_t height, uint16_t pixel_stride,
                             uint16_t row_stride);
QVX_CORE_API roi_t* roi_full(roi_t* roi, uint16_t width, uint16_t height, uint16_t pixel_stride,
                             uint16_t row_stride);
// A whole plane; a negative number counts from the last plane. An invalid number logs
// "Invalid plane_no %d/%d" and leaves the region zeroed.
QVX_CORE_API roi_t* roi_from_image(roi_t* roi, const QVX_IMAGE* image, int plane_no);
QVX_CORE_API void roi_free(roi_t* roi);
// Appends unless empty (right - left < 1 or bottom - top < 1).
QVX_CORE_API roi_t* roi_add_rect(roi_t* roi, tag_rect_i16 rect);
// centre cy << 16 | cx, radii ry << 16 | rx; radii below 2 add nothing.
QVX_CORE_API roi_t* roi_add_ellipse(roi_t* roi, uint32_t centre, int32_t radii);
QVX_CORE_API roi_t* roi_add_ellipse_by_rect(roi_t* roi, tag_rect_i16 rect);
QVX_CORE_API roi_t* roi_add_circle(roi_t* roi, uint32_t centre, uint16_t radius);
// Merges overlapping areas into their bounding rectangles until no two overlap.
QVX_CORE_API roi_t* roi_union(roi_t* roi);
// Drops areas outside the clip and cuts the others to it.
QVX_CORE_API roi_t* roi_clip(roi_t* roi, tag_rect_i16 clip);
// 1 and the iterator before the first area; 0 (logged) when a part is missing.
QVX_CORE_API int roit_init(roit_t* it, roi_t* roi);
QVX_CORE_API void roit_reset(roit_t* it);
// 1 with the next span in (y, left, right, x); 0 when all areas are done.
QVX_CORE_API int roit_next(roit_t* it);
