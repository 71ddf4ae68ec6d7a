#pragma once
// The operator windows and on-device pieces the frame loop draws (the settings window, the
// factory test screen, the master and user calibration windows), the on-device settings it
// applies to the vehicle renderer, and the calls of the key handling and the screens. The
// state the frame loop reads and advances lives here, process-wide, at its start values.
#include <cstddef>
#include <cstdint>

#include "qvsvm_record_videos.h"  // the video player and the recording indicator
#include "qvsvm_view_switch.h"

class TQVSVM;
class TQVVehicleRenderer;
struct QV_VEHICLE_SPEC;

struct OperatorUiState {
  uint32_t blink_start[2] = {0, 0};   // start ticks of the 1000 ms and 400 ms blink timers
  bool role_view_request = false;     // select the role's first view mode on the next frame
  float reference_point[2] = {0, 0};  // on-device UI reference point of styles 1 and 2
};
OperatorUiState& OperatorUi();

// On-device settings of style 0, respectively of the other styles: loaded and applied on the
// first frame, the vehicle colour given to the renderer's paint every frame.
void ApplyQvConfigStyle0(TQVVehicleRenderer* renderer);
void ApplyQvConfigStyle1(TQVVehicleRenderer* renderer);

// Once a frame before the screens (qvsvm_fade_timers.cpp): the pointer check with the frame's
// touch event, then the key, hold, menu-action and cursor overlays' timers on the tween clock.
void UpdateUiFadeTimers();
// After the on-device pieces (qvsvm_ui_overlays.cpp): the key, cursor and menu-action overlays,
// each while the fade timers keep its alpha above 0.
void DrawUiOverlays();
// The clock views (21 to 28) of the key handling: turn the 3D view's orbit to the view's
// azimuth at elevation 23.31 while a clock view is shown, respectively from the wide 3D views
// (12, 20); nothing during a drag, while a key placed the pointer, or for the view already
// taken.
void SetClockViewAngle(int32_t view);
void SetClockViewAngleFromWide(int32_t view);
// One frame of the settings window (drawn while the menu mode is on; qvsvm_setting_window.h):
// the five tabs and the current tab's page.
void DrawSettingWindow();
// The factory test screen of the core's factory mode (UI style 3; qvsvm_factory_mode.h).
void DrawFactoryModeScreen();
void DrawMasterCalibrationWindow(TQVSVM* core);
void DrawUserCalibrationWindow(TQVSVM* core, bool* open);

// View modes as the frame loop reaches them.
int32_t CurrentViewModeId();
// A menu action (input message 254; 0 to 5, other codes only re-apply the view): 0 closes the
// main-menu popup, 1 sends the KRVN menu command, 2 shows or hides the 3D view, 3 the recording
// view on the recording screen else the parking guide lines, 4 a further option flag, 5 the
// settings-window switch. Then the current view mode is applied again (and remembered unless
// transient) and the menu-action flag of the fade timers is raised.
void HandleMenuAction(int32_t action);
// The KRVN units' menu command onto both KRVN ports: 0x94, its length 5, the payload 0x12 0x24
// 0x00 0x00 and the 8-bit sum of the payload.
void QueueKrvnMenuCommand();
// Sets the key overlay's alpha at once (a fade under way on it ends).
void SetKeyOverlayAlpha(float alpha);
