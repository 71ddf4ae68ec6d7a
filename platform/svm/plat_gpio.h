#pragma once
// The head unit's GPIO pins as sysfs shows them: a pin's level is the text of its value file,
// found from a path pattern with one %d for the pin number and joined to the device root
// (plat_svm_device.h). A machine without the file, a desktop, reads "0" for every pin.
//
// The pattern is a setting of the build (QVSVM_GPIO_VALUE_PATTERN); a pattern that does not
// hold exactly one %d, and no other conversion ("%%" stands for itself), gives way to the
// default. Every call may come from any thread.
#include <cstddef>
#include <string>
#include <vector>

constexpr const char* kGpioValuePatternDefault = "/sys/class/gpio/gpio%d/value";

// True when the pattern holds exactly one %d and otherwise only "%%".
bool plat_gpio_pattern_valid(const char* pattern);
// The value file of a pin under the pattern (the default when the pattern is not valid), before
// the device root is joined.
std::string plat_gpio_value_path(const char* pattern, int pin);
// The build's pattern, or the default when the build's is not valid.
const char* plat_gpio_value_pattern();

// The level text of a value file's bytes: up to the first line feed (sysfs ends it with one).
std::string plat_gpio_level_text(const char* data, size_t size);
// Exactly "1" is high; any other text is low.
bool plat_gpio_text_is_high(const std::string& text);

// The level text of a level file (the first 64 bytes, up to the first line feed); false when the
// file cannot be opened or read. The trigger and keypad stand-ins read their files so too.
bool plat_gpio_read_file(const std::string& path, std::string* text);

// The set of pins registered for reading.
void plat_gpio_register(int pin);
std::vector<int> plat_gpio_registered_pins();
// A pin's level text; "0" when its value file cannot be read.
std::string plat_gpio_read(int pin);
bool plat_gpio_is_high(int pin);
