#pragma once
// Calibration input read from the evaluated configuration, and the Ox4 pattern calibration of
// one camera: the camera is fitted to the four Ox4 marks, then checker corners of the floor
// pattern ("cal_panel" -> "Ox4" -> <camera name>) are matched one by one, nearest to the
// marks first, each kept only while the fit stays good. Floor positions are vehicle
// millimetres (z = 0), image positions area pixels. Loop thread only.
#include <cstdint>
#include <vector>

#include "qvx/qvx_core.h"
#include "qvx/qvx_var.h"
#include "scene/qvsvm_camera.h"

// --- camera parameters ---

// Resets the camera's pose, lens and scale: under the Smart method to its camera type's
// values when a type was read for it, otherwise (logged once under Smart) from the keys
// "camera" -> <name>.lens.crv / .lens.center / .scale / .pos.coord / .pos.yaw / .pos.pitch /
// .pos.roll. An absent or unreadable key leaves its parameters; without a "camera" object or
// a listed camera nothing changes.
void cal_load_camera_params(TQVCamera* camera);

// The nominal values of one camera position in its camera type.
struct CalCameraTypeValues {
  CAM_POS pos;
  LENS_PARAM lens;
  vec2_f32 scale;
};
// Takes the type's pose, lens and scale; the camera named "front" stands at the vehicle's
// length. Updates the camera.
void cal_apply_camera_type(TQVCamera* camera, const CalCameraTypeValues& values);

// --- value readers ---

// A number given as a number or as decimal text; false (nothing written) for anything else
// and for values that are not finite.
bool cal_read_number(qv::qv_var_t value, float* out);
// Up to n numbers: an array (missing entries 0), a single number (the rest 0) or an object
// with members "x", "y", "z", "w" as the camera records of the configuration give them.
// false, nothing written, for an empty array, any other value or an entry that is no number.
bool cal_read_floats(qv::qv_var_t value, float* out, int32_t n);
// The camera's key in the core's camera list (rcm text, the caller frees it); null when the
// camera is not listed or there is no core.
char* cal_camera_name(const TQVCamera* camera);

// Reads a number list into *list (rcm float array): an array of n values gives max(n,
// min_count) entries, the first n the values (entries that are no number stay 0); a single
// number counts as one value. The list is emptied first unless append is set, and sorted
// ascending when sort is set (arrays only). Any other value appends min_count zeros and
// answers 0. Answers the number of values read.
int32_t cal_read_float_list(float** list, qv::qv_var_t value, int32_t min_count, uint8_t append,
                            uint8_t sort);

// --- the Ox4 pattern ---

// One camera's pattern read from its entries: the floor points of the four marks (of the last
// entry with "marks"), the checker corners, and the floor points that the vehicle's clip
// rectangle must contain.
struct CalOx4Pattern {
  int32_t entries = 0;
  bool has_marks = false;
  vec2_f32 marks[4] = {};
  std::vector<vec2_f32> checkers;
  std::vector<vec2_f32> clips;
};
// Checker points beyond this are dropped (logged): a pattern holds a few hundred.
constexpr int32_t kCalMaxCheckerPoints = 4096;
// Reads the array of pattern entries (anything else reads as no entries).
CalOx4Pattern cal_read_ox4_pattern(qv::qv_var_t entries);

// A final fit of all parameters runs only when more than 80 % of the checker points were
// accepted (integer arithmetic).
inline bool cal_pattern_takes_final_fit(int32_t accepted, int32_t checkers) {
  return (int64_t)checkers * 80 / 100 < accepted;
}

// Finds the image corner of one checker point near its projection; order is the point's
// place in the nearest-first order. true with the corner's position in *found.
typedef bool (*CalCornerFinder)(void* context, const TQVCamera* camera, vec2_f32 projected, int32_t order,
                                vec2_f32* found);

// Calibrates the camera against its Ox4 pattern; marks: the image positions of the four marks
// in the detector's order (m0..m3). Answers the final fit's error, or 0 when no final fit ran
// (80 % of the checker points or fewer accepted; the camera stays at its last accepted state).
// Also 0, with the camera unchanged, when "cal_panel" -> "Ox4" is missing, the camera has no
// entry with marks, a mark is not a finite position or the marks give no fit. name is not
// read: the pattern is always "Ox4". The mask comes back as it was; the record's display and
// corner lists hold what the calibration saw, its points are rebuilt.
float cal_load_pattern(TQVCamera* camera, const char* name, const vec2_f32 marks[4]);
// The same with another corner finder (the default refines the projection on the gray image
// and, for the first 10 points, tries the nearest FAST corner).
float cal_load_pattern_with(TQVCamera* camera, const vec2_f32 marks[4], CalCornerFinder finder,
                            void* finder_context);

// --- small services ---

// The shift of a pattern frame's "anchor": the front ("fr") or rear ("bk") anchor of the marker
// base; (0, 0) for anything else.
vec2_f32 cal_pattern_anchor_shift(qv::qv_var_t anchor);
// Grows the clip rectangle to hold the floor point; true when it changed.
bool cal_widen_clip_rect(rect_f32* clip, vec2_f32 point);
// The clip rectangle the marker bases start from: the vehicle's outline 200 mm inside.
rect_f32 cal_inset_clip_rect(float vehicle_width, float vehicle_length);

// Index of the nearest of count points (the first of equal minima; 0 below 2 points); its
// squared distance in *distance2 when given (infinity without points).
int32_t cal_nearest_point(vec2_f32 point, const vec2_f32* points, int32_t count, float* distance2);

// For each of count image points (records whose first two floats are x, y, stride bytes
// apart), moves ground[i] from its given value to the floor point that the camera projects
// onto the image point (within 0.1 pixels where a solve gets there, else the best found).
void cal_image_to_ground(TQVCamera* camera, vec2_f32* ground, const void* image_points, int32_t stride,
                         int32_t count);

// --- the calibration method (qvsvm_mastercal.cpp) ---

// Whether the master-calibration store's selected method is "Smart": the camera reset then
// takes the camera type's values.
bool IsSmartCalMethod();
