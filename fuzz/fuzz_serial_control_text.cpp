// Device-control texts of the serial ports from arbitrary bytes: an accepted text gives
// settings inside their ranges, and a refused one leaves the settings as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat_serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  plat_serial_settings s;
  const plat_serial_settings before = s;
  if (plat_serial_parse_control_text(text.c_str(), &s)) {
    if (s.data_bits < 5 || s.data_bits > 8) abort();
    if (!strchr("neoms", s.parity) || s.parity == 0) abort();
    if (s.stop_bits != 1 && s.stop_bits != 2) abort();
    if (s.baud == 0) abort();
  } else if (s.baud != before.baud || s.data_bits != before.data_bits || s.parity != before.parity ||
             s.stop_bits != before.stop_bits || s.xon != before.xon || s.dtr != before.dtr ||
             s.rts != before.rts) {
    abort();
  }
  return 0;
}
