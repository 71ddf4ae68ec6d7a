// Drives a message buffer with arbitrary received bytes and an arbitrary order of operations, as
// a serial or socket reader would. Property: the positions stay ordered inside the array
// (header <= read <= scan, read <= write <= capacity), every pulled text lies inside the received
// data, and every extracted message holds the header and exactly the pending bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/qvx_msg.h"
#include "svec.h"

namespace {

void check(const QVX_MSG_BUFFER& b) {
  const int32_t h = b.header_size;
  if (b.read_pos < h || b.scan_pos < b.read_pos || b.read_pos > b.write_pos || b.scan_pos > b.write_pos ||
      b.write_pos > b.capacity || uint64_t(b.capacity) != svec_length(b.data))
    abort();
}

void check_text(const QVX_MSG_BUFFER& b, const char* p, int length, int32_t read_before) {
  if (!p) return;
  if (p != reinterpret_cast<const char*>(b.data) + read_before) abort();
  if (length < 0 || read_before + length > b.write_pos) abort();
}

void receive(QVX_MSG_BUFFER& b, const uint8_t* bytes, size_t n) {
  n = std::min(n, size_t(b.capacity - b.write_pos));
  std::memcpy(b.data + b.write_pos, bytes, n);
  b.write_pos += int32_t(n);
}

void extract(QVX_MSG_BUFFER& b) {
  const int32_t pending = b.write_pos - b.read_pos;
  QVX_MSG m = QVX_MSG_BUFFER_Extract(&b);
  if (!m) {
    if (pending != 0) abort();
    return;
  }
  if (QVX_MSG_GetSize(m) != uint64_t(b.header_size + pending)) abort();
  if (std::memcmp(m, b.data, 8) != 0) abort();  // the header travels with the message
  QVX_MSG_Free(&m);
}

void step(QVX_MSG_BUFFER& b, uint8_t op, char delimiter) {
  const int32_t r = b.read_pos;
  int n = -1;
  switch (op % 6) {
    case 0:
      check_text(b, QVX_MSG_BUFFER_PullLine(&b, &n), n, r);
      break;
    case 1: {
      const char* p = QVX_MSG_BUFFER_PullLine(&b, nullptr);
      check_text(b, p, p ? int(std::strlen(p)) : 0, r);
      break;
    }
    case 2:
      check_text(b, QVX_MSG_BUFFER_PullDelimited(&b, delimiter, &n), n, r);
      break;
    case 3: {
      const int i = QVX_MSG_BUFFER_FindChar(&b, delimiter);
      if (i != -1 && (i < r || i >= b.write_pos || b.data[i] != uint8_t(delimiter))) abort();
      break;
    }
    case 4:
      if (QVX_MSG_BUFFER_Compact(&b) < 0) abort();
      break;
    default:
      extract(b);
  }
  check(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QVX_MSG_BUFFER b;
  if (!QVX_MSG_BUFFER_Init(&b, 0x31323334u, uint16_t(1 + data[0]), 8)) abort();
  const char delimiter = char(data[1]);
  size_t i = 2;
  while (i + 1 < size) {
    const uint8_t op = data[i];
    const size_t chunk = std::min<size_t>(data[i + 1] & 31, size - i - 2);
    receive(b, data + i + 2, chunk);
    i += 2 + chunk;
    for (uint8_t k = 0; k <= (op >> 4); ++k) step(b, uint8_t(op + k), delimiter);
    if (b.write_pos == b.capacity) extract(b);  // a full buffer is handed on whole
  }
  svec_free(&b.data);
  return 0;
}
