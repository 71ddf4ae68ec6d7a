/*
 * Reads, respaces, moves and hit-tests the lines of texture grids. Line arrays are read as floats
 * through one tolerant getter and written through one setter. Resizing and moving work from a
 * profile, a snapshot of an axis, so the result depends on that snapshot and not on what an
 * earlier call wrote. Picking tries the selected grid, then the others; each test converts the
 * mouse to image coordinates for the lines, while handles and tag anchors are compared in screen
 * pixels.
 */
#include "vrel_grid.h"

#include <cfloat>
#include <algorithm>
#include <cmath>

#include "varconv.h"

namespace {

// Checked before the conversion to double, so that a value of any other type reads as 0 whatever
// the converter would make of it.
bool is_number(var_t v) {
  switch (var_get_type(v)) {
    case VAR_TAG_U8:
    case VAR_TAG_I8:
    case VAR_TAG_U16:
    case VAR_TAG_I16:
    case VAR_TAG_F32:
    case VAR_TAG_U32:
    case VAR_TAG_I32:
    case VAR_TAG_U48:
    case VAR_TAG_I48:
    case VAR_TAG_F64:
    case VAR_TAG_U64:
    case VAR_TAG_I64:
      return true;
    default:
      return false;
  }
}

void set_line(var_t* array, int64_t i, float value) {
  var_t* slot = var_of_index(array, i, true);
  if (!slot) return;
  // The old value is released before it is overwritten, since the slot may hold something other
  // than a number.
  var_free(slot);
  *slot = var_f32_(value);
}

// Makes the array hold n values (new ones null until written).
void set_line_count(var_t* array, int64_t n) {
  // Anything that is not an array is released and replaced, so even spacing can also fill a value
  // that held no lines yet.
  if (var_get_type(*array) != VAR_TAG_ARR) {
    var_free(array);
    *array = VAR_EMPTY_ARR;
  }
  var_resize_arr(array, uint64_t(n));
}

bool within(float a, float b, float radius) { return std::fabs(a - b) <= radius; }

ImVec2 to_screen(const ImageViewerState* viewer, float x, float y) {
  return qvxImageViewerImageToScreen(viewer, tag_vec2_f32{x, y});
}

// The first tag anchor of the lines within the pick radius of the mouse, -1 without one. The
// anchor of line i lies (9 + 9 i) pixels from its line's end at `end_of(i)` along `step`.
template <typename EndOf>
int32_t find_tag_anchor(const var_t* lines, ImVec2 mouse, ImVec2 step, EndOf end_of) {
  const int64_t n = grid_line_count(lines);
  for (int64_t i = 0; i < n; ++i) {
    const ImVec2 s = end_of(i);
    const float along = kGridTagSpacing + kGridTagSpacing * float(i);
    if (within(mouse.x, s.x + step.x * along, kGridPickRadius) &&
        within(mouse.y, s.y + step.y * along, kGridPickRadius))
      return int32_t(i);
  }
  return -1;
}

// Tag mode: the lines themselves, then their tag anchors.
GridHit hit_in_tag_mode(const ImageViewerState* viewer, const var_t* x, const var_t* y, ImVec2 mouse,
                        GridHit hit, bool in_x, bool in_y) {
  uint32_t flags = 0;
  // A line counts only while the mouse is also within the other axis's extent, so its endless
  // extension is not hit. Near a crossing both flags are set.
  if (hit.x.index >= 0 && in_y) flags |= GRID_HIT_X_LINE;
  if (hit.y.index >= 0 && in_x) flags |= GRID_HIT_Y_LINE;
  if (flags) {
    hit.flags = flags | GRID_HIT_HANDLE;
    return hit;
  }
  hit.x.index = find_tag_anchor(
      x, mouse, ImVec2(0, 1), [&](int64_t i) { return to_screen(viewer, grid_line_value(x, i), hit.y.max); });
  if (hit.x.index >= 0) {
    // A tag names one line, so a row index left over from the nearest-line search is cleared. The
    // row case below needs no such step, as the failed column search has already left -1 in x.
    hit.y.index = -1;
    hit.flags = GRID_HIT_X_LINE | GRID_HIT_HANDLE | GRID_HIT_BODY;
    return hit;
  }
  hit.y.index = find_tag_anchor(
      y, mouse, ImVec2(1, 0), [&](int64_t i) { return to_screen(viewer, hit.x.max, grid_line_value(y, i)); });
  if (hit.y.index >= 0) hit.flags = GRID_HIT_Y_LINE | GRID_HIT_HANDLE | GRID_HIT_BODY;
  return hit;
}

// Which handle band of an axis the mouse coordinate lies on: the low end, the high end, the
// middle (no flag) or none.
bool handle_band(float m, float p0, float p1, uint32_t low_flag, uint32_t high_flag, uint32_t* flags) {
  // The low end is tested first, so it wins on a grid so small that the bands overlap. The ends
  // may come in either screen order.
  if (within(m, p0, kGridPickRadius)) {
    *flags |= low_flag;
    return true;
  }
  if (within(m, p1, kGridPickRadius)) {
    *flags |= high_flag;
    return true;
  }
  return within(m, (p0 + p1) * 0.5f, kGridPickRadius);
}

// The selected grid's eight handles and centre point, 0 when none is under the mouse.
uint32_t hit_handles(const ImageViewerState* viewer, const GridHit& hit, ImVec2 mouse) {
  // Needs the extents of both axes already filled in by nearest_line. Three bands on each axis
  // give nine spots: the low corner yields 0x243, the middle of the low x side 0x203, and the
  // centre just 0x003.
  const ImVec2 p0 = to_screen(viewer, hit.x.min, hit.y.min);
  const ImVec2 p1 = to_screen(viewer, hit.x.max, hit.y.max);
  uint32_t flags = 0;
  if (!handle_band(mouse.x, p0.x, p1.x, GRID_HIT_MIN_X, GRID_HIT_MAX_X, &flags)) return 0;
  if (!handle_band(mouse.y, p0.y, p1.y, GRID_HIT_MIN_Y, GRID_HIT_MAX_Y, &flags)) return 0;
  return flags | GRID_HIT_HANDLE | GRID_HIT_BODY;
}

const var_t* grid_member(const var_t* grid, const char* key) {
  return var_find_rawkey(grid, key, USTR_ZTERM);
}

float squared(float v) { return v * v; }

}  // namespace

int64_t grid_line_count(const var_t* array) {
  if (!array || var_get_type(*array) != VAR_TAG_ARR) return 0;
  return var_get_count(array);
}

float grid_line_value(const var_t* array, int64_t i) {
  if (i < 0 || i >= grid_line_count(array)) return 0;
  const var_t* v = var_get_value_at_index(array, i);
  double d = 0;
  if (!v || !is_number(*v) || !var_to_f64p(v, &d)) return 0;
  return float(d);
}

float grid_whole_pixel(double v) {
  // NaN must go first because it fails both range comparisons, and converting it or an
  // out-of-range value to int32 is undefined. Halves move up: 2.5 becomes 3 and -2.5 becomes -2.
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v + 0.5);
  if (t >= 2147483647.0) return float(2147483647.0);
  if (t <= -2147483648.0) return float(-2147483648.0);
  return float(int32_t(t));
}

GridLineProfile grid_build_profile(const var_t* array) {
  GridLineProfile p;
  const int64_t n = grid_line_count(array);
  p.values.reserve(size_t(n));
  for (int64_t i = 0; i < n; ++i) p.values.push_back(grid_line_value(array, i));
  if (n == 0) return p;
  p.min = p.max = p.values[0];
  for (float v : p.values) {
    if (v < p.min) p.min = v;
    if (v > p.max) p.max = v;
  }
  // a span under 1e-6 (all lines at one place) has no relative spacing to keep
  p.valid = double(p.max) - double(p.min) >= 1e-6;
  if (!p.valid) return p;
  const double span = double(p.max) - double(p.min);
  // Keeps the array's order, so descending lines stay descending: 100, 60, 0 become 1, 0.6, 0, and
  // placed from 0 to 200 they give 200, 120, 0.
  for (float v : p.values) p.norm.push_back(float((double(v) - p.min) / span));
  return p;
}

float grid_profile_position(const GridLineProfile& profile, int64_t i, int64_t n) {
  const float t = float(i) / float(n - 1);
  const int64_t len = int64_t(profile.norm.size());
  if (len < 2) return t;
  const float e = float(len - 1) * t;
  const int64_t k = int64_t(e);
  if (k < len - 1) return profile.norm[k] + (profile.norm[k + 1] - profile.norm[k]) * (e - float(k));
  // The last entry has no right neighbour to interpolate with, so it is returned as it is.
  return profile.norm[len - 1];
}

void space_lines_evenly(var_t* array, int64_t n, float a, float b) {
  if (!array || n < 2) return;
  // The old positions are not used. Four lines from 0 to 10 land on 0, 3, 7 and 10.
  set_line_count(array, n);
  for (int64_t i = 0; i < n; ++i)
    set_line(array, i, grid_whole_pixel(double(i) * (double(b) - a) / double(n - 1) + a));
}

void resample_lines(var_t* array, int64_t n, float a, float b) {
  if (!array || n < 2 || grid_line_count(array) < 2) return;
  // The snapshot must be taken before the array is resized, or dropped lines and new nulls would
  // distort the spacing.
  const GridLineProfile profile = grid_build_profile(array);
  if (!profile.valid) {
    space_lines_evenly(array, n, a, b);
    return;
  }
  set_line_count(array, n);
  for (int64_t i = 0; i < n; ++i)
    set_line(array, i, grid_whole_pixel(double(grid_profile_position(profile, i, n)) * (double(b) - a) + a));
}

void rescale_lines(const GridLineProfile& profile, var_t* array, float a, float b) {
  const int64_t n = grid_line_count(array);
  if (n < 2) return;
  if (!profile.valid) {
    space_lines_evenly(array, n, a, b);
    return;
  }
  // Positions come from the profile and not from the array, so repeated calls during one drag do
  // not add up rounding errors.
  for (int64_t i = 0; i < n; ++i)
    set_line(array, i, grid_whole_pixel(double(grid_profile_position(profile, i, n)) * (double(b) - a) + a));
}

GridExtent translate_lines(var_t* array, const GridLineProfile& profile, float d) {
  // the array may have been resized since the snapshot: only the lines both know move
  const int64_t n = std::min<int64_t>(grid_line_count(array), int64_t(profile.values.size()));
  // The offset counts from the snapshot, not from the last call: passing 3 and then 5 moves the
  // lines by 5 in total.
  for (int64_t i = 0; i < n; ++i) set_line(array, i, profile.values[size_t(i)] + d);
  return GridExtent{profile.min + d, profile.max + d};
}

GridNearestLine nearest_line(const var_t* values, float v, float tolerance) {
  GridNearestLine r{0, 0, -1, FLT_MAX};
  const int64_t n = grid_line_count(values);
  if (n == 0) return r;
  r.min = r.max = grid_line_value(values, 0);
  // Runs through all lines even after a match, because callers need the full extent. The strict
  // comparison leaves the first of several coinciding lines as the nearest.
  for (int64_t i = 0; i < n; ++i) {
    const float value = grid_line_value(values, i);
    if (r.min > value)
      r.min = value;
    else if (value > r.max)
      r.max = value;
    const float distance = std::fabs(v - value);
    if (distance <= tolerance && distance < r.distance) {
      r.index = int32_t(i);
      r.distance = distance;
    }
  }
  return r;
}

GridHit hit_test_grid(const ImageViewerState* viewer, const var_t* x, const var_t* y, ImVec2 mouse,
                      int32_t grid_index, const GridInteraction& state) {
  GridHit hit;
  hit.grid = grid_index;
  if (grid_line_count(x) == 0 || grid_line_count(y) == 0) return hit;
  const tag_vec2_f32 m = qvxImageViewerScreenToImage(viewer, mouse);
  const float zoom = viewer->zoom > 0 ? viewer->zoom : 1.0f;
  // Turns the screen tolerance into image units: at zoom 2 the 5 pixels become 2.5. A zoom of 0 or
  // less counts as 1.
  const float c = kGridLineTolerancePx / zoom;
  const bool selected = grid_index == state.selected_grid;
  hit.x = nearest_line(x, m.x, c);
  const bool in_x = hit.x.min - c <= m.x && m.x <= hit.x.max + c;
  // The selected grid goes on even with the mouse outside its extent, since its handles and tags
  // can reach beyond its lines.
  if (!selected && !in_x) return hit;
  hit.y = nearest_line(y, m.y, c);
  const bool in_y = hit.y.min - c <= m.y && m.y <= hit.y.max + c;
  if (!selected && !in_y) return hit;
  if (state.tag_mode) return hit_in_tag_mode(viewer, x, y, mouse, hit, in_x, in_y);
  if (selected) {
    const uint32_t handle = hit_handles(viewer, hit, mouse);
    if (handle) {
      hit.flags = handle;
      return hit;
    }
  }
  // The body is hit on its lines only; a point inside a cell and away from every line is a miss.
  if ((hit.x.index >= 0 && in_y) || (hit.y.index >= 0 && in_x)) hit.flags = GRID_HIT_BODY;
  return hit;
}

GridHit pick_grid(const ImageViewerState* viewer, const var_t* grids, ImVec2 mouse,
                  const GridInteraction& state) {
  auto test = [&](int32_t i) {
    const var_t* grid = var_get_value_at_index(grids, i);
    return hit_test_grid(viewer, grid_member(grid, "x"), grid_member(grid, "y"), mouse, i, state);
  };
  const int64_t count = var_get_type(grids ? *grids : VAR_NULL) == VAR_TAG_OBJ ? var_get_count(grids) : 0;
  if (state.selected_grid >= 0 && state.selected_grid < count) {
    const GridHit hit = test(state.selected_grid);
    // Any hit on the selected grid wins at once, even where another grid's line is nearer.
    if (hit.flags) return hit;
  }
  GridHit best;
  float best_score = 0;
  for (int64_t i = count - 1; i >= 0; --i) {
    if (i == state.selected_grid) continue;
    const GridHit hit = test(int32_t(i));
    if (!hit.flags) continue;
    float score = 0;
    if (hit.flags <= 63) {
      // Squared distances add up over the axes that were hit: 1 in x and 2 in y score 5, and lose
      // to a single line at distance 2, which scores 4.
      if (hit.x.index >= 0) score += squared(hit.x.distance);
      if (hit.y.index >= 0) score += squared(hit.y.distance);
    }
    // Walking from the last grid down with a strict comparison is what leaves a tie with the later
    // grid.
    if (!best.flags || score < best_score) {
      best = hit;
      best_score = score;
    }
  }
  return best;
}
