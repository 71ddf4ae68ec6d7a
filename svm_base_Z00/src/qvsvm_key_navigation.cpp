#include "qvsvm_key_navigation.h"

#include "host/qvsvm_variant.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_orbit.h"

namespace {

using KeyFocus = QvUiState::KeyFocus;

constexpr int32_t kButtonKeyFocus = 8, kButtonPress = 7;
constexpr int32_t kClockViewFirst = 21;

bool direction_key(int32_t code) { return code >= 1 && code <= 4; }

// The pointer and the focus go to p when it lies in the loaded table.
void place(const CursorPos& p, int32_t item, KeyFocus* keys) {
  if (!p.valid) return;
  QvUiState& ui = UiState();
  ui.pointer_pos[0] = p.x;
  ui.pointer_pos[1] = p.y;
  keys->focus_item = item;
}

// Advances the hidden sequence on the software page; its last entry opens the hidden section.
void step_hidden_sequence(KeyFocus* keys, int32_t code) {
  QvUiState& ui = UiState();
  if (ui.settings_tab != 4) return;
  const std::vector<int32_t>& sequence = HiddenKeySequence();
  const size_t next = (size_t)(keys->hidden_position + 1);
  if (next >= sequence.size() || sequence[next] != code) {
    keys->hidden_position = -1;
    return;
  }
  keys->hidden_position = (int32_t)next;
  if (next + 1 == sequence.size()) {
    ui.hidden_section = true;
    keys->hidden_position = -1;
  }
}

// With the cursor invisible a key only wakes it, unless the 3D view is orbiting with the focus
// on a clock button: false when handling ends here.
bool cursor_awake(const KeyFocus& keys, int32_t code) {
  QvUiState& ui = UiState();
  if (ui.cursor_alpha != 0 || code == kKeyRefresh) return true;
  if (!(ui.orbit_active && keys.focus_item <= 6)) return false;
  ui.button_mode = 0;
  return true;
}

// Entering the trailer screen by a key resets the orbit and takes its clock position.
void enter_trailer_screen(const KeyFocus& keys, int32_t m, int32_t trailer, int32_t code) {
  if (m != trailer || keys.menu_type == trailer || code == kKeyRefresh) return;
  ResetBuildOrbit(nullptr, true);
  UiState().clock_item = OrbitAngleToViewMode() - kClockViewFirst;
}

// The focus moved by a direction or rotary code, or the focused item pressed by OK.
void apply_code(int32_t style, int32_t m, int32_t code, KeyFocus* keys) {
  QvUiState& ui = UiState();
  if (direction_key(code)) {
    keys->focus_item = NextItemByKey(style, m, keys->focus_item, code);
  } else if (code == kKeyOk) {
    ui.button_mode = kButtonPress;
  } else if (code == kRotaryBack || code == kRotaryForward) {
    const int32_t step = code == kRotaryBack ? -1 : 1;
    if (style == 1) {
      const int32_t top = m == 2 ? 7 : 0;
      ui.clock_item += step;
      if (ui.clock_item < 0) ui.clock_item = top;
      if (ui.clock_item > top) ui.clock_item = 0;
    }
    keys->focus_item = WrapRotaryItem(style, m, keys->focus_item + step);
  }
}

// The clock buttons' screens: a key on a clock button gives it no press of its own.
void clock_buttons(int32_t style, int32_t m, int32_t code, KeyFocus* keys) {
  QvUiState& ui = UiState();
  const bool clock_screen = style == 2 ? m == 7 : m == 7 || m == 8;
  if (!clock_screen) return;
  if (style == 1) ui.clock_focus = keys->focus_item > 7;
  if (code == kKeyRefresh) return;
  if (keys->focus_item < 8) ui.button_mode = 0;
  SetClockViewAngle(kClockViewFirst + keys->focus_item);
}

// Code 0: the pointer to the screen's refresh position; standing there already presses it.
void refresh(int32_t style, int32_t m, KeyFocus* keys) {
  QvUiState& ui = UiState();
  const ScreenDefault d = RefreshDefault(style, m, keys->focus_item);
  if (!d.pos.valid) return;
  const bool there = ui.pointer_pos[0] == d.pos.x && ui.pointer_pos[1] == d.pos.y;
  const bool press =
      style == 2 ? m == 8 || m == 14 || d.pos.x != 0 || d.pos.y != 0 : m != 0 && m != 5 && m != 6;
  if (there && press) ui.button_mode = kButtonPress;
  place(d.pos, d.item, keys);
}

CursorPos item_cursor(int32_t style, int32_t m, int32_t i) {
  return style == 2 ? MenuCursorPos(m, i) : MenuCursorPosStyle1(m, i);
}

// UI style 1's first key: the pointer to the 3D view's or the main screen's first element.
void first_key_style1(const KeyFocus& keys) {
  QvUiState& ui = UiState();
  const bool left = ui.settings.top_view == 0;
  CursorPos p;
  float dx = 0;
  if (View3DShown()) {
    p = TableRectPos(1, 8);
    if (left) dx = keys.focus_item == 8 ? 514.0f : -770.0f;
  } else {
    p = TableRectPos(1, kScreenSharedRects);
    if (left) dx = -770;
  }
  if (!p.valid) return;
  const float s = DisplayScale();
  ui.pointer_pos[0] = (p.x + dx) * s;
  ui.pointer_pos[1] = p.y * s;
  ui.key_activity = true;
}

void handle_key(int32_t style, int32_t code) {
  if (code == kKeyIgnored) return;
  QvUiState& ui = UiState();
  KeyFocus& keys = style == 2 ? ui.style2_keys : ui.style1_keys;
  const int32_t trailer = style == 2 ? 1 : 2;
  ui.button_mode = kButtonKeyFocus;
  if (!ui.key_navigation) {
    if (style == 2) {
      const int32_t m = CurrentMenuType(), focus = m == 5 ? 4 : 5;
      place(MenuCursorPos(m, focus), focus, &keys);
    } else {
      first_key_style1(keys);
    }
  }
  ui.cursor_request = ui.key_navigation = true;
  if (!cursor_awake(keys, code)) return;
  step_hidden_sequence(&keys, code);
  const int32_t m = style == 2 ? CurrentMenuType() : CurrentMenuTypeStyle1();
  enter_trailer_screen(keys, m, trailer, code);
  apply_code(style, m, code, &keys);
  clock_buttons(style, m, code, &keys);
  keys.menu_type = m;
  if (m == trailer && code != kKeyRefresh) {
    SetClockViewAngleFromWide(ui.clock_item + kClockViewFirst);
  } else if (code == kKeyRefresh) {
    refresh(style, m, &keys);
    return;
  }
  if (code != kKeyOk) place(item_cursor(style, m, keys.focus_item), keys.focus_item, &keys);
}

}  // namespace

void HandleKeyEventStyle1(int32_t code) { handle_key(1, code); }
void HandleKeyEventStyle2(int32_t code) { handle_key(2, code); }
