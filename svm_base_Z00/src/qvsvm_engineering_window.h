#pragma once
// The engineering tools window and the log window, with the decisions they take apart from
// the drawing.
#include <cstdint>

#include "qvx_types.h"

class TQVSVM;

// The camera-monitor menu test's position, 0..2, moved one step and wrapped.
int32_t KavisMoveRight(int32_t position);
int32_t KavisMoveLeft(int32_t position);
// "KAVIS enter" at the UI state's position: 0 and 1 set the first byte of the settings
// backup; 2 writes the backup to the settings file, takes it as the settings and leaves the
// menu mode.
void KavisEnter();

// "Font Scale" after a change: never below 0.3.
float ClampFontScale(float scale);

// The eye of a view around its look-at point: distance, yaw and pitch in degrees (all 0 when
// the eye is on the point).
struct SphericalEye {
  float distance = 0, yaw = 0, pitch = 0;
};
SphericalEye EyeAroundTarget(const tag_vec4_f32& eye, const tag_vec4_f32& target);
// The eye placed from them (w kept).
void PlaceEyeAroundTarget(const SphericalEye& s, const tag_vec4_f32& target, tag_vec4_f32* eye);

// The frame-rate texts' rate for a frame time in ms: 1000 / time, 1000 when the time is 0.
float FramesPerSecond(float frame_ms);

// "Cal view": view 0 as a calibration overview of the car, view 1 hidden with no single-camera
// view in its place, the grid shown.
void ApplyCalView(TQVSVM* core);

// The log window's column offsets (columns 0 to 6) after "Align columns".
void AlignedLogColumns(float window_width, float offsets[7]);

// The window (while the core's engineering switch is on; *open cleared by its close box),
// then the log window, the evaluation window and the camera-input panel, each while its
// switch is on.
void DrawEngineeringWindow(TQVSVM* core, bool* open);
void DrawLogWindow(TQVSVM* core);
