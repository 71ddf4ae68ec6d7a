// The on-device screens as the keys see them: the screen classification of both UI styles, the
// pointer of each item with the top-view-left shifts and the UI scale, rotary wrapping, the
// per-frame cursor synchronisation, the menu-mode toggle and the screen tables' files (the
// shipped ones and refused ones).
#include <gtest/gtest.h>

#include <cstring>

#include "key_navigation_support.h"
#include "log_capture.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_system_menu.h"

using qvsvm_test::KeyTablesFixture;
using qvsvm_test::WriteFile;
using qvx_test::LogCapture;

namespace {

using MenuScreens = KeyTablesFixture;

// Feeds one UI state to the classifiers of both styles, because the same state gives different
// screen numbers in each. Whether the 3D view is shown is not part of the state; it goes in as an
// argument.
TEST_F(MenuScreens, ClassificationOfBothStyles) {
  struct Row {
    const char* what;
    bool menu_open;
    uint8_t tab;
    bool popup;
    uint8_t item1, item2;  // the open popup's entry of each style
    int32_t update_error_shown;
    bool view3d;
    uint8_t top_view;
    bool orbit, main_menu_popup;
    char flag;  // first-build screen flag 'A', 'B', 'C' or none
    // The expected screens stand style 2 first, the reverse of the item1, item2 order above.
    int32_t style2, style1;
  };
  // An open popup adds its entry to a base: with entry 1 in item1 and 6 in item2, style 2 gives 9
  // + 1 = 10 and style 1 gives 5 + 6 = 11. Entries 5 and 10 stand for no popup and give the plain
  // settings page, 8 and 9. The system page has no screen of its own here, so the 3D view's state
  // decides. Flag C outranks orbiting, and the main menu popup matters to style 1 alone.
  const Row rows[] = {
      {"settings page", true, 1, false, 5, 10, 0, true, 0, false, false, 0, 8, 9},
      {"first popup", true, 1, true, 0, 5, 0, true, 0, false, false, 0, 9, 10},
      {"second popup", true, 1, true, 1, 6, 0, true, 0, false, false, 0, 10, 11},
      {"last popup", true, 1, true, 4, 9, 0, true, 0, false, false, 0, 13, 14},
      {"popup of no entry", true, 1, true, 5, 10, 0, true, 0, false, false, 0, 8, 9},
      {"software page", true, 4, false, 5, 10, 0, true, 0, false, false, 0, 14, 15},
      {"software page, update error", true, 4, false, 5, 10, 1, true, 0, false, false, 0, 16, 17},
      {"system page falls through", true, 2, false, 5, 10, 0, false, 1, false, false, 0, 4, 4},
      {"3D hidden", false, 1, false, 5, 10, 0, false, 1, false, false, 0, 4, 4},
      {"3D hidden, main menu", false, 1, false, 5, 10, 0, false, 1, false, true, 0, 4, 1},
      {"3D hidden, flag A", false, 1, false, 5, 10, 0, false, 1, false, false, 'A', 2, 3},
      {"3D hidden, flag C", false, 1, false, 5, 10, 0, false, 1, false, false, 'C', 1, 2},
      {"top view left", false, 1, false, 5, 10, 0, true, 0, false, false, 0, 5, 5},
      {"top view left, orbiting", false, 1, false, 5, 10, 0, true, 0, true, false, 0, 7, 7},
      {"top view right", false, 1, false, 5, 10, 0, true, 1, false, false, 0, 6, 6},
      {"top view right, orbiting", false, 1, false, 5, 10, 0, true, 1, true, false, 0, 7, 8},
      {"no top-view side", false, 1, false, 5, 10, 0, true, 2, false, false, 0, 4, 0},
      {"3D shown, main menu", false, 1, false, 5, 10, 0, true, 0, false, true, 0, 5, 1},
      {"3D shown, flag B", false, 1, false, 5, 10, 0, true, 0, false, false, 'B', 3, 5},
      {"3D shown, flag C", false, 1, false, 5, 10, 0, true, 0, true, false, 'C', 1, 2},
  };
  for (const Row& r : rows) {
    // A new state per row keeps flags set by one row out of the next; fields the table does not
    // name hold their defaults.
    QvUiState ui;
    ui.menu_open = r.menu_open;
    ui.settings_tab = r.tab;
    ui.popup_open = r.popup;
    ui.style1_menu_item = r.item1;
    ui.style2_menu_item = r.item2;
    ui.update_error_shown = r.update_error_shown;
    ui.settings.top_view = r.top_view;
    ui.orbit_active = r.orbit;
    ui.main_menu_popup = r.main_menu_popup;
    // A flag of 0 matches none of the three letters, so all three stay false.
    ui.screen_flag_a = r.flag == 'A';
    ui.screen_flag_b = r.flag == 'B';
    ui.screen_flag_c = r.flag == 'C';
    EXPECT_EQ(MenuTypeStyle2(ui, r.view3d), r.style2) << r.what;
    EXPECT_EQ(MenuTypeStyle1(ui, r.view3d), r.style1) << r.what;
  }
}

// Each item at its own rectangle; with the top view on the left the right-side items move.
TEST_F(MenuScreens, CursorPositionsWithTheTopViewLeftShifts) {
  // In these tables item i of screen m lies at (1000 + 10m + i, 100 + m), so a returned position
  // tells which row was read and how far it was shifted.
  LoadDistinctTables();
  struct Row {
    int style, m, i;
    uint8_t top_view;
    // Style 2 moves items by -1200 or, for item 11 of screen 5, by -598; style 1 uses -770 or
    // +514. With the top view left, item 3 of style 2's screen 4 keeps x = 1043 while item 4 goes
    // to 1044 - 1200 = -156. Negative positions are expected.
    float dx;  // against the table position
    bool key_activity;
  };
  const Row rows[] = {
      {2, 0, 4, 1, 0, false},     {2, 0, 4, 0, -1200, false},   {2, 0, 3, 0, 0, false},
      {2, 4, 3, 0, 0, true},      {2, 4, 4, 0, -1200, true},    {2, 5, 4, 0, -1200, true},
      {2, 5, 11, 0, -598, true},  {2, 5, 12, 0, -1200, true},   {2, 6, 11, 0, 0, true},
      {2, 7, 0, 0, -1200, false}, {2, 15, 13, 0, -1200, false}, {2, 16, 0, 0, 0, false},
      {2, 1, 0, 0, 0, true},      {2, 8, 1, 0, 0, false},       {1, 0, 0, 0, -770, false},
      {1, 0, 1, 0, 0, false},     {1, 4, 9, 0, 0, true},        {1, 4, 8, 0, -770, true},
      {1, 5, 7, 0, 0, true},      {1, 5, 8, 0, 514, true},      {1, 5, 2, 0, -770, true},
      {1, 7, 9, 0, 514, false},   {1, 7, 3, 0, -770, false},    {1, 16, 12, 0, -770, false},
      {1, 6, 3, 0, 0, true},      {1, 2, 0, 0, 0, true},        {1, 1, 0, 0, 0, false},
      {1, 5, 2, 1, 0, true},
  };
  for (const Row& r : rows) {
    UiState().settings.top_view = r.top_view;
    // Cleared before each lookup, since the lookup itself may raise the flag. In these rows that
    // depends on the screen and not on the item: style 2 raises it on screens 1, 4, 5 and 6, style
    // 1 on 2, 4, 5 and 6.
    UiState().key_activity = false;
    const CursorPos p = r.style == 2 ? MenuCursorPos(r.m, r.i) : MenuCursorPosStyle1(r.m, r.i);
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.x, 1000 + 10 * r.m + r.i + r.dx) << r.style << " " << r.m << " " << r.i;
    // x alone is ambiguous from item 10 on: screen 5 item 11 and screen 6 item 1 both start at
    // 1061. The row's y tells the screens apart.
    EXPECT_EQ(p.y, 100 + r.m);
    EXPECT_EQ(UiState().key_activity, r.key_activity) << r.style << " " << r.m << " " << r.i;
  }
  // UI style 1 multiplies by the UI scale after the shift; UI style 2 keeps its pixels.
  SetDisplayScale(1.5f);
  UiState().settings.top_view = 0;
  const CursorPos p1 = MenuCursorPosStyle1(5, 8);
  // The order shows in the number: shift then scale gives 1572 * 1.5 = 2358, while scale then
  // shift would give 1587 + 514 = 2101.
  EXPECT_FLOAT_EQ(p1.x, (1058 + 514) * 1.5f);
  EXPECT_FLOAT_EQ(p1.y, 105 * 1.5f);
  EXPECT_FLOAT_EQ(MenuCursorPos(4, 4).x, 1044 - 1200);
  // Items beyond the stride, screens beyond the table: no position.
  EXPECT_FALSE(MenuCursorPos(17, 0).valid);
  // The item has to be checked against the stride of 14 by itself: in the flat table, item 14 of
  // screen 0 would be item 0 of screen 1, a row that exists but belongs elsewhere.
  EXPECT_FALSE(MenuCursorPos(0, 14).valid);
  EXPECT_FALSE(MenuCursorPosStyle1(18, 0).valid);
  // Item -1 of screen 0 would land on row 13 - 1 = 12, the last shared element, so a bounds check
  // on the flat row alone would accept it.
  EXPECT_FALSE(MenuCursorPosStyle1(0, -1).valid);
}

// The item passed in is the focus after the turn, so it may lie one step outside the screen's
// range; a value inside the range comes back unchanged.
TEST_F(MenuScreens, RotaryWrappingOfBothStyles) {
  struct Row {
    int style, m, item;
    // The hidden section adds one item at the end of certain screens: style 2's screen 14 wraps 3
    // to 0 without it and keeps 3 with it. The clock focus narrows style 1's screens 7 and 8 to
    // items 8 and 9, so 7 wraps up to 9 and 10 wraps down to 8.
    bool hidden, clock_focus;
    int expected;
  };
  const Row rows[] = {
      // UI style 2: below 0 to the maximum, above it to 0
      {2, 4, -1, false, false, 13},
      {2, 4, 14, false, false, 0},
      {2, 4, 13, false, false, 13},
      {2, 0, 5, false, false, 0},
      {2, 0, -1, false, false, 4},
      {2, 1, 1, false, false, 0},
      {2, 15, -1, false, false, 0},
      {2, 2, -1, false, false, 1},
      {2, 5, -1, false, false, 11},
      {2, 7, 8, false, false, 0},
      {2, 9, -1, false, false, 2},
      {2, 11, -1, false, false, 10},
      {2, 12, 4, false, false, 0},
      {2, 14, 3, false, false, 0},
      {2, 14, 3, true, false, 3},
      {2, 14, -1, true, false, 3},
      {2, 3, -1, false, false, 5},
      {2, 17, 6, false, false, 0},
      // UI style 1: below the minimum to the maximum, above it to the minimum
      {1, 0, 2, false, false, 0},
      {1, 3, -1, false, false, 1},
      {1, 1, -1, false, false, 4},
      {1, 2, 1, false, false, 0},
      {1, 17, -1, false, false, 0},
      {1, 4, 11, false, false, 0},
      {1, 12, -1, false, false, 10},
      {1, 6, -1, false, false, 8},
      {1, 7, 8, false, false, 0},
      {1, 7, -1, false, false, 7},
      {1, 7, 7, false, true, 9},
      {1, 8, 10, false, true, 8},
      {1, 8, 9, false, true, 9},
      {1, 10, 3, false, false, 0},
      {1, 15, 3, true, false, 3},
      {1, 14, -1, true, false, 3},
      {1, 13, -1, false, false, 3},
      {1, 13, -1, true, false, 4},
      {1, 9, 6, false, false, 0},
      {1, 9, -1, false, false, 5},
  };
  for (const Row& r : rows) {
    // Both are written for each row, so a true from an earlier row cannot widen or narrow a later
    // range.
    UiState().hidden_section = r.hidden;
    UiState().clock_focus = r.clock_focus;
    EXPECT_EQ(WrapRotaryItem(r.style, r.m, r.item), r.expected)
        << "style " << r.style << " screen " << r.m << " item " << r.item;
  }
}

// A screen change picks the new screen's focus from the one before; the key focus and a press
// end as the cursor and the keys say.
TEST_F(MenuScreens, SyncMenuCursorPicksTheFocusOnAScreenChange) {
  LoadDistinctTables();
  // Each setup is named after the style 1 screen it brings up. The enumerators are not the screen
  // numbers: the list skips some, so kScreen15 has the value 10 and kScreen17 the value 11. That
  // is why the rows carry the expected screen separately.
  enum Setup {
    kScreen0,
    kScreen1,
    kScreen2,
    kScreen3,
    kScreen4,
    kScreen5,
    kScreen6,
    kScreen7,
    kScreen8,
    kScreen9,
    kScreen15,
    kScreen17
  };
  // Puts the UI into the state that classifies as the wanted screen. Each field is assigned for
  // each setup, not just the one that matters, so nothing set for one screen leaks into the next
  // call.
  auto show = [&](Setup s) {
    QvUiState& ui = UiState();
    ui.menu_open = s == kScreen9 || s == kScreen15 || s == kScreen17;
    ui.settings_tab = s == kScreen9 ? 1 : 4;
    ui.update_error_shown = s == kScreen17 ? 1 : 0;
    ui.main_menu_popup = s == kScreen1;
    ui.screen_flag_a = s == kScreen3;
    ui.screen_flag_c = s == kScreen2;
    ui.orbit_active = s == kScreen7 || s == kScreen8;
    // 2 is neither side, which style 1 classifies as screen 0; 0 is the left side for screens 5
    // and 7; the rest get the right side.
    ui.settings.top_view = s == kScreen0 ? 2 : s == kScreen5 || s == kScreen7 ? 0 : 1;
    Show3D(!(s == kScreen3 || s == kScreen4));
  };
  struct Row {
    int previous;
    Setup next;
    int screen, focus;
  };
  // Coming back to the settings page lands on the entry the user left: from popups 10, 11, 12 and
  // 13 the focus is the previous screen minus 7, from popup 14 it is 0 and from the software page
  // (15) it is 1.
  const Row rows[] = {
      {1, kScreen0, 0, 1},   {3, kScreen0, 0, 0},  {9, kScreen1, 1, 4},  {15, kScreen1, 1, 4},
      {0, kScreen1, 1, 0},   {0, kScreen3, 3, 1},  {0, kScreen4, 4, 10}, {12, kScreen5, 5, 0},
      {1, kScreen5, 5, 7},   {2, kScreen6, 6, 8},  {0, kScreen6, 6, 0},  {2, kScreen7, 7, 9},
      {0, kScreen8, 8, 4},   {10, kScreen9, 9, 3}, {11, kScreen9, 9, 4}, {12, kScreen9, 9, 5},
      {13, kScreen9, 9, 6},  {15, kScreen9, 9, 1}, {14, kScreen9, 9, 0}, {0, kScreen15, 15, 2},
      {0, kScreen17, 17, 0}, {0, kScreen2, 2, 0},
  };
  for (const Row& r : rows) {
    UiState().style1_keys.menu_type = r.previous;
    // -7 is no item, so the focus compared below must have been written by the sync.
    UiState().style1_keys.focus_item = -7;
    show(r.next);
    SyncMenuCursor();
    EXPECT_EQ(UiState().style1_keys.menu_type, r.screen) << "from " << r.previous;
    EXPECT_EQ(UiState().style1_keys.focus_item, r.focus) << "from " << r.previous << " to " << r.screen;
    // Looks up the expected focus through the tested position function, so the pointer has to
    // include that screen's shift, not just the table's raw rectangle.
    const CursorPos p = MenuCursorPosStyle1(r.screen, r.focus);
    EXPECT_EQ(UiState().pointer_pos[0], p.x) << "from " << r.previous << " to " << r.screen;
    EXPECT_EQ(UiState().pointer_pos[1], p.y);
  }
  // The same screen again: focus and pointer stay.
  UiState().style1_keys.focus_item = 3;
  // A value that no lookup for this screen returns; had the sync placed the pointer again, the 5
  // would be gone.
  UiState().pointer_pos[0] = 5;
  SyncMenuCursor();
  EXPECT_EQ(UiState().style1_keys.focus_item, 3);
  EXPECT_EQ(UiState().pointer_pos[0], 5);

  struct Press {
    int32_t mode;
    float alpha;
    bool keys;
    Setup screen;
    int32_t after;
  };
  // Mode 8 is the key focus and ends once the cursor has faded (alpha 0). Mode 7 is a press: it
  // turns into 8 when the keys navigate, even at alpha 0, and into 0 without them or on the
  // orbiting screen 7. Mode 1 is left alone.
  const Press presses[] = {
      {8, 0, true, kScreen6, 0}, {8, 1, true, kScreen6, 8}, {7, 1, false, kScreen6, 0},
      {7, 1, true, kScreen6, 8}, {7, 1, true, kScreen7, 0}, {7, 0, true, kScreen5, 8},
      {1, 0, true, kScreen6, 1},
  };
  // the frame's sync, then the end of its UI pass (a press lasts that one pass)
  const auto frame = [] {
    SyncMenuCursor();
    // Read between the two calls because the press is gone after EndButtonPress; reading later
    // would miss that the widgets were offered a 7.
    const int32_t offered = UiState().button_mode;
    EndButtonPress(1);
    return offered;
  };
  for (const Press& p : presses) {
    show(p.screen);
    UiState().button_mode = p.mode;
    UiState().cursor_alpha = p.alpha;
    UiState().key_navigation = p.keys;
    const int32_t offered = frame();
    if (p.mode == 7) EXPECT_EQ(offered, 7) << "the widgets of the pass see the press";
    EXPECT_EQ(UiState().button_mode, p.after) << p.mode << " on " << (int)p.screen;
  }
  // Orbiting on the trailer screen (flag C) keeps the key focus of a press.
  show(kScreen2);
  // Has to follow show(), which clears orbiting for this setup. On screen 7 the same press ended
  // in mode 0; flag C makes this screen 2, so it ends in 8.
  UiState().orbit_active = true;
  UiState().button_mode = 7;
  UiState().key_navigation = true;
  frame();
  EXPECT_EQ(UiState().button_mode, 8);
}

TEST_F(MenuScreens, ToggleMenuModeInAndOut) {
  QvUiState& ui = UiState();
  ui.settings.vehicle_color = 6;
  ui.settings.bvm = 2;
  // A leftover position, so that the 0 expected after entering can only come from the toggle.
  ui.settings_backup_position = 2;
  ToggleMenuMode();
  EXPECT_TRUE(ui.menu_mode);
  EXPECT_TRUE(ui.menu_open);
  EXPECT_EQ(memcmp(&ui.settings_backup, &ui.settings, sizeof(QvConfig)), 0);
  EXPECT_EQ(ui.settings_backup.vehicle_color, 6);
  EXPECT_EQ(ui.settings_backup_position, 0);
  // the menu goes on with the copy as it was taken
  ui.settings.vehicle_color = 1;
  ui.settings_tab = 4;
  ui.update_taps = 3;
  // These leftovers are set while the menu is open so that each reset on leaving is visible.
  ui.settings_window_on = ui.qvu_found = true;
  ui.update_error = 3;
  ToggleMenuMode();
  EXPECT_FALSE(ui.menu_mode);
  EXPECT_FALSE(ui.menu_open);
  // Leaving takes no new copy: the colour became 1 in between, yet the backup still holds the 6
  // from entry.
  EXPECT_EQ(ui.settings_backup.vehicle_color, 6);
  EXPECT_EQ(ui.settings_tab, 1);  // the next time opens on the settings page
  EXPECT_EQ(ui.update_taps, 0);
  EXPECT_FALSE(ui.settings_window_on);
  EXPECT_FALSE(ui.qvu_found);
  EXPECT_EQ(ui.update_error, 0);
}

// Leaving the menu with a pop-up open closes it: the menu opens again on the plain settings page
// of both UI styles (screens 8 and 9), an update's failure acknowledged as its OK would; an update
// under way stays under way, its pop-up closed.
TEST_F(MenuScreens, LeavingTheMenuClosesItsPopups) {
  const struct {
    const char* what;
    uint8_t item1, item2;
    int32_t update_state, error_shown;
    int32_t state_after;
    // The defaults let the first four cases leave out the memory format; for both jobs 1 is under
    // way and survives leaving, 2 is finished or failed and goes back to 0.
    int32_t format_state = 0, format_after = 0;
  } cases[] = {{"a settings pop-up", 1, 6, 0, 0, 0},
               {"a system pop-up", 2, 7, 0, 0, 0},
               {"the update's failure", 0, 5, 2, 2, 0},
               {"the update under way", 0, 5, 1, 0, 1},
               {"a finished memory format", 2, 7, 0, 0, 0, 2, 0},
               {"a memory format under way", 2, 7, 0, 0, 0, 1, 1}};
  QVSvmUpdateWindow& update = UpdateWindow();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    QvUiState& ui = UiState();
    ToggleMenuMode();
    // A tab other than the settings page, so that the last check also proves the tab was reset: a
    // menu reopened on tab 4 would classify as 14 and 15 instead of 8 and 9.
    ui.settings_tab = 4;
    ui.style1_menu_item = c.item1;
    ui.style2_menu_item = c.item2;
    ui.popup_open = true;
    update.state = c.update_state;
    ui.update_error_shown = c.error_shown;
    SystemMenu().format_state = c.format_state;
    ToggleMenuMode();
    EXPECT_FALSE(ui.popup_open);
    EXPECT_EQ(SystemMenu().format_state, c.format_after);
    EXPECT_EQ(ui.style1_menu_item, 5);  // the frames of the menu take the pop-up from these
    EXPECT_EQ(ui.style2_menu_item, 10);
    EXPECT_EQ(update.state, c.state_after);
    EXPECT_EQ(ui.update_error_shown, 0);
    ToggleMenuMode();
    EXPECT_EQ(MenuTypeStyle2(ui, true), 8);
    EXPECT_EQ(MenuTypeStyle1(ui, true), 9);
    // The two under-way cases still hold a 1 here, so both states are set back by hand before
    // another case runs.
    update.state = 0;
    SystemMenu().format_state = 0;
  }
}

// The refresh position of each screen: a shared element (at (r, 0) in these tables), the focus
// it gives and the shifts.
TEST_F(MenuScreens, RefreshDefaultsPerScreen) {
  LoadDistinctTables();
  struct Row {
    int style, m, focus;
    uint8_t top_view;
    float x, y;
    int item;
  };
  // Shared element r gives x = r, y = 0, so style 2's screen 7 with the top view left reads 1 -
  // 1200 = -1199, and style 1's reads 1 - 770 = -769. On some screens the old focus chooses the
  // element: style 2's screen 5 uses element 0 from focus 3 or 11, element 1 from 6 or 8. Style
  // 1's screen 9 with focus 4 is the exception that takes an item's own position, (1093, 109).
  const Row rows[] = {
      {2, 0, 3, 1, 0, 0, 0},      {2, 4, 9, 1, 0, 0, 0},
      {2, 1, 4, 1, 1, 0, 0},      {2, 2, 4, 1, 1, 0, 0},
      {2, 5, 3, 1, 0, 0, 5},      {2, 5, 6, 1, 1, 0, 0},
      {2, 5, 11, 0, -1200, 0, 5}, {2, 5, 8, 0, 1, 0, 0},
      {2, 6, 6, 1, 0, 0, 6},      {2, 6, 7, 1, 1, 0, 0},
      {2, 7, 2, 1, 1, 0, 8},      {2, 7, 2, 0, -1199, 0, 8},
      {2, 8, 3, 1, 4, 0, 1},      {2, 8, 2, 1, 2, 0, 0},
      {2, 11, 5, 1, 3, 0, 0},     {2, 14, 5, 1, 2, 0, 0},
      {2, 15, 6, 1, 1, 0, 6},     {2, 15, 6, 0, -1199, 0, 6},
      {2, 16, 6, 1, 0, 0, 6},     {2, 4, 9, 0, 0, 0, 0},
      {1, 1, 5, 1, 0, 0, 0},      {1, 4, 5, 1, 1, 0, 9},
      {1, 7, 5, 1, 1, 0, 8},      {1, 7, 5, 0, -769, 0, 8},
      {1, 8, 5, 1, 1, 0, 8},      {1, 9, 4, 1, 1000 + 90 + 3, 109, 3},
      {1, 9, 3, 1, 4, 0, 1},      {1, 9, 2, 1, 2, 0, 0},
      {1, 12, 5, 1, 3, 0, 0},     {1, 14, 5, 1, 0, 0, 5},
      {1, 15, 5, 1, 2, 0, 0},     {1, 16, 5, 1, 1, 0, 5},
      {1, 16, 5, 0, -769, 0, 5},  {1, 0, 5, 0, -769, 0, 0},
      {1, 5, 8, 0, -769, 0, 0},   {1, 6, 5, 1, 1, 0, 0},
  };
  for (const Row& r : rows) {
    UiState().settings.top_view = r.top_view;
    const ScreenDefault d = RefreshDefault(r.style, r.m, r.focus);
    ASSERT_TRUE(d.pos.valid);
    EXPECT_EQ(d.pos.x, r.x) << "style " << r.style << " screen " << r.m << " focus " << r.focus;
    EXPECT_EQ(d.pos.y, r.y) << "style " << r.style << " screen " << r.m;
    EXPECT_EQ(d.item, r.item) << "style " << r.style << " screen " << r.m << " focus " << r.focus;
  }
  SetDisplayScale(1.5f);
  UiState().settings.top_view = 1;
  // The default taken from an item row is scaled like the shared ones: 1093 * 1.5 = 1639.5.
  EXPECT_FLOAT_EQ(RefreshDefault(1, 9, 4).pos.x, (1000 + 90 + 3) * 1.5f);
}

// The shipped files load and hold the given rows; every navigation entry names its own item.
TEST_F(MenuScreens, ShippedTablesLoadWithTheirRows) {
  // base_dir is an owned string: the old one is freed and a copy stored, since a bare literal
  // could not be freed later.
  qv::rcm_free(&core->base_dir);
  qv::rcm_strdup(&core->base_dir, QVSVM_UI_TABLE_DIR "/../");
  LogCapture log;
  LoadScreenTables(core);
  EXPECT_FALSE(log.contains_text('!', "screen table")) << log.dump();
  const StyleScreenTables& s2 = ScreenTables(2);
  const StyleScreenTables& s1 = ScreenTables(1);
  // 13 shared elements come first, then whole screens: 13 + 17 * 14 = 251 rows. The sizes are
  // asserted, not just expected, because the lines below index the rows directly. Navigation has
  // no shared rows.
  ASSERT_EQ(s2.rects.size(), 13u + 17 * 14);
  ASSERT_EQ(s1.rects.size(), 13u + 18 * 13);
  ASSERT_EQ(s2.nav.size(), 15u * 14);
  ASSERT_EQ(s1.nav.size(), 18u * 13);
  auto at = [](const StyleScreenTables& t, int r) {
    const ScreenRect& x = t.rects[r];
    return std::vector<int32_t>{x.x, x.y, x.width, x.height};
  };
  // Item i of screen m is row 13 + 14m + i, so (4, 7) is row 76. Style 1's rows, read further
  // down, use 13 in place of 14.
  auto item2 = [&](int m, int i) { return at(s2, 13 + 14 * m + i); };
  const std::vector<int32_t> left[4] = {
      {0, 0, 150, 120}, {0, 120, 150, 120}, {0, 240, 150, 120}, {0, 360, 150, 120}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(at(s2, k), left[k]);
    for (int m : {0, 4, 5, 6}) EXPECT_EQ(item2(m, k), left[k]) << m;
  }
  EXPECT_EQ(at(s2, 4), (std::vector<int32_t>{1811, 21, 78, 78}));
  EXPECT_EQ(item2(8, 1), (std::vector<int32_t>{1811, 21, 78, 78}));
  EXPECT_EQ(item2(4, 4), (std::vector<int32_t>{1584, 168, 114, 100}));
  EXPECT_EQ(item2(4, 7), (std::vector<int32_t>{1748, 270, 114, 100}));
  EXPECT_EQ(item2(4, 12), (std::vector<int32_t>{1584, 575, 114, 100}));
  EXPECT_EQ(item2(7, 0), (std::vector<int32_t>{1581, 11, 108, 108}));
  EXPECT_EQ(item2(7, 2), (std::vector<int32_t>{1781, 306, 108, 108}));
  EXPECT_EQ(item2(7, 5), (std::vector<int32_t>{1418, 486, 108, 108}));
  EXPECT_EQ(item2(7, 6), (std::vector<int32_t>{0, 0, 0, 0}));          // not given
  EXPECT_EQ(item2(9, 0), (std::vector<int32_t>{1440, 855, 300, 90}));  // the popup's OK button
  EXPECT_EQ(item2(9, 5), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(at(s1, 4), (std::vector<int32_t>{1185, 23, 78, 78}));
  EXPECT_EQ(at(s1, 13 + 13 * 9 + 1), (std::vector<int32_t>{1185, 23, 78, 78}));
  EXPECT_EQ(at(s1, 13 + 13 * 9 + 2), (std::vector<int32_t>{963, 155, 277, 50}));
  EXPECT_EQ(at(s1, 13 + 13 * 9 + 4), (std::vector<int32_t>{963, 395, 277, 50}));
  for (const StyleScreenTables* t : {&s1, &s2}) {
    const size_t stride = t == &s1 ? 13 : 14;
    // Row 30 of style 1 is screen 2, item 4 (30 % 13), so all four of its directions must say 4: a
    // key press there leads back to the same item.
    for (size_t r = 0; r < t->nav.size(); ++r)
      for (int c = 0; c < 4; ++c) ASSERT_EQ(t->nav[r].next[c], (int32_t)(r % stride)) << r;
  }
  // The layout's left button column, elements 26 to 31 (16 bytes each).
  auto element = [](const StyleScreenTables& t, int e) {
    std::vector<int32_t> v(4);
    // The layout is a plain byte block, so the four integers are copied out instead of read
    // through a cast pointer. Element 26 starts at byte 416.
    memcpy(v.data(), t.layout.data() + 16 * e, 16);
    return v;
  };
  EXPECT_EQ(element(s2, 26), (std::vector<int32_t>{0, 0, 150, 120}));
  EXPECT_EQ(element(s2, 31), (std::vector<int32_t>{0, 600, 150, 120}));
  EXPECT_EQ(element(s1, 26), (std::vector<int32_t>{0, 239, 52, 40}));
  EXPECT_EQ(element(s1, 31), (std::vector<int32_t>{0, 443, 52, 40}));
}

// Cut or inconsistent files are refused with a '!' line, never read past: the table stays
// empty (the layout zero) and keys keep the focus and the pointer.
TEST_F(MenuScreens, CutOrInconsistentFilesAreRefused) {
  const std::vector<ScreenRect> items = qvsvm_test::DistinctItemRows(2, kScreens2);
  const std::vector<uint8_t> good =
      EncodeScreenTable(ScreenTableKind::kItems, 2, items.data(), (uint32_t)items.size(), 16);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  // Works on a copy of the valid file, so each case is wrong in one byte and the refusal can be
  // put down to it.
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  std::vector<uint8_t> cut(good.begin(), good.end() - 1), longer = good,
                                                          header(good.begin(), good.begin() + 10);
  longer.push_back(0);
  std::vector<uint8_t> one_more = good;  // a row more than the count says... and a count to match
  one_more.insert(one_more.end(), 16, 0);
  // Patches just the low byte of the row count, which holds while the new count stays below 256;
  // 251 rows become 252.
  one_more[8] = (uint8_t)(items.size() + 1);
  // The count one short also leaves bytes over, yet the expected reason is the broken shape: the
  // count is judged before the file's length. The header cut ends at byte 10, ahead of the row
  // size at offset 12.
  const Case cases[] = {
      {"cut short", cut, "cut short"},
      {"longer", longer, "longer than its rows"},
      {"header cut", header, "cut short in its header"},
      {"magic", with(0, 'X'), "not a screen table"},
      {"kind", with(4, 2), "a table of another kind"},
      {"style", with(6, 1), "a table of another UI style"},
      {"row size", with(12, 15), "rows of another size"},
      {"count short of the rows", with(8, (uint8_t)(items.size() - 1)),
       "not the shared elements and whole screens"},
      {"a row past whole screens", one_more, "not the shared elements and whole screens"},
  };
  const std::string path = dir + "/" + ScreenTableFileName(ScreenTableKind::kItems, 2);
  for (const Case& c : cases) {
    WriteFile(path, std::string(c.bytes.begin(), c.bytes.end()));
    // A new capture per case, so a reason logged for an earlier file cannot satisfy this one.
    LogCapture log;
    LoadScreenTables(core);
    EXPECT_TRUE(log.contains_text('!', c.reason)) << c.what << "\n" << log.dump();
    EXPECT_TRUE(ScreenTables(2).rects.empty()) << c.what;
  }
  // Navigation blocks must be whole; the layout is one row of 14520 bytes.
  const std::vector<NavRow> nav = qvsvm_test::SelfNavRows(1, 2);
  // 25 rows are one short of two style 1 blocks of 13.
  std::vector<uint8_t> part = EncodeScreenTable(ScreenTableKind::kNavigation, 1, nav.data(), 25, 16);
  WriteFile(dir + "/" + ScreenTableFileName(ScreenTableKind::kNavigation, 1),
            std::string(part.begin(), part.end()));
  // One byte too long, and filled with 7 so that a partly copied layout would show up in the zero
  // check below.
  std::vector<uint8_t> layout(kScreenLayoutBytes + 1, 7);
  std::vector<uint8_t> big =
      EncodeScreenTable(ScreenTableKind::kLayout, 0, layout.data(), 1, kScreenLayoutBytes + 1);
  WriteFile(dir + "/" + ScreenTableFileName(ScreenTableKind::kLayout, 0),
            std::string(big.begin(), big.end()));
  {
    LogCapture log;
    LoadScreenTables(core);
    EXPECT_TRUE(log.contains_text('!', "navigation rows are not whole blocks")) << log.dump();
    EXPECT_TRUE(log.contains_text('!', "rows of another size")) << log.dump();
  }
  EXPECT_TRUE(ScreenTables(1).nav.empty());
  for (uint8_t b : ScreenTables(0).layout) ASSERT_EQ(b, 0);
  // With no item rows a key keeps the pointer and the focus.
  UiState().pointer_pos[0] = 33;
  UiState().style2_keys.focus_item = 2;
  UiState().cursor_alpha = 1;
  HandleKeyEventStyle2(3);
  EXPECT_EQ(UiState().pointer_pos[0], 33);
  EXPECT_EQ(UiState().style2_keys.focus_item, 2);
}

}  // namespace
