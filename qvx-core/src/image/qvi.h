#pragma once
// QVi: the framework's own image file. The magic 'Q' 'V' 'i' 0, a varilength header length N,
// a box type byte, N header bytes describing the image record (pixel format, codec, buffer
// size, planes), then the pixel buffer, raw or as one LZ4 block.
//
// Box type 1 is the binary header (16 bytes, then 24 per plane: size, row stride, data offset;
// at most 112 bytes); box type 3 is the same description as JSON text
//   {"pf":"NV12","bsz":48,"c":"RAW ","pl":[{"sz":[8,4],"d":[1,8],"ofs":0}, ...]}
// Headers are checked before anything is allocated: 1 to 4 planes, each at least one pixel
// wide and high, its offset and extent inside the buffer.
//
// Every loader of the framework tries QVi first; a stream that is not QVi goes to the image
// formats registered in the registry (image/qvx_image.h).
#include <cstdint>

#include "image/qvx_image.h"
#include "qvx_api.h"

struct QVX_STREAM;

constexpr uint8_t QVI_BOX_HEADER = 1;       // binary header
constexpr uint8_t QVI_BOX_JSON_HEADER = 3;  // JSON header text
constexpr uint32_t QVI_MAX_HEADER = 112;    // 16 + 4 x 24
constexpr uint32_t QVI_MAX_JSON_HEADER = 4096;

// Result codes of the header reader (0 also: the stream ends inside the magic, the type or
// the header).
constexpr int64_t QVI_ERR_NO_STREAM = -301;
constexpr int64_t QVI_ERR_INVALID = -303;   // header length unreadable, or a header that is not sound
constexpr int64_t QVI_ERR_NOT_QVI = -305;   // no magic: the registered formats may take it
constexpr int64_t QVI_ERR_BOX_TYPE = -508;  // a box type this reader does not know

// Bytes consumed (above 0) or 0. The buffer is allocated for the record, which owns it
// (QVX_IMAGE_Free releases it); on any failure nothing stays allocated. A claimed buffer that
// the payload cannot fill (longer than the stream's rest, or beyond LZ4's largest expansion of
// 255:1) is refused before allocation. The callback and user value only reach the registered
// load handlers.
QVX_CORE_API int64_t QVX_IMAGE_LoadFromStream(QVX_IMAGE* image, QVX_STREAM* stream,
                                              QVX_IMAGE_CHUNK_CB callback, void* user);
// The header length N on success; 0, -301, -303, -305 or -508. Plane data holds offsets.
QVX_CORE_API int64_t QVX_IMAGE_LoadHeaderFromStream(QVX_IMAGE* image, QVX_STREAM* stream);
// Reads the payload into plane 0's data (a buffer of buffer_size bytes); size -1 means up to
// the end of the stream. Bytes of payload read, or -1. An LZ4 payload must decode to exactly
// buffer_size bytes; a short raw payload leaves the rest of the buffer zeroed.
QVX_CORE_API int64_t QVX_IMAGE_LoadDataFromStream(QVX_IMAGE* image, QVX_STREAM* stream, int64_t size);
// A null format, or "qvi" followed by the end, a blank or '-', writes the container: the binary
// header for a null name or one containing "-v2", the JSON header otherwise. The payload is
// LZ4 when the record's codec says so and compression shrinks it, raw otherwise. Any other
// name goes to the registered save handlers. Bytes written; 0 when nothing takes the format
// or a write fails.
QVX_CORE_API int64_t QVX_IMAGE_SaveToStream(const QVX_IMAGE* image, QVX_STREAM* stream, const char* format,
                                            const QVX_IMAGE_CHUNK* chunks, int count);
// Appends the record as a trailer: 0x2C 0x02, the record's bytes up to its last used plane,
// their length + 1, the magic. The bytes written; 0 when a write or the flush did not take.
QVX_CORE_API int64_t QVX_IMAGE_Attach(const QVX_IMAGE* image, QVX_STREAM* stream);
