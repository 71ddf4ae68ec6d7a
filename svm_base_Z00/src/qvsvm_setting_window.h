#pragma once
// The on-device settings window with its five tabs, the clock views that turn the 3D view to a
// fixed azimuth, and the fade timers of the UI overlays. Loop thread only: the UI pass runs the
// timers and the window (qvsvm_operator_windows.h declares the calls the frame and the key
// handling make), the key handling the clock views.
#include <cstdint>

#include "qvsvm_ui_widgets.h"

// The settings window's tabs (`settings_tab`).
constexpr uint8_t kTabLeave = 0, kTabSettings = 1, kTabSystem = 2, kTabRecordList = 3, kTabSoftware = 4;
constexpr int32_t kSettingTabCount = 5;

// Copies the words and values of `source` into `destination` and takes a reference on the
// shared array (a copy shares it); answers the destination.
UiButtonLayout* CopyUiButtonLayout(UiButtonLayout* destination, const UiButtonLayout* source);
// The tab row's layout record: the layout table's screen and atlas blocks as its first words
// (twice: the normal and the selected looks come from the same table), the shared array the five
// tabs' screen rectangles, values {tab count, current tab}.
UiButtonLayout BuildSettingTabLayout(const uint8_t* layout, uint8_t current_tab);

// One overlay's fade: its alpha (tweened) and the tick after which it fades out (0 idle).
struct UiFadeOverlay {
  float alpha = 0;
  uint32_t deadline = 1000;
};
// The fade timers' state beside the UI state's triggers (`key_activity`, `menu_action`,
// `cursor_request`) and the cursor's alpha (`cursor_alpha`).
struct UiFadeState {
  UiFadeOverlay key;                // shown while keys or touches move the pointer
  UiFadeOverlay menu_action;        // shown after a menu action
  uint32_t cursor_deadline = 1000;  // the cursor overlay's (its alpha is `cursor_alpha`)
  bool hold_request = false;        // taken by the hold timer in the next frame
  uint32_t hold_deadline = 0;       // then the menu-action flag is cleared
};
UiFadeState& UiFade();
// The overlays' durations, milliseconds.
constexpr uint32_t kKeyOverlayVisibleMs = 5000, kHoldMs = 5000, kMenuOverlayVisibleMs = 3000,
                   kCursorVisibleMs = 9000;
constexpr uint32_t kFadeInMs = 10, kKeyFadeOutMs = 500, kMenuFadeOutMs = 1000, kCursorFadeOutMs = 1000;
// Whether a deadline has passed at tick t: set and behind t, by the signed difference, so the
// 32-bit tick may wrap between them.
bool FadeDeadlinePassed(uint32_t deadline, uint32_t t);
