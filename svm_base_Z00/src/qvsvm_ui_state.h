#pragma once
// The on-device UI state shared by the view modes, the key handling, the engine's UI pass and
// the screens: one process-wide record. Members join as their users are built; each starts at
// the value the device starts with.
#include <array>
#include <cstdint>
#include <string>

#include "qvsvm_qv_config.h"
#include "qvsvm_ui_labels.h"

// Top-view side codes: four characters in memory order.
constexpr uint32_t kTopViewRight = 'T' | 'O' << 8 | 'P' << 16 | (uint32_t)'R' << 24;
constexpr uint32_t kTopViewLeft = 'T' | 'O' << 8 | 'P' << 16 | (uint32_t)'L' << 24;

// The touch gesture's button modes, shared with the on-device widgets and the key handling.
constexpr int32_t kButtonPressed = 1, kButtonDragging = 3, kButtonHeld = 5, kButtonReleased = 7;

struct QvUiState {
  int32_t current_view_mode = 29;          // last requested by the selection
  int32_t remembered_view_mode = 1;        // last requested one that is not transient
  bool orbit_active = false;               // a touch drag is orbiting the 3D view
  int32_t previous_view_id = 29;           // the 2D view the key handling returns to
  uint32_t top_view_side = kTopViewRight;  // "TOPR", "TOPL"; any other code: neither side
  bool parking_guide_on = true;            // parking guide lines shown (the settings start with them on)
  QvConfig settings;                       // the driver's choices, loaded on the first frame
  bool settings_loaded = false;            // the first frame has loaded or defaulted `settings`
  uint8_t settings_marks[kQvConfigStoredFields] = {};  // fields found differing from the file
  float vehicle_color_rgba[4] = {};                    // the current vehicle colour
  bool view3d_on = false;                              // copy of the core's 3D view being shown
  bool signal_view_on = false;                         // automatic turn-signal view switching enabled
  uint8_t row_item[5] = {};              // value image of each settings-page row (UI styles 1, 2)
  bool menu_mode = false;                // the operator menu is shown
  bool menu_open = false;                // set with it, read by the touch handling
  QvConfig settings_backup;              // copy of `settings` taken when the menu mode is entered
  int32_t settings_backup_position = 0;  // the camera-monitor menu test's position, 0..2

  // The touch gesture shared with the on-device widgets.
  int32_t button_mode = 0;        // 1 pressed, 5 held, 3 dragging, 7 released; 8 key focus
  float pointer_pos[2] = {0, 0};  // the on-device pointer
  bool orbit_skip = false;        // the next drag event inside the 3D view is skipped

  // The on-device widgets and the settings pages.
  float ui_scale = 1.0f;     // screen rectangles' factor in UI styles 1 and 2 (1.5 at 1920 x 1080)
  float style_alpha = 1.0f;  // multiplies the alpha of widget images
  float mouse_previous[2] = {-1, -1}, pointer_previous[2] = {-1, -1};  // PointerMoved's last frame
  std::array<uint8_t, kScreenLayoutBytes> layout{};                    // the current UI style's screen layout
  ScreenRect format_info_rect{0, 0, 0, 0};  // the memory-format popup's "format info"
  AtlasRect format_info_atlas{0, 0, 0, 0};
  uint8_t style1_popup_menu = 5, style2_popup_menu = 5;  // the settings popup's menu, 0-4; 5 none
  int32_t style1_transparency_step = 10, style2_transparency_step = 10;  // 1 to 10
  bool command_option = false;  // inverted by menu action 1 before its KRVN command
  bool option_flag = false;     // inverted by menu action 4 (nothing of this build draws it)
  bool menu_action = false;     // a menu action ran: the fade timers show its overlay

  // The menu mode and the key and rotary navigation of UI styles 1 and 2.
  uint8_t settings_tab = 1;       // 0 leave, 1 settings, 2 system, 3 recorded videos, 4 software
  bool main_menu_popup = false;   // the main-menu popup is shown
  uint8_t style1_menu_item = 5;   // UI style 1 settings entry (0-4) whose popup is open; 5 none
  uint8_t style2_menu_item = 10;  // UI style 2 settings entry (5-9) whose popup is open; 10 none
  bool popup_open = false;        // a settings popup is open
  bool key_navigation = false;    // the keys drive the pointer (cleared by a touch outside style 2)
  bool cursor_request = false;    // asks the cursor overlay to show the cursor
  struct KeyFocus {
    int32_t menu_type = 0;         // the screen last classified
    int32_t focus_item = 0;        // the focused item on it
    int32_t hidden_position = -1;  // entries of the hidden key sequence matched so far, less one
  };
  KeyFocus style1_keys, style2_keys;
  int32_t clock_item = 0;       // the clock position (0..7) the keys step on the trailer screen
  bool clock_focus = false;     // UI style 1: the focus is past the clock buttons
  bool hidden_section = false;  // shows the software page's hidden section
  bool key_activity = false;    // a key placed the pointer: the key overlay shows
  float cursor_alpha = 0;       // the cursor overlay's alpha (0: invisible)
  bool screen_flag_a = false;   // first-build screens only (they stay clear in this build)
  bool screen_flag_b = false;
  bool screen_flag_c = false;
  int32_t update_error_shown = 0;   // the update page shows its error (above 0)
  bool settings_window_on = false;  // the settings-window switch of the menu actions

  // --- software update from the USB stick ---
  uint8_t update_error = 0;     // UI style 0's check: 1 no package, 2 a ".qvu" package, 3 several
  bool qvu_found = false;       // the check saw a ".qvu" package
  bool zu3_found = false;       // the last check saw a ".zu3" package
  bool update_warning = false;  // the power warning shows in this frame

  // --- version pop-ups: taps counted on each hidden spot, and the texts shown ---
  int32_t update_taps = 0;
  int32_t calibration_taps = 0, engineering_taps = 0, can_taps = 0, pdc_taps = 0, color_correction_taps = 0;
  char info_lines[9][100] = {};  // 7 the application version, 8 the MCU version
  std::string mcu_version_text = "DIDNT CALL VERSION file";

  // --- view-mode selection ---
  uint8_t signal_bits = 0;  // bit 0 right, bit 1 left (both: hazard); bits 2 and 3 tested only
  int32_t gear = 4;         // 0 park, 1 reverse, 2 neutral, 3 drive; 4 until the first gear message
  int32_t normal_position = 0, role_position = 0;  // positions in the normal and the role list
  // Guarded by the core mutex: the host sets it beside the loop. Empty reads as "Single".
  std::string vehicle_role;

  // --- touch gesture (beside the members the widgets share) ---
  int32_t touch_count = 0;  // events since the press; above 254 it becomes 10
  float press_pos[2] = {0, 0};
  int32_t orbit_last[2] = {0, 0};  // the last position the orbit took
  bool orbit_animate = true;       // the next eye placement is animated

  // --- parking-sensor input ---
  uint8_t pdc_bytes[12] = {};  // the distances as received
  uint8_t pdc_previous[12] = {};
  uint8_t pdc_levels[8] = {};  // zone levels 0 to 15

  bool record_list_open = false;  // the recorded-video list
};
QvUiState& UiState();
