#include "qvsvm_qv_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/qvsvm_core.h"
#include "host/qvsvm_variant.h"
#include "plat_svm_device.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_selection.h"
#include "qvsvm_view_layout.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "startup/qvsvm_startup.h"
#include "stream.h"
#include "stream_io.h"
#include "system/qvx_system.h"

namespace {

// A line as the reader takes it: at most 255 characters, so that it fits a 256-byte buffer.
constexpr size_t kLineMax = 255;
constexpr size_t kFileReadMax = kQvConfigStoredFields * kLineMax;
// The highest value of each stored field, in line order.
constexpr uint8_t kFieldMax[kQvConfigStoredFields] = {1, 1, 8, 2, 1, 1, 1, 1, 1, 1};

constexpr const char* kFileFormat =
    "view mode : %d \ntop view : %d \nvehicle color : %d \nbvm : %d \nlanguage : %d \nparking : %d "
    "\ncan_comm : %d \npdc_mode : %d \ncolor_correction : %d \ndrv_rec : %d\n";

uint8_t* stored_fields(QvConfig* record) { return &record->view_mode; }

// The colour tables as bytes; style 0's last two rows are transparent black.
constexpr uint8_t kStyle0Colors[9][3] = {{195, 200, 198}, {120, 0, 14}, {72, 78, 85},
                                         {186, 175, 169}, {16, 18, 19}, {5, 6, 7},
                                         {1, 37, 72},     {0, 0, 0},    {0, 0, 0}};
constexpr uint8_t kOtherColors[9][3] = {{195, 200, 198}, {186, 175, 169}, {120, 0, 14},
                                        {1, 37, 72},     {72, 78, 85},    {16, 18, 19},
                                        {79, 216, 14},   {248, 181, 40},  {5, 6, 7}};

struct ColorTable {
  float rgba[9][4];
  explicit ColorTable(const uint8_t (&bytes)[9][3], int opaque_rows) {
    for (int i = 0; i < 9; ++i) {
      for (int c = 0; c < 3; ++c) rgba[i][c] = bytes[i][c] / 255.0f;
      rgba[i][3] = i < opaque_rows ? 1.0f : 0.0f;
    }
  }
};

// The value of one line: the character two places after its first ':' (a key, a blank, the
// colon, a blank, then the digit). -1 when the line has no ':' or ends before that place.
int line_value(const char* line, size_t length) {
  const size_t text = strnlen(line, length);  // the line as a C string sees it
  const char* colon = static_cast<const char*>(memchr(line, ':', text));
  if (!colon || (size_t)(colon - line) + 2 >= text) return -1;
  return (uint8_t)(colon[2] - '0');
}

// The bytes of the line at `at` as a bounded line read takes them: up to and with its '\n',
// at most 255; a longer line goes on in the next read.
size_t line_length(const char* text, size_t length, size_t at) {
  const size_t room = std::min(length - at, kLineMax);
  const void* end = memchr(text + at, '\n', room);
  return end ? (size_t)(static_cast<const char*>(end) - (text + at)) + 1 : room;
}

TQVSVM* core_object() { return g_core.load(); }

// The core's switches that hold the inverse of the stored 0-is-on choices.
void apply_core_switches(const QvConfig& s) {
  TQVSVM* core = core_object();
  if (!core) return;
  core->switches.pdc_3d = s.pdc_mode == 0;
  core->switches.can_module = s.can_comm == 0;
  core->switches.colour_correction = s.color_correction == 0;
}

void set_vehicle_color(int32_t ui_style, uint8_t index) {
  memcpy(UiState().vehicle_color_rgba, VehicleColorRgba(ui_style, index), sizeof(float) * 4);
}

void save_settings(QvConfig* record) {
  LoadOrSaveQvConfig(0, record);
  record->changed = 0;  // cleared whatever the save answered: the record stays applied
}

// The first frame: the settings from the file or the style's defaults, applied to the UI
// state, the core's switches, its 3D view and the screen layout.
void apply_first_frame(int32_t ui_style) {
  QvUiState& ui = UiState();
  if (!LoadOrSaveQvConfig(1, &ui.settings)) ui.settings = DefaultQvConfig(ui_style);
  ui.settings_loaded = true;
  const QvConfig& s = ui.settings;
  set_vehicle_color(ui_style, s.vehicle_color);
  TQVSVM* core = core_object();
  ui.view3d_on = s.view_mode != 0;
  if (core && core->scene_views[1]) core->scene_views[1]->visible = ui.view3d_on ? 1 : 0;
  if (ui_style != 0) ComputeRowItems(s, ui.row_item);
  ui.signal_view_on = ui_style == 0 ? s.bvm == 0 : s.bvm < 2;
  ui.parking_guide_on = s.parking == 0;
  apply_core_switches(s);
  if (ui_style == 0) {
    if (s.top_view <= 1) ui.top_view_side = kTopViewLeft;
  } else if (s.top_view == 1) {
    ui.top_view_side = kTopViewRight;
  } else if (s.top_view == 0) {
    ui.top_view_side = kTopViewLeft;
  }
  ApplyViewLayout("NORMAL  ");
}

void apply_config_style(int32_t ui_style, TQVVehicleRenderer* renderer) {
  if (!UiState().settings_loaded) apply_first_frame(ui_style);
  // the demo animation steps the paint through its own palette while it runs
  const TQVSVM* core = core_object();
  if (!renderer || (core && core->demo_mode && *core->demo_mode == qv::QV_TRUE)) return;
  const float* rgba = UiState().vehicle_color_rgba;
  renderer->shell.color.x = rgba[0];
  renderer->shell.color.y = rgba[1];
  renderer->shell.color.z = rgba[2];
}

}  // namespace

std::string FormatQvConfig(const QvConfig& r) {
  char text[512];
  const int n = snprintf(text, sizeof text, kFileFormat, r.view_mode, r.top_view, r.vehicle_color, r.bvm,
                         r.language, r.parking, r.can_comm, r.pdc_mode, r.color_correction, r.drv_rec);
  return std::string(text, n > 0 ? (size_t)n : 0);
}

bool ParseQvConfig(const char* text, size_t length, QvConfig* record) {
  if (!text || !record) return false;
  uint8_t values[kQvConfigStoredFields];
  size_t at = 0;
  for (int i = 0; i < kQvConfigStoredFields; ++i) {
    if (at >= length) return false;  // a missing line
    const size_t n = line_length(text, length, at);
    const int value = line_value(text + at, n);
    if (value < 0 || value > kFieldMax[i]) return false;
    values[i] = (uint8_t)value;
    at += n;
  }
  memcpy(stored_fields(record), values, sizeof values);
  record->changed = 0;
  return true;
}

namespace {

bool load_settings_file(const std::string& path, QvConfig* record) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    log_line('!', __FILE__, "LoadOrSaveQvConfig", __LINE__, "config file is not exist");
    return false;
  }
  char text[kFileReadMax];
  const size_t got = fread(text, 1, sizeof text, f);
  fclose(f);
  return ParseQvConfig(text, got, record);
}

bool save_settings_file(const std::string& path, const QvConfig& record) {
  QVX_STREAM* out = new_file_stream(path.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "Faile to open setting file: %s\n", strerror(errno));
    log_line('!', __FILE__, "LoadOrSaveQvConfig", __LINE__, "config write fail");
    return false;
  }
  const std::string text = FormatQvConfig(record);
  const bool written = qvx_io::write_all(out, text.data(), text.size()) && qvx_io::flush(out);
  if (!file_stream_finish(out, written)) {
    log_line('!', __FILE__, "LoadOrSaveQvConfig", __LINE__, "config write Error!");
    return false;
  }
  return true;
}

}  // namespace

bool LoadOrSaveQvConfig(uint8_t load, QvConfig* record) {
  if (!record) return false;
  const std::string path = plat_device_path(kQvConfigPath);
  return load == 1 ? load_settings_file(path, record) : save_settings_file(path, *record);
}

QvConfig DefaultQvConfig(int32_t ui_style) {
  QvConfig d;
  d.view_mode = 0, d.vehicle_color = 0, d.language = 0, d.parking = 0;
  d.can_comm = 1, d.pdc_mode = 1, d.color_correction = 1, d.changed = 0;
  const bool style0 = ui_style == 0;
  d.top_view = style0 ? 1 : 0;
  d.bvm = style0 ? 0 : 1;
  d.drv_rec = style0 ? 0 : 1;
  return d;
}

const float* VehicleColorRgba(int32_t ui_style, uint8_t index) {
  static const ColorTable style0(kStyle0Colors, 7), others(kOtherColors, 9);
  const ColorTable& table = ui_style == 0 ? style0 : others;
  return table.rgba[std::min<uint8_t>(index, 8)];
}

void ComputeRowItems(const QvConfig& s, uint8_t row_item[5]) {
  row_item[0] = s.view_mode + 0;
  row_item[1] = s.top_view + 2;
  row_item[2] = s.vehicle_color + 4;
  row_item[3] = s.bvm + 13;
  row_item[4] = s.language + 16;
}

void ApplyQvConfigStyle0(TQVVehicleRenderer* renderer) { apply_config_style(0, renderer); }
void ApplyQvConfigStyle1(TQVVehicleRenderer* renderer) { apply_config_style(UiStyle(), renderer); }

void ApplyChangedQvConfigStyle0() {
  QvUiState& ui = UiState();
  QvConfig& s = ui.settings;
  if (!s.changed) return;
  set_vehicle_color(0, s.vehicle_color);
  if (s.top_view <= 1) ui.top_view_side = kTopViewLeft;
  ui.signal_view_on = s.bvm == 0;
  ui.parking_guide_on = s.parking == 0;
  apply_core_switches(s);
  save_settings(&s);
}

void ApplyChangedQvConfig(QvConfig* record) {
  QvUiState& ui = UiState();
  if (!record || !record->changed) return;
  set_vehicle_color(1, record->vehicle_color);
  if (record->top_view == 1) ui.top_view_side = kTopViewRight;
  if (record->top_view == 0) ui.top_view_side = kTopViewLeft;
  if (record->bvm <= 2) ui.signal_view_on = record->bvm < 2;
  ui.parking_guide_on = record->parking == 0;
  apply_core_switches(*record);
  save_settings(record);
}

int32_t ApplyQvConfigAndView(QvConfig* record) {
  ApplyChangedQvConfig(record);
  return ReapplyBuildSettingsView();
}

uint8_t CompareQvConfigWithFile() {
  QvUiState& ui = UiState();
  QvConfig file;
  if (!LoadOrSaveQvConfig(1, &file)) {
    memset(ui.settings_marks, 1, sizeof ui.settings_marks);
    return 0;
  }
  // Field indices in the order the comparison takes them.
  static constexpr int kOrder[kQvConfigStoredFields] = {3, 6, 8, 4, 5, 7, 1, 2, 0, 9};
  const uint8_t* mine = stored_fields(&ui.settings);
  const uint8_t* stored = stored_fields(&file);
  for (int field : kOrder)
    if (mine[field] != stored[field]) {
      ui.settings_marks[field] = 1;
      return mine[field];
    }
  return ui.settings.drv_rec;
}

uint8_t GetQvConfigRowValue(int32_t row) {
  const QvConfig& s = UiState().settings;
  switch (row) {
    case 0:
      return s.view_mode;
    case 1:
      return s.parking;
    case 2:
      return s.top_view;
    case 3:
      return s.vehicle_color;
    case 4:
      return s.bvm;
    case 5:
      return s.language;
    default:
      return 6;
  }
}
