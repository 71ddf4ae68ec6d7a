#pragma once
// The driver's choices of the on-device UI: one byte per field, in the order of the settings
// file's ten lines (the last byte is not stored). A stored 0 means "on" for the four core
// switches parking, can_comm, pdc_mode and color_correction.
#include <cstddef>
#include <cstdint>
#include <string>

struct QvConfig {
  uint8_t view_mode = 0;         // 0-1: main screen without / with the 3D view
  uint8_t top_view = 1;          // 0-1: top view on the left / right
  uint8_t vehicle_color = 0;     // 0-8: index into the UI style's colour table
  uint8_t bvm = 1;               // 0-2: automatic view switching on turn signals
  uint8_t language = 0;          // 0-1: language of the on-device screens
  uint8_t parking = 0;           // 0 parking guide lines on, 1 off
  uint8_t can_comm = 1;          // 0 CAN module on, 1 off
  uint8_t pdc_mode = 1;          // 0 3D parking-sensor display on, 1 off
  uint8_t color_correction = 1;  // 0 colour correction on, 1 off
  uint8_t drv_rec = 1;           // 0-1: drive-recorder choice, stored and compared only
  uint8_t changed = 0;           // an editor changed a field that is not saved yet
};
static_assert(sizeof(QvConfig) == 11, "one byte per field");

// The stored fields of the file, in line order.
constexpr int kQvConfigStoredFields = 10;

// Where the settings file lies on the device (a device path, joined to the device root).
constexpr const char* kQvConfigPath = "/home/root/.qvsetconfig";

// The ten lines the file holds, from the record's fields 0 to 9.
std::string FormatQvConfig(const QvConfig& record);
// The record from the text of a settings file: ten lines of at most 255 characters each, the
// value of a line the digit two places after its first ':'. False (the record unchanged) when
// a line is missing, has no ':', ends too soon after it or holds a value out of its range.
bool ParseQvConfig(const char* text, size_t length, QvConfig* record);

// load 1 reads the settings file into the record; any other value writes the record to it
// (through the committed write path: a failed save leaves the old file whole).
bool LoadOrSaveQvConfig(uint8_t load, QvConfig* record);

// What the first frame stores when the file does not read: UI style 0, or any other style.
QvConfig DefaultQvConfig(int32_t ui_style);
// The vehicle colour (red, green, blue, alpha) of a colour index in the table of UI style 0
// or of the other styles; index 8 and above answer the last row.
const float* VehicleColorRgba(int32_t ui_style, uint8_t index);
// The settings-page value images of UI styles 1 and 2.
void ComputeRowItems(const QvConfig& settings, uint8_t row_item[5]);

// Editor hook of UI style 0: applies and saves the settings when they changed.
void ApplyChangedQvConfigStyle0();
// The other styles: applies and saves the record when it changed (the vehicle colour, the
// top-view side, the turn-signal view, the parking lines, the core's switches, the file).
void ApplyChangedQvConfig(QvConfig* record);
// Editor hook of the other styles: applies and saves the record when it changed, then the
// build's view again (the second build re-selects the role view mode and answers that
// selection's result; the first build switches to the requested view).
int32_t ApplyQvConfigAndView(QvConfig* record);
// Compares the settings with the file and marks the first field that differs; answers its
// in-memory value (drv_rec when none differs, 0 when the file does not read).
uint8_t CompareQvConfigWithFile();
// The value of a settings-page row (0 view_mode, 1 parking, 2 top_view, 3 vehicle_color,
// 4 bvm, 5 language); 6 for any other row.
uint8_t GetQvConfigRowValue(int32_t row);
