// Serial bytes as a port's reads bring them: the input is split into reads (each read's
// length taken from the input) and fed to a port object of every framing. Every packet handed
// on must lie in the receive buffer, have its framing's start byte, size and checksum, and the
// buffer must never hold more than its 512 bytes.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "driver/korvana.h"

namespace {

const uint8_t* g_begin = nullptr;
const uint8_t* g_end = nullptr;
uint32_t g_framing = 0;

void check_packet(uint8_t first, const uint8_t* third, int size, uint32_t framing) {
  const uint8_t* p = third - 2;
  if (framing != g_framing || p < g_begin || p + size > g_end || p[0] != first) abort();
  if (size != packet_size(p, framing)) abort();
  if (framing == kFramingKrvn) {
    if (p[1] == 0 || packet_checksum(p + 2, size - 3, framing) != p[size - 1]) abort();
  } else if (framing == kFramingT7) {
    if (p[0] != 0xFA || packet_checksum(p + 2, size - 4, framing) != p[size - 2]) abort();
  } else {
    if (p[0] != 0x2E || packet_checksum(p + 1, size - 2, framing) != p[size - 1]) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint32_t framing : {kFramingKrvn, kFramingT7, kFramingPm, kFramingExpm}) {
    korvana_port port(framing, 115200);
    port.callback = check_packet;
    g_framing = framing;
    g_begin = port.buffer;
    g_end = port.buffer + kKorvanaBufferSize;
    size_t at = 0;
    while (at < size) {
      // one byte gives the read's length (1..64), the bytes after it are the read
      const size_t n = std::min<size_t>(size - at - 1, (size_t)(data[at] & 63) + 1);
      const uint8_t* chunk = data + at + 1;
      size_t taken = 0;
      while (taken < n) {
        const int got = port.receive(chunk + taken, (int)(n - taken));
        if (port.count < 0 || port.count > kKorvanaBufferSize) abort();
        if (got <= 0) break;
        taken += (size_t)got;
      }
      if (taken < n) abort();  // a full buffer always lets go of bytes
      at += n + 1;
    }
    char line[1024];
    if (port.count >= 7) format_packet(line, sizeof line, port.buffer, port.count, framing);
  }
  return 0;
}
