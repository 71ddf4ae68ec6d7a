// Calibration evaluation: its state, the decisions of its window, the marker detection and the
// comparison of the cameras' floor positions.
#include "calib/qvsvm_evaluation.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "calib/qvsvm_cal_pattern.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "qvx/image/qvx_corner.h"
#include "scene/qvsvm_camera.h"
#include "system/qvx_system.h"

namespace {

constexpr int32_t kDetectorCapacity = 1000;
// Compared with squared distances, so the click test needs no square root. The comparison is
// strict: a point exactly 10 pixels away is not picked.
constexpr float kPickRadius2 = 100;  // 10 pixels
constexpr int32_t kGroundPasses = 100;

// Corner guesses of each camera's markers: front (FL, FR), rear (RR, RL), left (RL, FL),
// right (FR, RR).
constexpr EvalCorner kGuessOf[kEvalCameras][2] = {
    {kEvalFL, kEvalFR}, {kEvalRR, kEvalRL}, {kEvalRL, kEvalFL}, {kEvalFR, kEvalRR}};
// Indexed by camera, then by evaluation point: entries 0 to 3 are the first marker, 4 to 7 the
// second. The FL marker is points 0 to 3 of the front camera, {2, 1, 3, 0}, and points 4 to 7 of
// the left camera, {3, 2, 0, 1}. EvaluationCompare pairs them entry by entry, so a row changed
// alone would compare different floor corners.
constexpr int32_t kCornerOrder[kEvalCameras][kEvalPoints] = {
    {2, 1, 3, 0, 1, 2, 0, 3}, {3, 0, 2, 1, 0, 3, 1, 2}, {3, 2, 0, 1, 3, 2, 0, 1}, {0, 1, 3, 2, 0, 1, 3, 2}};

TQVCamera* listed_camera(const TQVSVM* core, int32_t i) {
  return i >= 0 && i < qv::rcm_length(core->cameras) ? static_cast<TQVCamera*>(core->cameras[i].data)
                                                     : nullptr;
}

// Width in the low 16 bits, height in the high 16: 0x02D00500 gives 1280 x 720.
size2_i16 gray_size(uint32_t packed) { return {(int16_t)(packed & 0xFFFF), (int16_t)(packed >> 16)}; }

// The refinement of one point (a picture position) to the corner near it.
void refine_point(const uint8_t* gray, size2_i16 size, vec2_f32* point) {
  qv::vec2_f32 p = {PositionToPixelIndex(point->x), PositionToPixelIndex(point->y)};
  const qv::term_criteria stop = {qv::QV_TERM_EPS, 0, 0.001f};
  // The step {1, width} means one byte per pixel and rows without padding. Only the epsilon
  // criterion is selected in stop, so its count of 0 plays no part.
  qv::FindCornerSubPix(gray, {size.width, size.height}, {1, size.width}, &p, 1, {3, 3}, {1, 1}, &stop,
                       nullptr);
  *point = {PixelIndexToPosition(p.x), PixelIndexToPosition(p.y)};
}

// Camera c's points from its first two candidate records, in the floor order of the table.
void fill_points(EvaluationState& s, int32_t c) {
  for (int32_t p = 0; p < kEvalPoints; ++p) {
    // p / 4 selects the record and the table the corner in it: point 5 of the front camera is
    // corner 2 of record 1. This relies on the detection having put the two markers next to the
    // guesses into records 0 and 1.
    const qv::edge_point corner = s.candidates[c][p / 4].corners[kCornerOrder[c][p]];
    s.points[c][p] = {PixelIndexToPosition(corner.x), PixelIndexToPosition(corner.y)};
  }
}

void refine_all_points(EvaluationState& s, TQVCamera* camera, int32_t c) {
  const size2_i16 size = gray_size(cal_get_gray_image(camera));
  const uint8_t* gray = GetCAL_V0(camera)->gray;
  if (!gray || size.width < 1 || size.height < 1) return;
  for (int32_t p = 0; p < kEvalPoints; ++p) refine_point(gray, size, &s.points[c][p]);
}

// The detector's pipeline: second classifier, the four segmentations, the three linkings.
int32_t detect_candidates(const uint8_t* image, qv::rect_candidate_list* list) {
  qv::rect_detector_state* d = qv::rect_detector();
  qv::classify_edge_directions_2(image, d->maps[0], d->maps[1], d->maps[2], d->maps[3]);
  qv::find_edge_segments_k1(d->maps[0], d->segments[0]);
  // The second map fills segments[2] and the third segments[1], so that the output of k1 to k4
  // ends at index 0 to 3, the order in which the three linkings take them.
  qv::find_edge_segments_k3(d->maps[1], d->segments[2]);
  qv::find_edge_segments_k2(d->maps[2], d->segments[1]);
  qv::find_edge_segments_k4(d->maps[3], d->segments[3]);
  qv::link_edge_segments_1(d->segments[0], d->segments[1], d->segments[2], d->segments[3], list);
  qv::link_edge_segments_2(d->segments[0], d->segments[1], d->segments[2], d->segments[3], list);
  qv::link_edge_segments_3(d->segments[0], d->segments[1], d->segments[2], d->segments[3], list);
  return qv::sort_rect_candidates(list);
}

}  // namespace

EvaluationState& Evaluation() {
  static EvaluationState state;
  return state;
}

// The masks wrap the indices instead of checking them, so no input reads past the table: camera 5
// answers as camera 1.
EvalCorner EvaluationGuessOf(int32_t camera, int32_t slot) { return kGuessOf[camera & 3][slot & 1]; }

int32_t EvaluationDetectorCorner(int32_t camera, int32_t point) {
  return kCornerOrder[camera & 3][point & 7];
}

// For a 1600 x 900 area, aspect 16:9 and four cameras, one to four columns give picture heights of
// 225, 450, 300 and 225, so two columns win.
int32_t EvaluationGridColumns(float width, float height, float aspect, int32_t cameras, int32_t previous) {
  int32_t best = previous;
  float best_value = 0;
  for (int32_t c = 1; c <= cameras; ++c) {
    // Rounds up, so a partly filled last row counts as a full one: 4 cameras in 3 columns need 2
    // rows.
    const int32_t rows = (cameras + c - 1) / c;
    const float value = std::min(width / (float)c / aspect, height / (float)rows);
    // The strict comparison keeps the smaller column count on equal values and also rejects zero,
    // negative and NaN values, which leaves previous in place.
    if (value > best_value) best = c, best_value = value;
  }
  return best;
}

EvaluationClickResult EvaluationClick(const vec2_f32 points[kEvalPoints], int32_t active, vec2_f32 at) {
  int32_t near = -1;
  float near_d2 = kPickRadius2;
  // Runs downwards with a strict test, so the first point met at a given distance, the one with
  // the higher index, keeps it.
  for (int32_t i = kEvalPoints - 1; i >= 0; --i) {
    const float dx = points[i].x - at.x, dy = points[i].y - at.y;
    if (dx * dx + dy * dy < near_d2) near = i, near_d2 = dx * dx + dy * dy;
  }
  // A click nearest to the active point itself falls through and moves it. That is what makes
  // corrections of a few pixels possible: with point 2 active, a click 4 pixels from it and 6 from
  // point 5 moves point 2.
  if (near >= 0 && near != active) return {near, false};
  if (active < 0 || active >= kEvalPoints) return {active, false};
  return {active, true};
}

void DetectEvaluationMarkers(const uint8_t* image, int32_t height, int32_t width, qv::rect_candidate* out,
                             int32_t* count, const vec2_f32 guesses[2]) {
  *count = 0;
  // The upper limit comes from working_size, which stores both sides as 16-bit signed numbers. A
  // refused picture leaves the count at 0 and out untouched.
  if (!image || width < 16 || height < 16 || width > 32767 || height > 32767) return;
  qv::rect_detector_state* d = qv::rect_detector();
  d->working_size = {(int16_t)width, (int16_t)height};
  d->min_segment_size = 8;
  d->straightness_limit = 10.0f;
  // Pairs with marker_detector_free at the end. A return added between the two would have to free
  // as well.
  qv::marker_detector_alloc();
  std::unique_ptr<qv::rect_candidate[]> items(new qv::rect_candidate[kDetectorCapacity]());
  qv::rect_candidate_list list{0, kDetectorCapacity, items.get()};
  const int32_t found = detect_candidates(image, &list);
  // the detector's corners are pixel indices
  const qv::vec2_f32 near[2] = {{PositionToPixelIndex(guesses[0].x), PositionToPixelIndex(guesses[0].y)},
                                {PositionToPixelIndex(guesses[1].x), PositionToPixelIndex(guesses[1].y)}};
  qv::pick_rects_near_points(items.get(), found, near);
  *count = std::min(found, kEvalCandidates);
  // out needs room for kEvalCandidates records, as up to that many are copied.
  std::copy(items.get(), items.get() + *count, out);
  qv::marker_detector_free();
}

// Must have run before EvaluationDetect, which picks the markers nearest to these projected
// positions. A camera that is not listed keeps its previous values.
void EvaluationProjectGuesses(TQVSVM* core) {
  EvaluationState& s = Evaluation();
  for (int32_t c = 0; c < kEvalCameras; ++c) {
    TQVCamera* camera = listed_camera(core, c);
    if (!camera) continue;
    const vec2_f32 floor[2] = {s.guesses[kGuessOf[c][0]], s.guesses[kGuessOf[c][1]]};
    camera->MapPhyToStdCoord(&s.projected[c][0].x, sizeof(vec2_f32), &floor[0].x, sizeof(vec2_f32), 2, 2);
  }
}

void EvaluationDetect(TQVSVM* core) {
  EvaluationState& s = Evaluation();
  for (int32_t c = 0; c < kEvalCameras; ++c) {
    TQVCamera* camera = listed_camera(core, c);
    if (!camera) continue;
    const size2_i16 size = gray_size(cal_get_gray_image(camera));
    const uint8_t* gray = GetCAL_V0(camera)->gray;
    if (!gray || size.width < 1 || size.height < 1) continue;
    int32_t count = 0;
    DetectEvaluationMarkers(gray, size.height, size.width, s.candidates[c], &count, s.projected[c]);
    s.candidate_count[c] = count;
    fill_points(s, c);
  }
  // Refinement works in place, so the second pass searches again around the position the first one
  // found. It needs the points that fill_points has just set.
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t c = 0; c < kEvalCameras; ++c)
      if (TQVCamera* camera = listed_camera(core, c)) refine_all_points(s, camera, c);
  s.results = 1;
}

float EvaluationCornerError(TQVCamera* a, TQVCamera* b, const vec2_f32 a_points[4],
                            const vec2_f32 b_points[4], vec2_f32 guess) {
  if (!a || !b) return -1;
  vec2_f32 ground_a[4], ground_b[4];
  std::fill(ground_a, ground_a + 4, guess);
  std::fill(ground_b, ground_b + 4, guess);
  // Both arrays start at the guess and are handed back to the mapping on every pass, so a pass
  // goes on from the result of the one before.
  for (int32_t i = 0; i < kGroundPasses; ++i) {
    cal_image_to_ground(a, ground_a, a_points, sizeof(vec2_f32), 4);
    cal_image_to_ground(b, ground_b, b_points, sizeof(vec2_f32), 4);
  }
  float sum = 0;
  for (int k = 0; k < 4; ++k) sum += std::hypot(ground_a[k].x - ground_b[k].x, ground_a[k].y - ground_b[k].y);
  // Distances of 3, 5, 4 and 8 mm give 5. A mean of distances cannot be negative, which leaves -1
  // free to mean "not computed".
  return sum / 4;
}

float EvaluationCompare(TQVSVM* core) {
  EvaluationState& s = Evaluation();
  // corner, camera a and its marker slot, camera b and its marker slot; in FR, FL, RR, RL order
  struct Pair {
    EvalCorner corner;
    int32_t a, a_slot, b, b_slot;
  };
  // The slots must agree with kGuessOf: FL is slot 0 of the front camera and slot 1 of the left
  // one, so points 0 to 3 of camera 0 meet points 4 to 7 of camera 2.
  static const Pair kPairs[4] = {
      {kEvalFR, 0, 1, 3, 0}, {kEvalFL, 0, 0, 2, 1}, {kEvalRR, 1, 0, 3, 1}, {kEvalRL, 1, 1, 2, 0}};
  for (int k = 0; k < 4; ++k) {
    const Pair& p = kPairs[k];
    s.corner_errors[k] = EvaluationCornerError(listed_camera(core, p.a), listed_camera(core, p.b),
                                               &s.points[p.a][4 * p.a_slot], &s.points[p.b][4 * p.b_slot],
                                               s.guesses[p.corner]);
  }
  s.results = 1;
  return s.corner_errors[3];
}

// The point to refine is not an argument: it is the active index of the shared state, which the
// caller has to set first.
void SnapToCorner(TQVCamera* camera, vec2_f32 points[kEvalPoints]) {
  const int32_t active = Evaluation().active;
  if (active < 0 || active >= kEvalPoints) {
    QVX_LOG('!', "Invalid active_marker_index %d", active);
    return;
  }
  if (!camera) return;
  const size2_i16 size = gray_size(cal_get_gray_image(camera));
  const uint8_t* gray = GetCAL_V0(camera)->gray;
  if (gray && size.width > 0 && size.height > 0) refine_point(gray, size, &points[active]);
}
