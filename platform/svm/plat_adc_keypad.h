#pragma once
// Stand-in for the head unit's ADC keypad: five keys ("1" to "4" and OK) on one resistor ladder
// whose level an ADC channel gives as the decimal text of its raw value file (a 12-bit value,
// as the kernel's IIO files show it). The file lies under the device root (plat_svm_device.h).
// Every call may come from any thread.
#include <cstddef>
#include <string>

constexpr int kAdcKeyNone = -1, kAdcKeyOk = 4, kAdcKeys = 5, kAdcRawMax = 4095;

// The raw value of a value file's bytes: decimal digits up to the first line feed, at most
// kAdcRawMax; false for anything else (no digits, a sign, spaces, other bytes).
bool plat_adc_parse_raw(const char* data, size_t size, int* raw);
// The key a raw level stands for (0 to 3 the keys "1" to "4", 4 OK), kAdcKeyNone between the
// keys' bands and when no key is down.
int plat_adc_key_of_raw(int raw);
// The key down on the keypad whose raw value file lies at the fixed path; kAdcKeyNone when
// none is, or when the file cannot be read or holds no raw value.
int plat_adc_keypad_read(const std::string& raw_path);
