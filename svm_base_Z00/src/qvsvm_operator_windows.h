#pragma once
// The operator windows and on-device pieces the frame loop draws, and the view-mode calls it
// makes. Placeholders so far: the windows draw nothing of their own, the view-mode calls keep
// view mode 0, and the on-device settings leave the vehicle renderer as it is. The state the
// frame loop reads and advances lives here, process-wide, at its start values.
#include <cstdint>

#include "qvsvm_view_switch.h"

class TQVSVM;
class TQVVehicleRenderer;
struct QV_VEHICLE_SPEC;

struct OperatorUiState {
  uint32_t blink_start[2] = {0, 0};  // start ticks of the 1000 ms and 400 ms blink timers
  bool role_view_request = false;    // select the role's first view mode on the next frame
  bool video_player_open = false;
  int32_t video_position = 0;  // advances by 30 a frame while the player is open, wraps from 5000
  bool setting_window_open = false;
  bool menu_changed = false;
  float reference_point[2] = {0, 0};  // on-device UI reference point of styles 1 and 2
  bool factory_checks_started = false;
};
OperatorUiState& OperatorUi();

// On-device settings of style 0, respectively of the other styles, applied to the renderer.
void ApplyQvConfigStyle0(TQVVehicleRenderer* renderer);
void ApplyQvConfigStyle1(TQVVehicleRenderer* renderer);

void UpdateUiFadeTimers();
void DrawRecordState();
void DrawVideoPlayer();
void DrawSettingWindow();
void SyncMenuCursor();
void StartFactoryChecks();
void DrawFactoryModeScreen();
// The engineering window; clears *open when the operator closes it.
void DrawEngineeringWindow(TQVSVM* core, bool* open);
void DrawMasterCalibrationWindow(TQVSVM* core);
void DrawUserCalibrationWindow(TQVSVM* core, bool* open);

// View modes as the frame loop reaches them.
int32_t CurrentViewModeId();
void ApplyViewModeLayers(int32_t id);
void SelectRoleViewMode(int32_t position);
// The 2D views the "Custom View" window chooses from: their count and view-mode ids.
int32_t Custom2DViewCount();
int32_t Custom2DViewMode(int32_t index);
const char* Custom2DViewName(int32_t index);
// The "Custom View" tuning controls; true when something changed.
bool DrawCustomViewTuning(bool choice_changed);
