#pragma once
// The USB stick as the head unit mounts it: a folder under the device root (plat_svm_device.h).
#include <string>

constexpr const char* kUsbStickFolder = "/run/media/sda1/";

// Whether the stick's folder is there and takes a file: a probe file is made, written and
// removed. False, with the reason in *why when given, otherwise.
bool plat_usb_stick_writable(std::string* why = nullptr);
