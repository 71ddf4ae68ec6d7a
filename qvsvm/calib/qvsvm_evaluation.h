#pragma once
// Calibration evaluation: at each corner of the vehicle a rectangular floor marker is seen by
// two neighbouring cameras. "Detect" finds the rectangles in every camera's picture, the
// operator may correct single corners in a zoomed view, and "Compare" maps each camera's
// corners onto the floor and measures how far the two cameras' floor positions of the same
// corner lie apart. The camera list is taken as front, rear, left, right. Loop thread only.
#include <cstdint>

#include "qvx/image/qvx_rect_marker.h"
#include "qvx/qvx_core.h"
#include "qvx_types.h"

class TQVCamera;
class TQVSVM;

constexpr int32_t kEvalCameras = 4;
constexpr int32_t kEvalPoints = 8;  // two markers of four corners per camera
constexpr int32_t kEvalCandidates = 10;

// Corners of the vehicle, the index of each corner guess.
enum EvalCorner : int32_t { kEvalFL = 0, kEvalFR = 1, kEvalRL = 2, kEvalRR = 3 };

struct EvaluationState {
  bool open = false;
  // floor position (mm) of each corner marker: FL, FR, RL, RR
  vec2_f32 guesses[4] = {{-1890, 5875}, {1680, 5875}, {-1960, -1120}, {1820, -1120}};
  vec2_f32 projected[kEvalCameras][2] = {};  // each camera's two guesses in its picture
  vec2_f32 points[kEvalCameras][kEvalPoints] = {};
  qv::rect_candidate candidates[kEvalCameras][kEvalCandidates] = {};
  int32_t candidate_count[kEvalCameras] = {};
  int32_t results = 0;  // 1 once "Detect" or "Compare" ran
  int32_t grid_columns = 2;
  int32_t zoomed = -1;  // camera of the zoom view, -1 the grid
  float zoom[kEvalCameras] = {1, 1, 1, 1};
  vec2_f32 pan[kEvalCameras] = {};
  int32_t active = 0;  // evaluation point being edited, -1 none
  // "Compare"'s results in mm, FR, FL, RR, RL; -1 not computed
  float corner_errors[4] = {-1, -1, -1, -1};
};
EvaluationState& Evaluation();

// The corner guess of each of camera c's two markers (slot 0, 1).
EvalCorner EvaluationGuessOf(int32_t camera, int32_t slot);
// The detector corner (0 bottom-left, 1 top-left, 2 top-right, 3 bottom-right of the picture)
// that becomes evaluation point p of camera c, so that both cameras of a marker list its
// corners in the same floor order.
int32_t EvaluationDetectorCorner(int32_t camera, int32_t point);

// --- the operator's decisions ---

// Column count in 1..cameras maximising min(W / c / aspect, H / rows), the smaller on equal
// values; previous when none gives a value above 0.
int32_t EvaluationGridColumns(float width, float height, float aspect, int32_t cameras, int32_t previous);
// A left click at picture position at over the eight points: the point within 10 pixels
// (higher index on ties) becomes active when it is not; otherwise the active point moves
// there (moved set) and is to be refined; with no active point nothing happens.
struct EvaluationClickResult {
  int32_t active;
  bool moved;
};
EvaluationClickResult EvaluationClick(const vec2_f32 points[kEvalPoints], int32_t active, vec2_f32 at);

// --- detection and comparison ---

// The rectangle markers of one picture (w x h bytes): at most 10 candidates, the two nearest
// to the projected guesses (pixel positions) in the first two records.
void DetectEvaluationMarkers(const uint8_t* image, int32_t height, int32_t width, qv::rect_candidate* out,
                             int32_t* count, const vec2_f32 guesses[2]);
// Maps every camera's two corner guesses into its picture.
void EvaluationProjectGuesses(TQVSVM* core);
void EvaluationDetect(TQVSVM* core);
// Mean floor distance (mm) between the four corners as camera a and camera b map them, both
// starting from the guess; -1 without both cameras.
float EvaluationCornerError(TQVCamera* a, TQVCamera* b, const vec2_f32 a_points[4],
                            const vec2_f32 b_points[4], vec2_f32 guess);
// The four corner errors into the state; answers the rear-left one. Pairs that lack a camera
// are left out.
float EvaluationCompare(TQVSVM* core);
// Refines the active point of the camera's eight points to the corner of its picture near it.
void SnapToCorner(TQVCamera* camera, vec2_f32 points[kEvalPoints]);

// --- windows ---
void DrawCalibrationEvaluation(TQVSVM* core);
void DrawEvaluationCameraView(TQVSVM* core);
