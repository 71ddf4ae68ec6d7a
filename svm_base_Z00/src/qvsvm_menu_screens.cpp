/*
 * Turns the UI state into a screen number, and a screen and item into a pointer position, for two
 * UI styles with separate numbering and tables. MenuTypeStyle1 and MenuTypeStyle2 pick the screen;
 * item numbers then become rectangles of the style's table, shifted when the top view is on the
 * left. Key and rotary steps only compute the next item, and the cursor functions turn an item
 * into a position. SyncMenuCursor remembers the last screen in `style1_keys` and so notices a
 * change. Leaving the menu resets pop-ups and tab, so the next opening starts on the plain
 * settings screen.
 */
#include "qvsvm_menu_screens.h"

#include <cstring>

#include "host/qvsvm_core.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_system_menu.h"
#include "qvsvm_usb_update.h"
#include "qvsvm_view_selection.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

namespace {

// The top view's side shifts: the tables place the items for the top view on the right.
constexpr float kStyle2Shift = 1200, kStyle2ShortShift = 598;
constexpr float kStyle1Shift = 770, kStyle1RightShift = 514;

bool top_view_left() { return UiState().settings.top_view == 0; }

// An index outside the loaded table gives a default position with `valid` false, so callers test
// `valid` instead of checking the table size themselves.
CursorPos rect_pos(int32_t style, int32_t r) {
  const std::vector<ScreenRect>& rects = ScreenTables(style).rects;
  CursorPos p;
  if (r < 0 || (size_t)r >= rects.size()) return p;
  p.x = (float)rects[r].x;
  p.y = (float)rects[r].y;
  p.valid = true;
  return p;
}

// Item i of screen m: its rectangle after the shared elements, or none.
CursorPos item_pos(int32_t style, int32_t m, int32_t i) {
  // Screen -1 passes the check and addresses the stride just before screen 0's block, within the
  // shared elements; rect_pos still refuses an index below 0.
  const int32_t stride = ScreenItemStride(style);
  if (i < 0 || i >= stride || m < -1 || m >= kMaxScreens) return CursorPos{};
  return rect_pos(style, kScreenSharedRects + stride * m + i);
}

// Shifts are in table units and apply only with the top view on the left. On screen 5, item 4
// moves left by 1200 but item 11 by 598, and items 0 to 3 stay.
float style2_item_shift(int32_t m, int32_t i) {
  if (!top_view_left()) return 0;
  if ((m == 0 && i == 4) || (m == 4 && i >= 4) || m == 7 || m == 15) return -kStyle2Shift;
  if (m == 5 && i >= 4) return i == 11 ? -kStyle2ShortShift : -kStyle2Shift;
  return 0;
}

// Screens 5 and 7 move items in both directions: on screen 5, item 8 goes right by 514, item 7
// stays and the others go left by 770.
float style1_item_shift(int32_t m, int32_t i) {
  if (!top_view_left()) return 0;
  if ((m == 0 && i == 0) || (m == 4 && i != 9) || m == 16) return -kStyle1Shift;
  if (m == 5) return i == 7 ? 0 : i == 8 ? kStyle1RightShift : -kStyle1Shift;
  if (m == 7) return i == 9 ? kStyle1RightShift : -kStyle1Shift;
  return 0;
}

// Takes the item chosen by style2_refresh, not the incoming focus. Screen 5 therefore arrives with
// item 5, shifted by 1200, or item 0, not shifted.
float style2_refresh_shift(int32_t m, int32_t i) {
  if (!top_view_left()) return 0;
  if (((m == 4 || m == 5) && i >= 4) || m == 7 || m == 15 || (m == 0 && i == 4)) return -kStyle2Shift;
  return 0;
}

// Differs from style1_item_shift on screen 7, where the whole screen moves left; style1_refresh
// gives item 8 there.
float style1_refresh_shift(int32_t m, int32_t i) {
  if (!top_view_left()) return 0;
  if ((m == 0 && i == 0) || (m == 4 && i != 9) || m == 7 || m == 16) return -kStyle1Shift;
  if (m == 5) return i == 8 ? kStyle1RightShift : i == 7 ? 0 : -kStyle1Shift;
  return 0;
}

// The shift is added before scaling because it is in table units: x 1000 with shift -770 at scale
// 0.5 gives 115. An invalid position passes through unchanged.
CursorPos shifted(CursorPos p, float dx, float scale) {
  if (!p.valid) return p;
  p.x = (p.x + dx) * scale;
  p.y *= scale;
  return p;
}

// A screen's block of the navigation table, or -1 for none.
int32_t nav_block(int32_t style, int32_t m, bool hidden) {
  // Blocks are packed, so screens after a gap move down by one: in style 2, screen 4 uses block 3
  // and screen 12 block 11. Screen 14 switches to block 14 with the hidden section, which adds an
  // item, and screens 15 and 16 share block 13.
  if (style == 2) {
    if (m >= 0 && m <= 2) return m;
    if (m >= 4 && m <= 12) return m - 1;
    if (m == 14) return hidden ? 14 : 12;
    if (m == 15 || m == 16) return 13;
    return -1;  // 3 and 13 have none
  }
  if (style != 1) return -1;
  if (m >= 0 && m <= 13) return m;
  if (m == 14) return 11;
  if (m == 15) return hidden ? 17 : 14;
  if (m == 16 || m == 17) return m - 1;
  return -1;
}

// The last item of each screen for the rotary, UI style 2 (screen 14 has one more with the
// hidden section); screens past the table end at 5.
int32_t style2_rotary_max(int32_t m, bool hidden) {
  static constexpr int32_t kLast[17] = {4, 0, 1, 5, 13, 11, 11, 7, 7, 2, 2, 10, 3, 2, 2, 0, 0};
  if (m < 0 || m >= 17) return 5;
  return m == 14 && hidden ? 3 : kLast[m];
}

// The first and last item of each screen for the rotary, UI style 1: the hidden section adds
// one on the software screens, the clock screens keep to items 8 and 9 past the clock buttons.
void style1_rotary_range(int32_t m, const QvUiState& ui, int32_t* low, int32_t* high) {
  static constexpr int32_t kLast[18] = {1, 4, 0, 1, 10, 8, 8, 7, 7, 5, 2, 2, 10, 3, 2, 2, 0, 0};
  *low = 0;
  *high = m >= 0 && m < 18 ? kLast[m] : 5;
  // Added after the table lookup: screen 10 ends at item 2, or at 3 with the hidden section.
  if (ui.hidden_section && (m == 10 || m == 11 || m == 13 || m == 14 || m == 15)) ++*high;
  if ((m == 7 || m == 8) && ui.clock_focus) *low = 8, *high = 9;
}

// The refresh rectangle (a shared element, -2 for the top left corner) and focus, UI style 2.
void style2_refresh(int32_t m, int32_t focus, int32_t* r, int32_t* item) {
  *r = -2;
  *item = focus;
  // Screens not named here, such as 3 and 16, keep the corner and the incoming focus. Screen 15
  // changes only the rectangle and keeps the focus.
  if (m == 0 || m == 4)
    *r = 0, *item = 0;
  else if (m == 1 || m == 2)
    *r = 1, *item = 0;
  else if (m == 5)
    focus<6 || focus> 10 ? (*r = 0, *item = 5) : (*r = 1, *item = 0);
  else if (m == 6)
    focus < 7 ? (*r = 0, *item = 6) : (*r = 1, *item = 0);
  else if (m == 7)
    *r = 1, *item = 8;
  else if (m == 8)
    focus > 2 ? (*r = 4, *item = 1) : (*r = 2, *item = 0);
  else if (m >= 9 && m <= 13)
    *r = 3, *item = 0;
  else if (m == 14)
    *r = 2, *item = 0;
  else if (m == 15)
    *r = 1;
}

// The same for UI style 1; the rectangle may also be screen 9's item 3.
void style1_refresh(int32_t m, int32_t focus, int32_t* r, int32_t* item) {
  *r = 1;
  *item = 0;
  // Rectangle 1 with item 0 is the fallback for screens without a branch. Screen 9 splits by
  // focus: above 3 its own item 3, at 3 shared rectangle 4 with item 1, below 3 shared rectangle 2
  // with item 0.
  if (m == 1)
    *r = 0;
  else if (m == 4)
    *item = 9;
  else if (m == 7 || m == 8)
    *item = 8;
  else if (m == 9 && focus > 3)
    *r = kScreenSharedRects + 13 * 9 + 3, *item = 3;
  else if (m == 9)
    focus == 3 ? (*r = 4, *item = 1) : (*r = 2, *item = 0);
  else if (m >= 10 && m <= 13)
    *r = 3;
  else if (m == 14)
    *r = -2, *item = focus;
  else if (m == 15)
    *r = 2;
  else if (m == 16)
    *item = focus;
}

// The focus UI style 1 picks on screen m coming from screen p.
int32_t sync_focus(int32_t m, int32_t p) {
  const bool from_settings = p >= 9 && p <= 15;
  // The previous screen decides where the focus lands, so going back returns to the entry that was
  // left: from screen 12 to screen 9 it is kFrom[2], item 5.
  switch (m) {
    case 0:
      return p == 1 ? 1 : 0;
    case 1:
      return from_settings ? 4 : 0;
    case 3:
      return 1;
    case 4:
      return 10;
    case 5:
    case 6:
      return from_settings ? 0 : p == 1 ? 7 : p == 2 ? 8 : 0;
    case 7:
    case 8:
      return p == 2 ? 9 : 4;
    case 9: {
      static constexpr int32_t kFrom[6] = {3, 4, 5, 6, 0, 1};  // p = 10 .. 15
      return p >= 10 && p <= 15 ? kFrom[p - 10] : 0;
    }
    case 15:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

// The checks run in priority order: settings tabs 1 and 4 win over the views, and other tabs fall
// through to them. An open pop-up maps menu items 5 to 9 to screens 9 to 13, so item 7 gives 11;
// other items stay on screen 8. `screen_flag_a` counts only without the 3D view, `screen_flag_b`
// only with it.
int32_t MenuTypeStyle2(const QvUiState& ui, bool view3d_shown) {
  if (ui.menu_open && ui.settings_tab == 1) {
    if (!ui.popup_open) return 8;
    return ui.style2_menu_item >= 5 && ui.style2_menu_item <= 9 ? 9 + (ui.style2_menu_item - 5) : 8;
  }
  if (ui.menu_open && ui.settings_tab == 4) return ui.update_error_shown <= 0 ? 14 : 16;
  if (!view3d_shown) return ui.screen_flag_a ? 2 : ui.screen_flag_c ? 1 : 4;
  if (ui.screen_flag_b) return 3;
  if (ui.screen_flag_c) return 1;
  if (ui.settings.top_view == 0) return ui.orbit_active ? 7 : 5;
  if (ui.settings.top_view == 1) return ui.orbit_active ? 7 : 6;
  return 4;
}

// Pop-up items 0 to 4 give screens 10 to 14, and item 5 means no pop-up screen. The main-menu
// popup comes last without the 3D view but before `screen_flag_c` with it.
int32_t MenuTypeStyle1(const QvUiState& ui, bool view3d_shown) {
  if (ui.menu_open && ui.settings_tab == 1) {
    if (!ui.popup_open) return 9;
    return ui.style1_menu_item <= 4 ? 10 + ui.style1_menu_item : 9;
  }
  if (ui.menu_open && ui.settings_tab == 4) return ui.update_error_shown <= 0 ? 15 : 17;
  if (!view3d_shown) return ui.screen_flag_a ? 3 : ui.screen_flag_c ? 2 : ui.main_menu_popup ? 1 : 4;
  if (ui.main_menu_popup) return 1;
  if (ui.screen_flag_c) return 2;
  if (ui.settings.top_view == 0) return ui.orbit_active ? 7 : 5;
  if (ui.settings.top_view == 1) return ui.orbit_active ? 8 : 6;
  return 0;
}

// Gives false while there is no core or no view 1, so the screen choice falls to the branches
// without the 3D view.
bool View3DShown() {
  const TQVSVM* core = g_core.load();
  const TQVView* view = core ? core->scene_views[1] : nullptr;
  return view && view->visible;
}

int32_t CurrentMenuType() { return MenuTypeStyle2(UiState(), View3DShown()); }
int32_t CurrentMenuTypeStyle1() { return MenuTypeStyle1(UiState(), View3DShown()); }

CursorPos TableRectPos(int32_t style, int32_t r) { return rect_pos(style, r); }

CursorPos MenuCursorPos(int32_t m, int32_t i) {
  const CursorPos p = shifted(item_pos(2, m, i), style2_item_shift(m, i), 1);
  if (p.valid && m >= 1 && m <= 6) UiState().key_activity = true;
  return p;
}

// Unlike style 2, a negative screen number also raises `key_activity`, while screen 1 does not.
CursorPos MenuCursorPosStyle1(int32_t m, int32_t i) {
  const CursorPos p = shifted(item_pos(1, m, i), style1_item_shift(m, i), DisplayScale());
  if (p.valid && (m < 0 || (m >= 2 && m <= 6))) UiState().key_activity = true;
  return p;
}

// The table's columns are not in key order: keys 1, 2, 3 and 4 read columns 1, 3, 0 and 2. Rows
// run block by block, so in style 2 screen 5 with focus 6 reads row 4 * stride + 6. An entry
// outside the stride means no neighbour and keeps the focus.
int32_t NextItemByKey(int32_t style, int32_t m, int32_t focus, int32_t key) {
  static constexpr int kColumnOfKey[5] = {-1, 1, 3, 0, 2};
  const int32_t stride = ScreenItemStride(style);
  const int32_t block = nav_block(style, m, UiState().hidden_section);
  if (key < 1 || key > 4 || block < 0 || focus < 0 || focus >= stride) return focus;
  const std::vector<NavRow>& nav = ScreenTables(style).nav;
  const size_t row = (size_t)block * stride + focus;
  if (row >= nav.size()) return focus;
  const int32_t next = nav[row].next[kColumnOfKey[key]];
  return next >= 0 && next < stride ? next : focus;
}

// Overshoot goes to the opposite end, whatever the step size: on style 2's screen 4, with items 0
// to 13, both 14 and 16 give 0, and -1 gives 13.
int32_t WrapRotaryItem(int32_t style, int32_t m, int32_t item) {
  const QvUiState& ui = UiState();
  int32_t low = 0, high = 0;
  if (style == 2)
    high = style2_rotary_max(m, ui.hidden_section);
  else
    style1_rotary_range(m, ui, &low, &high);
  if (item < low) return high;
  if (item > high) return low;
  return item;
}

ScreenDefault RefreshDefault(int32_t style, int32_t m, int32_t focus) {
  int32_t r = -2, item = focus;
  ScreenDefault d;
  if (style == 2) style2_refresh(m, focus, &r, &item);
  if (style == 1) style1_refresh(m, focus, &r, &item);
  // The code -2 is not a table index, so it becomes a valid 0, 0 here. Screens that keep it have
  // no refresh shift, so the pointer stays in the corner.
  CursorPos p = r == -2 ? CursorPos{0, 0, true} : rect_pos(style, r);
  if (style == 2) p = shifted(p, style2_refresh_shift(m, item), 1);
  if (style == 1) p = shifted(p, style1_refresh_shift(m, item), DisplayScale());
  const bool overlay = style == 2 ? m >= 1 && m <= 6 : m >= 2 && m <= 6;
  if (p.valid && overlay) UiState().key_activity = true;
  d.pos = p;
  // When the rectangle is not in the table, the incoming focus is handed back, so focus and
  // pointer do not part.
  d.item = p.valid ? item : focus;
  return d;
}

void SyncMenuCursor() {
  QvUiState& ui = UiState();
  QvUiState::KeyFocus& keys = ui.style1_keys;
  const int32_t m = CurrentMenuTypeStyle1();
  if (m != keys.menu_type) {
    // Must read the old `menu_type` before the next line overwrites it. The new screen is stored
    // even if its position is invalid; focus and pointer then stay as they were, and it is not
    // tried again until the screen changes.
    const int32_t focus = sync_focus(m, keys.menu_type);
    keys.menu_type = m;
    const CursorPos p = MenuCursorPosStyle1(m, focus);
    if (p.valid) {
      keys.focus_item = focus;
      ui.pointer_pos[0] = p.x;
      ui.pointer_pos[1] = p.y;
    }
  }
  // Runs on every call, not just on a screen change, since the cursor can fade out while the
  // screen stays the same.
  if (ui.button_mode == 8 && ui.cursor_alpha == 0) ui.button_mode = 0;
}

void EndButtonPress(int32_t style) {
  QvUiState& ui = UiState();
  if (ui.button_mode != kButtonReleased) return;
  // UI style 1 gives up the key focus while a touch orbits the 3D view outside the trailer screen
  const bool orbit_ends_it =
      style == 1 && ui.orbit_active && ui.style1_keys.menu_type != 2 && !ui.screen_flag_c;
  ui.button_mode = !ui.key_navigation || orbit_ends_it ? 0 : 8;
}

// `out` must have room for kScreenLayoutBytes; the same pointer is returned.
uint8_t* GetScreenLayoutTable(uint8_t* out) {
  const int32_t style = UiStyle();
  if (style >= 0 && style <= 2)
    memcpy(out, ScreenTables(style).layout.data(), kScreenLayoutBytes);
  else
    memset(out, 0, kScreenLayoutBytes);
  return out;
}

namespace {

// Leaving the menu closes the pop-up it shows, as the pop-up's own OK would (an update's failure
// is acknowledged, a finished memory format confirms again): none comes back the next time the
// menu opens. An update or a formatting under way has no way back and stays so.
void close_menu_popups() {
  QvUiState& ui = UiState();
  if (UpdateWindow().state == 2) AcknowledgeUpdateFailure();
  AcknowledgeFormatDone();
  // 5 and 10 lie just past the items that map to pop-up screens (0 to 4 and 5 to 9), so neither
  // style picks a pop-up screen from them.
  ui.style1_menu_item = 5;
  ui.style2_menu_item = 10;
  ui.popup_open = false;
}

}  // namespace

void ToggleMenuMode() {
  QvUiState& ui = UiState();
  if (!ui.menu_mode) {
    // The copy is taken before the menu opens, so it holds the settings as they were on entry.
    ui.settings_backup = ui.settings;
    ui.settings_backup_position = 0;
    ui.menu_mode = ui.menu_open = true;
    QVX_LOG('#', "operator menu on");
    return;
  }
  ui.menu_mode = ui.menu_open = false;
  close_menu_popups();
  ResetMenuLeavingFields();
  SelectRoleViewMode(false);
  QVX_LOG('#', "operator menu off");
}

// Unlike ToggleMenuMode, this selects no view mode and leaves `menu_mode` and `menu_open` alone.
void CloseSettingWindow() {
  close_menu_popups();
  ResetMenuLeavingFields();
}

void ResetMenuLeavingFields() {
  QvUiState& ui = UiState();
  ui.update_taps = 0;
  ui.settings_window_on = false;
  ui.settings_tab = 1;
  ui.qvu_found = false;
  ui.update_error = 0;
}
