#pragma once
// Messages and the framing buffer that cuts received bytes into lines, fields or messages.
//
// QVX_MSG is a byte svec; when it has at least 8 bytes it starts with a u32 source id and a u32
// type fourcc, the payload follows. Sizes are 16-bit: a message holds at most 65535 bytes.
//
// QVX_MSG_BUFFER: the owner appends received bytes at write_pos and advances it; the operations
// consume from read_pos and resume their searches at scan_pos. Positions are byte offsets into
// data and never pass 65535. One thread owns each buffer.
#include <cstdint>

#include "qvx_intf_api.h"

typedef uint8_t* QVX_MSG;

constexpr uint32_t QVX_MSG_MAX_SIZE = 0xFFFF;
constexpr uint32_t QVX_MSG_HEADER_SIZE = 8;

struct QVX_MSG_HEADER {
  uint32_t source;
  uint32_t type;
};
static_assert(sizeof(QVX_MSG_HEADER) == QVX_MSG_HEADER_SIZE);

// The fourcc of four characters as they lie in memory ("HMI " reads 'H' first).
constexpr uint32_t qvx_fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

struct QVX_MSG_BUFFER {
  int32_t read_pos;   // start of the unconsumed data
  int32_t write_pos;  // end of the received data
  uint8_t* data;      // byte svec, starting with {id, "    "} when at least 8 bytes long
  int32_t scan_pos;   // where the next search starts
  uint32_t reserved;
  int32_t header_size;  // first payload position
  int32_t capacity;     // header size + payload size; 0 when the buffer was refused
};
static_assert(sizeof(QVX_MSG_BUFFER) == 32);

// --- messages ---
// A new message of (size mod 65536) bytes, header written when that is at least 8; the payload
// is not cleared. Null for size 0 or when memory runs out.
QVX_INTF_API QVX_MSG QVX_MSG_Alloc(uint32_t source, uint32_t type, uint32_t size);
// Resizes to (size mod 65536) bytes keeping the content; answers the new handle, also stored.
QVX_INTF_API QVX_MSG QVX_MSG_SetSize(QVX_MSG* msg, uint32_t size);
QVX_INTF_API uint64_t QVX_MSG_GetSize(QVX_MSG msg);
QVX_INTF_API void QVX_MSG_Free(QVX_MSG* msg);

// --- message buffer ---
// Header size h, capacity payload + h, a new array of that many bytes with the header {id, "    "}
// when it has at least 8, positions at h. A capacity past 65535 bytes is refused: no array,
// capacity 0, answer null.
QVX_INTF_API uint8_t* QVX_MSG_BUFFER_Init(QVX_MSG_BUFFER* buffer, uint32_t id, uint16_t payload_size,
                                          uint16_t header_size);
// The next line ended by CR, LF, CR LF or LF CR: its first byte, its length into *length (or,
// without a length pointer, a zero byte in place of the line end). Null when no line end has
// arrived yet.
QVX_INTF_API char* QVX_MSG_BUFFER_PullLine(QVX_MSG_BUFFER* buffer, int* length);
// The next field ended by delimiter, in the same way as a line.
QVX_INTF_API char* QVX_MSG_BUFFER_PullDelimited(QVX_MSG_BUFFER* buffer, char delimiter, int* length);
// Absolute position of the next c after the scan position (the read position stays), or -1.
QVX_INTF_API int QVX_MSG_BUFFER_FindChar(QVX_MSG_BUFFER* buffer, char c);
// The pending bytes as a message with the buffer's header; the buffer starts over empty.
QVX_INTF_API QVX_MSG QVX_MSG_BUFFER_Extract(QVX_MSG_BUFFER* buffer);
// Drops consumed bytes once the buffer is more than half full; answers the bytes reclaimed.
QVX_INTF_API int QVX_MSG_BUFFER_Compact(QVX_MSG_BUFFER* buffer);
