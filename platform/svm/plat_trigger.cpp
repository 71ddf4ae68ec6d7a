/*
 * Reads the level files afresh at each call and caches nothing. The path lookup doubles as the
 * range check: its null stops plat_trigger_active before any file is touched.
 */
#include "plat_trigger.h"

#include "plat_gpio.h"
#include "plat_svm_device.h"

namespace {

constexpr const char* kPaths[kTriggerInputs] = {"/run/qvsvm/trigger/rear", "/run/qvsvm/trigger/left",
                                                "/run/qvsvm/trigger/right"};

}  // namespace

const char* plat_trigger_path(int input) {
  return input >= 0 && input < kTriggerInputs ? kPaths[input] : nullptr;
}

bool plat_trigger_active(int input) {
  const char* path = plat_trigger_path(input);
  std::string text;
  return path && plat_gpio_read_file(plat_device_path(path), &text) && plat_gpio_text_is_high(text);
}

uint8_t plat_trigger_levels() {
  uint8_t levels = 0;
  // The inputs are read one after another, not at one instant; rear and right active give 1 | 4 =
  // 5.
  for (int i = 0; i < kTriggerInputs; ++i)
    if (plat_trigger_active(i)) levels |= (uint8_t)(1u << i);
  return levels;
}
