#include "plat_adc_keypad.h"

#include "plat_gpio.h"
#include "plat_svm_device.h"

namespace {

// The ladder: each key pulls the channel to its own level, the idle line sits at the top.
constexpr int kKeyLevel[kAdcKeys] = {0, 800, 1600, 2400, 3200};
// A reading counts for a key within this distance of the key's level.
constexpr int kBand = 200;

}  // namespace

bool plat_adc_parse_raw(const char* data, size_t size, int* raw) {
  if (!data || !raw) return false;
  size_t end = 0;
  while (end < size && data[end] != '\n') ++end;
  if (end == 0) return false;
  int value = 0;
  for (size_t i = 0; i < end; ++i) {
    if (data[i] < '0' || data[i] > '9') return false;
    value = value * 10 + (data[i] - '0');
    if (value > kAdcRawMax) return false;
  }
  *raw = value;
  return true;
}

int plat_adc_key_of_raw(int raw) {
  for (int key = 0; key < kAdcKeys; ++key)
    if (raw >= kKeyLevel[key] - kBand && raw <= kKeyLevel[key] + kBand) return key;
  return kAdcKeyNone;
}

int plat_adc_keypad_read(const std::string& raw_path) {
  std::string text;
  int raw = 0;
  if (!plat_gpio_read_file(plat_device_path(raw_path.c_str()), &text)) return kAdcKeyNone;
  if (!plat_adc_parse_raw(text.data(), text.size(), &raw)) return kAdcKeyNone;
  return plat_adc_key_of_raw(raw);
}
