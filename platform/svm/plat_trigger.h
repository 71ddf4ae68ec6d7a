#pragma once
// Stand-in for the head unit's trigger inputs (reverse gear, left and right turn signal): each
// input is a level file under the device root (plat_svm_device.h), read as a GPIO value file
// is (plat_gpio.h): exactly "1" up to the first line feed is active. Without the file the input
// is inactive. Every call may come from any thread.
#include <cstdint>

enum : int { kTriggerRear = 0, kTriggerLeft = 1, kTriggerRight = 2, kTriggerInputs = 3 };

// The level file of an input before the device root is joined; null outside 0 to 2.
const char* plat_trigger_path(int input);
bool plat_trigger_active(int input);
// The three inputs' levels, bit i for input i.
uint8_t plat_trigger_levels();
