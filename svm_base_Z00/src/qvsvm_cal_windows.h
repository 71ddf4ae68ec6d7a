#pragma once
// The calibration windows' process-wide state as far as the host's calibration requests use
// it, and the steps those requests share with the windows: widening the clip area to the
// vehicle, rescaling the model to the vehicle length, the confidence score of one camera and
// the auto-tune of the vehicle length. Loop thread only.
#include <cstdint>
#include <string>

struct CalUiState {
  int32_t service_camera = -1;  // the camera whose service panel replaces the tabs; -1 none
  // Apply the calibration method again on the next frame. Written whole by the host's
  // threads, read by the loop thread.
  bool method_dirty = false;
  // Calibration status of each camera shown under its image (0 none, 1 running, 99 passed,
  // 100 validated, -1 failed, -2 rejected, 101 captured).
  int32_t camera_status[4] = {0, 0, 0, 0};
};
CalUiState& CalUi();

// Grows the vehicle description's clip rectangle evenly on both sides until it spans at least
// the vehicle's width and length.
void FitClipAreaToVehicle();
// Rescales the vehicle model to the description's length; on a change applies the calibration
// method, reloads the store's model caches and refills the view presets. false when the
// length is unchanged (nothing reloaded) or there is no model.
bool ApplyVehicleLengthToModel();

// Fits ("Smart": matches) camera index (negative: from the end of the camera list) to its
// record's marker points and answers the error, lower is better; 10000 without that camera.
// The store's current camera and the service panel become that camera.
float ComputeConfidenceScore(int32_t index);
// Measures the vehicle length on the two side cameras' markers at the given distances, rescales
// the model and re-fits every camera: "<length %.0f>" then ",<score %.2f>" per camera; the empty
// text when the current method is not "Smart".
std::string RunAutoTune(float front, float rear);
