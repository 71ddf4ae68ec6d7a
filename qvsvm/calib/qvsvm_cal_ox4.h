#pragma once
// The Ox4 calibration: a marker base of configured width and length centred on the vehicle
// ("cal_panel" -> "Ox4" -> "base"), four disc marks per camera found by the ellipse detector,
// and the pattern calibration of each camera against them; also the reset of every camera to
// its configured parameters and the re-detection of a camera's marker corners.
#include <cstdint>

#include "calib/qvsvm_cal_points.h"

constexpr float kOx4DefaultBaseWidth = 2000, kOx4DefaultBaseLength = 4000;

// The four Ox4 mark centres in the camera's gray picture (image positions), in the order
// top left, top right, bottom right, bottom left; (0, 0) for a mark not found. Answers 4.
int32_t cal_detect_ox4_markers(vec2_f32 out[4], TQVCamera* camera);

// The part of a w x h picture the Ox4 detection keeps: the exclusion fractions (left, top,
// right, bottom) of the sides in whole pixels, each rounded down to an even count.
rect_i16 cal_ox4_kept_rect(const float exclusion[4], size2_i16 size);

// Places the marker base (and, with set_clip, the clip rectangle 200 mm inside the vehicle);
// 0 when the configuration has no "cal_panel" -> "Ox4" object.
int32_t cal_set_ox4_base(float extra_length, bool set_clip);
// An Ox4 pattern fit counts when its error lies in (0, 2): 0 means the pattern gave up.
inline bool cal_ox4_fit_good(float e) { return e > 0 && e < 2; }
// Ox4 calibration of the first four cameras; bit i for each camera whose fit missed (0, 2).
uint32_t cal_ox4_calibrate_all(float extra_length);
// cal_load_camera_params for each of the first four cameras.
void cal_load_all_camera_params();
// Replaces the image positions of the camera's first 8 (index 0, 1) or 10 (index 2, 3)
// marker points by the refined corners of the dark rectangles found nearest to them.
void cal_redetect_marker_corners(TQVCamera* camera, int32_t index);
