/*
 * Reads a GPIO pin's level by turning a path pattern and pin number into a file name, joining it
 * to the device root and reading a short text. plat_gpio_is_high runs that chain and compares the
 * text with "1", so an unreadable file counts as low. The set of registered pins stands apart: it
 * has its own mutex, and reading a pin does not consult it.
 */
#include "plat_gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "plat_svm_device.h"

#ifndef QVSVM_GPIO_VALUE_PATTERN_DEFAULT
#define QVSVM_GPIO_VALUE_PATTERN_DEFAULT "/sys/class/gpio/gpio%d/value"
#endif

namespace {

// A value file holds "0" or "1" and a line feed; anything longer is not a level.
constexpr size_t kLevelBytes = 64;

struct Registry {
  std::mutex mutex;
  std::set<int> pins;
};

// Built on first use, so a pin may be registered even while other static objects are still being
// set up.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

bool plat_gpio_read_file(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[kLevelBytes];
  size_t size = 0;
  bool ok = true;
  while (size < sizeof buffer) {
    const ssize_t n = read(fd, buffer + size, sizeof buffer - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    size += (size_t)n;
  }
  close(fd);
  if (ok && text) *text = plat_gpio_level_text(buffer, size);
  return ok;
}

bool plat_gpio_pattern_valid(const char* pattern) {
  if (!pattern) return false;
  int conversions = 0;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') continue;
    // A lone % at the end has the terminator in p[1] and so falls to the last branch.
    if (p[1] == '%') {
      ++p;
    } else if (p[1] == 'd') {
      ++conversions;
      ++p;
    } else {
      return false;  // a flag, a width or another conversion
    }
  }
  return conversions == 1;
}

std::string plat_gpio_value_path(const char* pattern, int pin) {
  // The check must come before snprintf, which takes the pattern as its format with a single int
  // argument.
  if (!plat_gpio_pattern_valid(pattern)) pattern = kGpioValuePatternDefault;
  // Measures first: for the default pattern and pin 17, n is 28, so the string gets 29 bytes to
  // hold the terminator and is then cut to 28.
  const int n = snprintf(nullptr, 0, pattern, pin);
  if (n < 0) return "";
  std::string path((size_t)n + 1, '\0');
  snprintf(path.data(), path.size(), pattern, pin);
  path.resize((size_t)n);
  return path;
}

const char* plat_gpio_value_pattern() {
  static const char* const pattern = plat_gpio_pattern_valid(QVSVM_GPIO_VALUE_PATTERN_DEFAULT)
                                         ? QVSVM_GPIO_VALUE_PATTERN_DEFAULT
                                         : kGpioValuePatternDefault;
  return pattern;
}

std::string plat_gpio_level_text(const char* data, size_t size) {
  if (!data) return "";
  size_t end = 0;
  while (end < size && data[end] != '\n') ++end;
  return std::string(data, end);
}

bool plat_gpio_text_is_high(const std::string& text) { return text == "1"; }

void plat_gpio_register(int pin) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.pins.insert(pin);
}

std::vector<int> plat_gpio_registered_pins() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return std::vector<int>(r.pins.begin(), r.pins.end());
}

std::string plat_gpio_read(int pin) {
  std::string text;
  const std::string path = plat_device_path(plat_gpio_value_path(plat_gpio_value_pattern(), pin).c_str());
  // A file that can be read but is empty gives "", not "0"; both count as low.
  return plat_gpio_read_file(path, &text) ? text : "0";
}

bool plat_gpio_is_high(int pin) { return plat_gpio_text_is_high(plat_gpio_read(pin)); }
