#include "comm/qvx_msg.h"

#include <algorithm>
#include <cstring>

#include "svec.h"

namespace {

constexpr uint32_t kBlankType = 0x20202020u;  // "    "

inline uint32_t size16(uint32_t size) { return size & QVX_MSG_MAX_SIZE; }

void write_header(uint8_t* data, uint32_t source, uint32_t type) {
  if (svec_length(data) < QVX_MSG_HEADER_SIZE) return;
  const QVX_MSG_HEADER h{source, type};
  std::memcpy(data, &h, sizeof h);
}

// Copies the {id, type} header of one array to another, when both have room for it.
void copy_header(uint8_t* dst, const uint8_t* src) {
  if (svec_length(dst) < QVX_MSG_HEADER_SIZE || svec_length(src) < QVX_MSG_HEADER_SIZE) return;
  std::memcpy(dst, src, QVX_MSG_HEADER_SIZE);
}

// End of the bytes a search may look at: the write position, never past the array.
int32_t search_end(const QVX_MSG_BUFFER* b) {
  const int64_t length = int64_t(svec_length(b->data));
  return int32_t(std::clamp<int64_t>(b->write_pos, 0, length));
}

int32_t search_start(const QVX_MSG_BUFFER* b) { return std::max(b->scan_pos, b->read_pos); }

inline int32_t pos16(int64_t p) { return int32_t(uint16_t(p)); }

// The read position moves to end; answers the text from the old read position, its length given
// out or its end byte (at i) replaced by a zero terminator.
char* hand_out(QVX_MSG_BUFFER* b, int32_t i, int32_t end, int* length) {
  const int32_t r = b->read_pos;
  if (length)
    *length = i - r;
  else
    b->data[i] = 0;
  b->read_pos = pos16(end);
  b->scan_pos = pos16(end);
  return reinterpret_cast<char*>(b->data + r);
}

// First position in [scan, write) holding c, or -1 with the scan position moved to the end.
int32_t scan_for(QVX_MSG_BUFFER* b, char c) {
  if (!b || !b->data) return -1;
  const int32_t end = search_end(b);
  for (int32_t i = search_start(b); i < end; ++i)
    if (b->data[i] == uint8_t(c)) return i;
  b->scan_pos = pos16(std::max(end, b->read_pos));
  return -1;
}

}  // namespace

QVX_MSG QVX_MSG_Alloc(uint32_t source, uint32_t type, uint32_t size) {
  auto* msg = static_cast<QVX_MSG>(svec_alloc(size16(size), 1));
  write_header(msg, source, type);
  return msg;
}

QVX_MSG QVX_MSG_SetSize(QVX_MSG* msg, uint32_t size) {
  if (!msg) return nullptr;
  svec_set_length(msg, size16(size), 1);
  return *msg;
}

uint64_t QVX_MSG_GetSize(QVX_MSG msg) { return svec_length(msg); }

void QVX_MSG_Free(QVX_MSG* msg) { svec_free(msg); }

uint8_t* QVX_MSG_BUFFER_Init(QVX_MSG_BUFFER* buffer, uint32_t id, uint16_t payload_size,
                             uint16_t header_size) {
  if (!buffer) return nullptr;
  *buffer = QVX_MSG_BUFFER{};
  buffer->header_size = header_size;
  buffer->read_pos = buffer->write_pos = buffer->scan_pos = header_size;
  // A capacity that does not fit 16 bits would wrap to a tiny array; refuse it whole.
  const uint32_t capacity = uint32_t(payload_size) + header_size;
  if (capacity > QVX_MSG_MAX_SIZE) return nullptr;
  buffer->capacity = int32_t(capacity);
  buffer->data = QVX_MSG_Alloc(id, kBlankType, capacity);
  return buffer->data;
}

char* QVX_MSG_BUFFER_PullLine(QVX_MSG_BUFFER* buffer, int* length) {
  if (!buffer || !buffer->data) return nullptr;
  const int32_t end = search_end(buffer);
  for (int32_t i = search_start(buffer); i < end; ++i) {
    const uint8_t c = buffer->data[i];
    if (c != '\r' && c != '\n') continue;
    // The partner byte counts only once it has arrived: anything at or past the write position
    // is not data yet.
    const uint8_t partner = c == '\r' ? '\n' : '\r';
    const int32_t next = (i + 1 < end && buffer->data[i + 1] == partner) ? i + 2 : i + 1;
    return hand_out(buffer, i, next, length);
  }
  buffer->scan_pos = pos16(std::max(end, buffer->read_pos));
  return nullptr;
}

char* QVX_MSG_BUFFER_PullDelimited(QVX_MSG_BUFFER* buffer, char delimiter, int* length) {
  const int32_t i = scan_for(buffer, delimiter);
  return i < 0 ? nullptr : hand_out(buffer, i, i + 1, length);
}

int QVX_MSG_BUFFER_FindChar(QVX_MSG_BUFFER* buffer, char c) {
  const int32_t i = scan_for(buffer, c);
  if (i >= 0) buffer->scan_pos = pos16(i + 1);
  return i;
}

QVX_MSG QVX_MSG_BUFFER_Extract(QVX_MSG_BUFFER* buffer) {
  if (!buffer || !buffer->data) return nullptr;
  const int32_t h = buffer->header_size;
  const int32_t r = std::max(buffer->read_pos, h);
  const int32_t w = search_end(buffer);
  if (r >= w) return nullptr;
  const uint32_t pending = uint32_t(w - r);
  QVX_MSG msg = nullptr;
  if (r > h) {
    // Consumed bytes lie in front: copy the pending ones behind a fresh header.
    msg = static_cast<QVX_MSG>(svec_alloc(size16(uint32_t(h) + pending), 1));
    if (!msg) return nullptr;
    copy_header(msg, buffer->data);
    std::memcpy(msg + h, buffer->data + r, pending);
  } else {
    // Nothing consumed: the array itself becomes the message, the buffer takes a new one.
    auto* fresh = static_cast<uint8_t*>(svec_alloc(uint32_t(buffer->capacity), 1));
    if (!fresh) return nullptr;
    copy_header(fresh, buffer->data);
    msg = buffer->data;
    buffer->data = fresh;
    svec_set_length(&msg, size16(uint32_t(h) + pending), 1);
  }
  buffer->read_pos = buffer->write_pos = buffer->scan_pos = h;
  return msg;
}

int QVX_MSG_BUFFER_Compact(QVX_MSG_BUFFER* buffer) {
  if (!buffer || !buffer->data) return 0;
  const int32_t h = buffer->header_size;
  const int32_t r = buffer->read_pos;
  const int32_t w = search_end(buffer);
  if (w <= buffer->capacity / 2 || r <= h || r > w) return 0;
  const int32_t n = r - h;
  if (w > r) std::memmove(buffer->data + h, buffer->data + r, size_t(w - r));
  buffer->read_pos = h;
  buffer->write_pos = w - n;
  buffer->scan_pos = std::max(buffer->scan_pos - n, h);
  return n;
}
