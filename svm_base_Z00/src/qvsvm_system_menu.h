#pragma once
// The system page of the on-device settings window (its third tab): a date and a time, and
// three entries that open a popup over the page (drive recording, time setting, memory
// format). The texts are fixed: no clock is read or set, and the memory format only animates
// the loading indicator on a ticker thread; nothing is formatted. Loop thread only, inside the
// settings window, apart from the ticker thread.
#include <cstdint>

struct LoadingTicker;

// The system page's own UI state (beside `style1_menu_item`, `style2_menu_item` and the
// "format info" rectangles of the UI state).
struct SystemMenuState {
  uint8_t last_entry = 5;       // the entry last pressed
  uint8_t pending_drv_rec = 0;  // the choice the drive-recording popup shows (0 or 1)
  int32_t clock_counter = 1;    // placeholder clock: the time-setting entry's presses, plus 1
  int32_t format_state = 0;     // 0 confirm, 1 formatting; 2 and 3 show a single OK button
};
SystemMenuState& SystemMenu();

// One frame of the page and, while the popup-open flag is set, of its popup.
void DrawSystemMenuPage();
// The popups; the time-setting popup answers 0 (nothing pressed), 1 (Cancel) or 2 (OK), the
// memory-format popup the result of the last button it drew.
void DrawDriveRecordPopup();
int32_t DrawTimeSettingPopup();
int32_t DrawMemoryFormatPopup();
// A finished memory format (its single OK shown) back to confirming, as that OK does; a
// formatting under way is left to end.
void AcknowledgeFormatDone();

// The ticker thread's body: until the ticker's `stop` is set, wait `interval_ms` and step its
// observer.
void RunUiTicker(LoadingTicker* ticker, int32_t interval_ms);
// Starts the one ticker thread over `ticker` (one running before is stopped and joined
// first); false, logged with '!', when the thread cannot start.
bool StartUiTicker(LoadingTicker* ticker, int32_t interval_ms);
// Stops and joins the ticker thread, if one runs. Called before its ticker is freed.
void StopUiTicker();
// The memory format's ticker interval: 150 ms (tests shorten it).
int32_t& FormatTickerIntervalMs();
// The indicator's steps after which the memory format is done: 8, one turn of its glyphs
// (tests lengthen it).
int32_t& FormatStepsToFinish();
