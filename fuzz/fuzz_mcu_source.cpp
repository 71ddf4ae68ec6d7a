// Serial bytes on the T7 link as reads bring them (each read's length from the input), with the
// MCU's message source on the port's packets. The queue never holds more than its limit; every
// message taken is a T7 packet whose payload fits the record, with the checksum of its bytes
// where the record holds it; the poll takes them all through the handlers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "driver/korvana.h"
#include "driver/qvsvm_mcu_first.h"
#include "view/qvsvm_view_first.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  McuSourceClear();
  ResetMcuSignals();
  ResetTriggerState();
  FirstView() = FirstViewState{};
  FirstViewOps() = FirstViewHooks{};
  korvana_port port(kFramingT7, 921600);
  AttachMcuSource(&port);
  size_t at = 0;
  while (at < size) {
    const size_t n = std::min<size_t>(size - at - 1, (size_t)(data[at] & 63) + 1);
    const uint8_t* chunk = data + at + 1;
    for (size_t taken = 0; taken < n;) {
      const int got = port.receive(chunk + taken, (int)(n - taken));
      if (got <= 0) break;
      taken += (size_t)got;
    }
    at += n + 1;
    if (McuSourcePending() > kMcuQueueLimit) abort();
  }
  McuMessage m;
  while (McuSourceTake(&m)) {
    const int length = m.payload_length();
    if (m.bytes[0] != kMcuPacket || length > McuMessage::kPayloadMax) abort();
    if (length + 5 < McuMessage::kSize &&
        packet_checksum(m.bytes + 2, length + 3, kFramingT7) != m.bytes[5 + length])
      abort();
    HandleMcuPacket(m);
  }
  for (int p = 0; p < 5; ++p) SerialPort(p).close_port();
  return 0;
}
