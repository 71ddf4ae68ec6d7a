#pragma once
// The first build's on-device pass: the per-frame dispatcher (trigger timers, fade timers, the
// single vehicle's turn-signal and gear reactions, then the screen of the UI style), UI style 1's
// screen with the hidden tap pattern that opens the view tuning panels, the zoom buttons, the
// Bezier debug window and the guide-line profiles of UI styles 1 and 3. Loop thread, inside the
// on-device UI window (the Bezier window inside the engineering window's frame).
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class TDPGL;
struct QV_VEHICLE_SPEC;

// --- the per-frame dispatcher ---
void RunDeviceUiFrame(bool disabled);
// Step 3 of the dispatcher alone: what a single vehicle (neither "Tractor" nor "Trailer") does
// when the signal view switch, the CAN gear or the turn signals changed since the last frame.
void RunSingleVehicleReactions();
// The values the reactions compare with; zero at start.
struct SingleVehicleMemory {
  bool signal_view_on = false;
  int32_t gear_index = 0;
  uint8_t signal_flags = 0;
};
SingleVehicleMemory& SingleVehicleLast();
// The vehicle role of the configuration ("vehicle_role"), stored as the view selection's role.
void SetVehicleRoleString(const char* text);
// The core's end (its context still current): the panel's image goes, and the pass's state is
// back at its start for a later core.
void EndDeviceUiV1();

// --- UI style 1: the screen, the hidden tap pattern and the tuning panels ---
int32_t DrawDeviceUiStyle1V1(bool disabled);
void DrawHiddenTapButton();
void check_tap_pattern();
void ShowViewTuningPanel();
void DrawViewTuningPanelScale();
void DrawViewTuningPanelAngle();
void DrawZoomButtons();

// The tap pattern: the expected code (the build's access code, digits 1 to 9), the digits
// tapped so far (at most as many as the code has), the callback run on a match and the grid
// rectangle last seen.
struct TapPatternState {
  std::string expected;
  std::deque<char> tapped;
  std::function<void()> callback;
  int32_t x = 0, y = 0, w = 0, h = 0;
};
TapPatternState& tap_pattern_state();
// The access code of the tuning panel: the build setting QVSVM_TUNING_PANEL_CODE, replaced by
// the environment variable of that name when it holds four digits 1 to 9. Never logged.
const std::string& TuningPanelCode();
// The digit (1 to 9) of a pointer position on a grid rectangle, 0 when the tap is not taken:
// outside the rectangle, or a grid narrower or lower than three pixels. Pixels beyond the third
// column (row) belong to the third.
int32_t TapGridDigit(int32_t x, int32_t y, int32_t w, int32_t h, int32_t px, int32_t py);
// One accepted tap's digit into the queue, then the match test.
void PushTapDigit(int32_t digit);

// The panels' state: open flag and each panel's mode (0 position, 1 scale or angle).
struct TuningPanelState {
  bool open = false;
  int32_t scale_mode = 0, angle_mode = 0;
};
TuningPanelState& TuningPanel();
void ResetTuningPanel();
// The tuning panel's own image (the panel's buttons): its GL name, 0 while it is not loaded.
// Loaded once from the core's base directory on the first frame that draws a panel.
uint32_t TuningPanelTexture();
void ReleaseTuningPanelTexture();
inline constexpr const char* kTuningPanelImage = "res/view_tuning_panel.qvi";
inline constexpr int kTuningPanelImageWidth = 2048, kTuningPanelImageHeight = 256;

// --- the Bezier debug window ---
// The engineering window's "Enable bezier debug" (shown while "Enable bezier crv" is ticked).
bool& BezierDebugOpen();
int32_t DrawBezierDebugWindow();
// A control point's normalised position for a mouse position over the 3D view's viewport
// (x0, y0, x1, y1): x = -1 left of x0, 1 right of x1; y = 1 above y0, -1 below y1.
void BezierPointFromMouse(float mx, float my, float x0, float y0, float x1, float y1, float* x, float* y);

// --- the guide-line profiles of UI styles 1 and 3 ---
void BuildGuideProfileV1A(TDPGL& grid, const QV_VEHICLE_SPEC& spec, float lateral_offset);
void BuildGuideProfileV1B(TDPGL& grid, const QV_VEHICLE_SPEC& spec, float lateral_offset);
