#pragma once
// The per-camera working record of every calibration method (CAL_V0: the expanded marker
// points, the 8-bit picture of the camera's area, the last corners and the points the
// calibration windows show), the "cal_panel" configuration lookup, and the service-marker fit:
// one camera calibrated from the four image corners of a square marker beside the vehicle.
#include <cmath>
#include <cstdint>
#include <string>

#include "calib/qvsvm_cal_points.h"
#include "qvx/image/qvx_fast.h"
#include "qvx/qvx_var.h"

// A coloured point of the calibration windows; colour in the UI's packed format.
struct CalDisplayPoint {
  float x, y;
  uint32_t colour;
};

// How the camera's last calibration ended, for the log, the host and the windows: the method,
// the marker points matched of those expected, the score (mean residual in pixels, 10000 no
// result) and success, or the reason of the failure.
struct CalOutcome {
  char method[24];
  int32_t found, expected;
  float score;
  bool success;
  char reason[120];  // empty on success
};

struct CAL_V0 {
  MarkerPoint* points;       // rcm array: the camera's marker points
  qv::fast_corner* corners;  // rcm array: the last corner detection
  uint8_t* gray;             // area width x area height, rows top to bottom
  int32_t frame_stamp;       // core frame counter when gray was filled
  CalDisplayPoint* display;  // rcm array
  float ox4_exclusion[4];    // left, top, right, bottom fractions left out of the Ox4 detection
  int32_t gray_size;         // height << 16 | width of the buffer behind gray
  CalOutcome outcome;        // of the last calibration of the camera
};

// The camera's record, made on the first call (its marker points built, the Ox4 margins from
// "cal_panel" -> "Ox4" -> <camera name>[i] -> "marks.excl").
CAL_V0* GetCAL_V0(TQVCamera* camera);
// Rebuilds the record's points from the camera's markers, projects them and lets preset image
// positions win; answers the point count.
int32_t cal_build_points(TQVCamera* camera);
void cal_release_record(CAL_V0* record);

// Copies one 8-bit channel of the camera's current frame inside its area into the record's
// gray buffer, at most once per core frame; a mirrored area is copied mirrored, so the buffer
// shows the area as the camera model sees it. Answers area height << 16 | area width (0 when
// the camera has no area).
uint32_t cal_get_gray_image(TQVCamera* camera);
// Pixel step and byte offset of the copied channel for a four-character pixel format.
struct GrayChannel {
  int32_t step, offset;
};
GrayChannel cal_gray_channel(uint32_t pixel_format);

// Stores the outcome of a calibration of the camera in its record and logs it in one line:
// "<camera's name> <method>: <found> of <expected> markers, score <score>, success" or ", failed: <reason>"
// (level '#' on success, '!' on failure). A null or empty reason on a failure reads "score out of range".
const CalOutcome& cal_report_outcome(TQVCamera* camera, const char* method, int32_t found, int32_t expected,
                                     float score, bool success, const char* reason);
// The outcome as the log line's text after the camera's name.
std::string cal_outcome_text(const CalOutcome& outcome);

// Appends a point to the record's display list.
void cal_append_display(CAL_V0* record, vec2_f32 at, uint32_t colour);

// The member name of the configuration's top-level "cal_panel" when it is an object, else
// undefined. The value stays owned by the configuration.
qv::qv_var_t cal_panel_get(const char* name);

// Truncation to int16, held inside its range (NaN gives 0).
inline int16_t cal_trunc_i16(float v) {
  if (!(v == v)) return 0;
  if (v <= -32768.0f) return -32768;
  if (v >= 32767.0f) return 32767;
  return (int16_t)v;
}

// --- service marker ---
enum CalCameraKind : int32_t { kCalFront = 0, kCalRear = 1, kCalLeft = 2, kCalRight = 3 };

// The floor corners paired with the image corners c0..c3 of the service marker of that camera
// kind ("PatternSize", "FrontDistance", the vehicle's length and width).
void cal_service_marker_corners(int32_t kind, vec2_f32 out[4]);

// Fits the camera (position and angles under "Service Manual", else angles with a free floor
// offset of the marker) to the located corners; 0 when count is below 1, else 1.
int32_t cal_service_marker_fit(TQVCamera* camera, const int16_t corners[8], int32_t count, int32_t kind);

struct CalRectFitContext {
  TQVCamera* camera;
  vec2_f32 image[4];
  vec2_f32 floor[4];
  vec2_f32 projected[4];
  vec2_f32 offset;  // added to every floor corner
  int32_t packed;   // camera entries of the vector; the offset follows them
};
// cminpack residual: the camera's packed entries (the three angles), then the offset.
int cal_rect_residual(void* context, int m, int n, const double* x, double* fvec, int iflag);
// One fit of the three angles and the offset; answers the mean of the 8 residuals.
float opt_rectpos(CalRectFitContext* context);
// Up to 100 fits of opt_rectpos with restarts; offset in: the start, out: the fitted offset.
float cal_rect_fit(TQVCamera* camera, const vec2_f32 floor[4], const vec2_f32 image[4], vec2_f32* offset,
                   float threshold);
