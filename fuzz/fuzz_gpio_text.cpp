// A GPIO value file and a value-file pattern from arbitrary bytes. The file's bytes go through
// the level reader twice, from memory and from a real file under a device root of the fuzz
// run's own: both give the text up to the first line feed (of the first 64 bytes the file
// read takes), high exactly for "1". The same bytes as a pattern must give the pattern's own
// expansion for pin 61 when it holds one %d and otherwise "%%" alone, else the default path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat_gpio.h"
#include "fuzz_device_root.h"
#include "plat_svm_device.h"

namespace {

std::string expand(const std::string& pattern, int pin) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
    } else if (pattern[++i] == '%') {
      out += '%';
    } else {
      out += std::to_string(pin);
    }
  }
  return out;
}

bool valid(const std::string& pattern) {
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 >= pattern.size() || (pattern[i + 1] != '%' && pattern[i + 1] != 'd')) return false;
    conversions += pattern[++i] == 'd';
  }
  return conversions == 1;
}

// A device root of the run's own, removed when the run ends.
const std::string& root() { return FuzzDeviceRoot("sys/class/gpio/gpio61"); }

void check_level(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = plat_gpio_level_text(bytes.data(), bytes.size());
  if (text != bytes.substr(0, bytes.find('\n'))) abort();
  if (plat_gpio_text_is_high(text) != (text == "1")) abort();
  FILE* f = fopen((root() + "/sys/class/gpio/gpio61/value").c_str(), "wb");
  if (!f) abort();
  if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
  const std::string head = bytes.substr(0, 64);
  if (plat_gpio_read(61) != head.substr(0, head.find('\n'))) abort();
}

void check_pattern(const uint8_t* data, size_t size) {
  const std::string pattern(reinterpret_cast<const char*>(data), size);
  if (pattern.find('\0') != std::string::npos) return;  // a C string ends there
  const std::string path = plat_gpio_value_path(pattern.c_str(), 61);
  if (plat_gpio_pattern_valid(pattern.c_str()) != valid(pattern)) abort();
  if (path != (valid(pattern) ? expand(pattern, 61) : "/sys/class/gpio/gpio61/value")) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_level(data, size);
  check_pattern(data, size);
  return 0;
}
