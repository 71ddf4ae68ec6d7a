#pragma once
// The settings pages of the on-device settings window, one per UI style, drawn every frame on
// the loop thread inside the window the settings window has begun. They edit the device
// settings (`settings` of the UI state) with checkboxes: UI style 0 applies and saves a change
// at once; UI styles 1 and 2 open a popup per menu entry whose OK button saves it. Every image
// is a label of the style's label table (qvsvm_ui_labels.h) in the given layout table; `label`
// is a reusable text for the numbered labels.
#include <cstdint>
#include <string>

void DrawSettingPageStyle0(const uint8_t* layout, std::string* label);
void DrawSettingPageStyle1(const uint8_t* layout, std::string* label);
void DrawSettingPageStyle2(const uint8_t* layout, std::string* label);

// Where the vehicle transparency lives on the device.
constexpr const char* kVehicleTransparencyPath = "/home/root/.vehicle_transparency";
// The vehicle transparency (the vehicle paint's alpha), 0 to 1.
float VehicleTransparency();
// Stores t as the vehicle transparency and writes it to its file (one 4-byte float) when t lies
// in 0 to 1; a write that fails is logged and keeps the new value in memory. False when t is
// outside 0 to 1 (nothing changes).
bool StoreVehicleTransparency(float t);
