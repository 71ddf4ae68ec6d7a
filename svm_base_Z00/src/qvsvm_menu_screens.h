#pragma once
// The on-device screens of UI styles 1 and 2 as the keys see them: which screen (menu type) is
// shown, where the pointer goes for an item of it, the next item by direction key and by the
// rotary knob, the refresh position, the per-frame cursor synchronisation of UI style 1, the
// screen layout lookup and the menu-mode toggle. Loop thread only.
#include <cstdint>

#include "qvsvm_screen_tables.h"
#include "qvsvm_ui_state.h"

// The screen shown, by the UI state and whether the core's 3D view is shown.
int32_t MenuTypeStyle2(const QvUiState& ui, bool view3d_shown);
int32_t MenuTypeStyle1(const QvUiState& ui, bool view3d_shown);
// The same for the core's 3D view as it stands.
int32_t CurrentMenuType();
int32_t CurrentMenuTypeStyle1();
// The core's 3D view (view 1) is shown.
bool View3DShown();

// A pointer position; not valid when the rectangle lies outside the loaded table.
struct CursorPos {
  float x = 0, y = 0;
  bool valid = false;
};
// The pointer for item i of screen m, with the top-view-left shifts (and in UI style 1 the UI
// scale); a position taken on the screens of the key overlay sets `key_activity`.
CursorPos MenuCursorPos(int32_t m, int32_t i);
CursorPos MenuCursorPosStyle1(int32_t m, int32_t i);
// The pointer at rectangle r of the style's item table, unshifted and unscaled.
CursorPos TableRectPos(int32_t style, int32_t r);

// The item a direction key (1 to 4) moves the focus to on screen m; the focus itself when the
// screen has no navigation block or the entry lies outside the loaded table.
int32_t NextItemByKey(int32_t style, int32_t m, int32_t focus, int32_t key);
// An item after a rotary step, wrapped into the screen's range.
int32_t WrapRotaryItem(int32_t style, int32_t m, int32_t item);

// The refresh position of screen m (key code 0): the pointer and the focus it gives.
struct ScreenDefault {
  CursorPos pos;
  int32_t item;
};
ScreenDefault RefreshDefault(int32_t style, int32_t m, int32_t focus);

// Every frame in UI style 1: a screen change picks the new screen's focus and moves the pointer
// there; the key focus ends while the cursor is invisible.
void SyncMenuCursor();
// At the end of each UI pass, in every UI style (given): a press (a touch release or the OK key) has
// been offered to the widgets of that one pass, so it ends; the key focus stays while the keys
// drive the pointer. Left held, a button under the resting pointer would press every frame.
void EndButtonPress(int32_t style);
// The current UI style's screen layout (all zero for a style other than 0, 1, 2).
uint8_t* GetScreenLayoutTable(uint8_t* out);
// Enters the menu mode when it is off, leaves it when it is on.
void ToggleMenuMode();
// The setting window closed as leaving the menu mode closes it, the mode itself left as it is
// (the first build's bar opens the window apart from that mode): no pop-up stays open.
void CloseSettingWindow();
// What leaving the menu mode resets besides the mode itself: the update taps, the
// settings-window switch, the settings tab (back to 1) and the update check's results.
void ResetMenuLeavingFields();
