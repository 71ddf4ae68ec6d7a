#pragma once
// Where the device's fixed paths and the application-data folder lie on this machine.
//
// The calibration core names fixed paths of its head unit ("/home/root/...", "/usr/bin/config/
// ...", "/run/media/sda1/...", "/dev/input/mouse0"). Each is joined to the device root: empty
// by default (the paths as they stand), else taken from QVSVM_DEVICE_ROOT at first use or
// set by plat_set_device_root, so that a PC or a test gives the core a folder of its own.
#include <string>

std::string plat_device_path(const char* fixed_path);
void plat_set_device_root(const char* root);  // null or "" restores the paths as they stand
std::string plat_device_root();

// The local application-data folder: QVSVM_APPDATA when set (empty: none), else the desktop's
// folder; "" when there is none. plat_set_appdata_dir overrides both (null: back to them).
std::string plat_appdata_dir();
void plat_set_appdata_dir(const char* dir);
