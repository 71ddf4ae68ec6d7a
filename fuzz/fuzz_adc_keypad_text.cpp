// An ADC raw value file and a trigger level file from arbitrary bytes. The raw text must parse
// exactly when it is decimal digits alone (up to the first line feed) worth at most 4095,
// to that value; its key is one of the five or none. Read from a real file under a device root of
// the fuzz run's own (the first 64 bytes), the keypad gives the key of the same text, and the
// same bytes as the rear trigger's file make it active exactly for "1".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat_adc_keypad.h"
#include "fuzz_device_root.h"
#include "plat_svm_device.h"
#include "plat_trigger.h"

namespace {

constexpr const char* kChannel = "/adc/in_voltage0_raw";

bool reference_parse(const std::string& text, int* raw) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const size_t first = text.find_first_not_of('0');
  const std::string digits = first == std::string::npos ? "0" : text.substr(first);
  if (digits.size() > 4 || std::stoi(digits) > kAdcRawMax) return false;
  *raw = std::stoi(digits);
  return true;
}

const std::string& root() { return FuzzDeviceRoot("adc run/qvsvm/trigger"); }

void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = bytes.substr(0, bytes.find('\n'));
  int raw = -1, want = -1;
  const bool ok = plat_adc_parse_raw(bytes.data(), bytes.size(), &raw);
  if (ok != reference_parse(text, &want)) abort();
  if (ok && raw != want) abort();
  const int key = ok ? plat_adc_key_of_raw(raw) : kAdcKeyNone;
  if (key < kAdcKeyNone || key >= kAdcKeys) abort();

  write_file(root() + kChannel, bytes);
  const std::string head = bytes.substr(0, 64);
  const std::string head_text = head.substr(0, head.find('\n'));
  int head_raw = -1;
  const int head_key = plat_adc_parse_raw(head_text.data(), head_text.size(), &head_raw)
                           ? plat_adc_key_of_raw(head_raw)
                           : kAdcKeyNone;
  if (plat_adc_keypad_read(kChannel) != head_key) abort();

  write_file(root() + plat_trigger_path(kTriggerRear), bytes);
  if (plat_trigger_active(kTriggerRear) != (head_text == "1")) abort();
  return 0;
}
