/*
 * Tests the geometry behind grid editing without a window: rounding to whole pixels, respacing and
 * moving lines, and finding the line, handle or grid under the mouse. Lines are JSON arrays that
 * the functions change in place, and the tests read them back as floats for comparison. A profile
 * is a snapshot of the lines taken before a drag, and rescaling and moving work from it instead of
 * the current lines. Hit tests place the mouse by converting an image point to the screen through
 * a viewer state. Most tests are tables whose case name is printed on failure.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "json.h"
#include "vrel_grid.h"

namespace {

// An owned var_t parsed from JSON text, released at the end of the test.
struct Json {
  var_t v;
  explicit Json(const std::string& text) : v(var_json_(text.c_str(), text.size(), false)) {}
  ~Json() { var_free(&v); }
  // A copy would free the same value a second time.
  Json(const Json&) = delete;
  Json& operator=(const Json&) = delete;
  var_t* operator->() { return &v; }
  var_t* get() { return &v; }
};

// A value that is no array counts as having no lines, so JSON null gives an empty vector.
std::vector<float> lines(const var_t* array) {
  std::vector<float> out;
  for (int64_t i = 0; i < grid_line_count(array); ++i) out.push_back(grid_line_value(array, i));
  return out;
}

std::string show(const std::vector<float>& v) {
  std::string s = "[";
  for (float f : v) s += std::to_string(f) + " ";
  return s + "]";
}

struct WholePixelCase {
  double in;
  float out;
};

// int(v + 0.5) truncates toward zero: -3.7 gives -3 and -0.6 gives 0; what int32 cannot hold is
// clamped rather than left to an undefined conversion.
TEST(GridEditing, WholePixelRounding) {
  // Traced: 2.49 + 0.5 = 2.99 gives 2, and -4.5 + 0.5 = -4 stays -4. The float literal
  // 2147483647.0f is really 2147483648, the nearest float, and int32's largest value converts to
  // the same one.
  const std::vector<WholePixelCase> cases = {
      {2.5, 3},
      {2.49, 2},
      {0, 0},
      {-0.5, 0},
      {-0.6, 0},
      {-3.7, -3},
      {-4.5, -4},
      {NAN, 0},
      {1e30, 2147483647.0f},
      {-1e30, -2147483648.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(grid_whole_pixel(c.in), c.out) << c.in;
}

// n is the number of lines asked for, a and b the extent they should fill; expect is the whole
// array afterwards, also for the cases that change nothing.
struct ResampleCase {
  const char* name;
  const char* array;  // JSON
  int64_t n;
  float a, b;
  std::vector<float> expect;
};

TEST(GridEditing, ResampleKeepsRelativeSpacingOrSpreadsEvenly) {
  const std::vector<ResampleCase> cases = {
      {"valid profile, more lines", "[0, 10, 40]", 5, 0, 40, {0, 5, 10, 25, 40}},
      {"valid profile, fewer lines", "[0, 10, 20, 30, 40]", 3, 0, 40, {0, 20, 40}},
      {"descending stays descending", "[100, 50, 0]", 5, 0, 100, {100, 75, 50, 25, 0}},
      {"into a new extent", "[0, 10, 40]", 3, 100, 180, {100, 120, 180}},
      {"rounded to whole pixels", "[0, 10]", 4, 0, 10, {0, 3, 7, 10}},
      {"invalid profile: all at one place", "[5, 5, 5]", 4, 0, 30, {0, 10, 20, 30}},
      {"span under 1e-6 is invalid", "[5, 5.0000001]", 3, 0, 30, {0, 15, 30}},
      {"non-numbers read as 0", "[\"a\", 10]", 3, 0, 10, {0, 5, 10}},
      {"n < 2 changes nothing", "[0, 10, 40]", 1, 0, 40, {0, 10, 40}},
      {"one line changes nothing", "[7]", 4, 0, 40, {7}},
      {"no array changes nothing", "null", 4, 0, 40, {}},
  };
  for (const auto& c : cases) {
    Json array(c.array);
    resample_lines(array.get(), c.n, c.a, c.b);
    EXPECT_EQ(lines(array.get()), c.expect) << c.name << ": " << show(lines(array.get()));
  }
}

TEST(GridEditing, SpaceLinesEvenly) {
  // Old values do not matter here, only n and the extent: 200 / 3 = 66.7 rounds to 67 and 133.3 to
  // 133. A start above the end gives descending lines, and -3.7 becomes int(-3.2) = -3.
  const std::vector<ResampleCase> cases = {
      {"three adds' spacing", "[]", 4, 0, 200, {0, 67, 133, 200}},
      {"replaces what was there", "[9, 1]", 3, 0, 100, {0, 50, 100}},
      {"reversed extent", "[]", 3, 100, 0, {100, 50, 0}},
      {"negative start truncates toward zero", "[]", 2, -3.7f, 0, {-3, 0}},
      {"a non-array becomes one", "\"text\"", 2, 0, 1, {0, 1}},
      {"n < 2 changes nothing", "[4, 5]", 1, 0, 10, {4, 5}},
  };
  for (const auto& c : cases) {
    Json array(c.array);
    space_lines_evenly(array.get(), c.n, c.a, c.b);
    EXPECT_EQ(lines(array.get()), c.expect) << c.name << ": " << show(lines(array.get()));
  }
}

// The array decides how many lines come out, the profile how they are spaced.
struct RescaleCase {
  const char* name;
  const char* profile;  // JSON of the lines at the press
  const char* array;    // JSON of the lines now
  float a, b;
  std::vector<float> expect;
};

TEST(GridEditing, RescaleMapsTheProfileIntoTheExtent) {
  // The corner case traced: 120 lies at 0.2 of 100 to 200, and 100 + 0.2 * 125 = 125. A third of
  // 10 is 3.33 and gives 3, a third of 11 is 3.67 and gives 4. With five lines against a profile
  // of three, the profile is interpolated as in resampling, and the current zeros have no
  // influence.
  const std::vector<RescaleCase> cases = {
      {"same count", "[0, 10, 40]", "[0, 10, 40]", 10, 90, {10, 30, 90}},
      {"corner moved 25 px", "[100, 120, 200]", "[100, 120, 200]", 100, 225, {100, 125, 225}},
      {"descending profile", "[200, 120, 100]", "[200, 120, 100]", 100, 225, {225, 125, 100}},
      {"rounded down", "[0, 1, 3]", "[0, 1, 3]", 0, 10, {0, 3, 10}},
      {"rounded up", "[0, 1, 3]", "[0, 1, 3]", 0, 11, {0, 4, 11}},
      {"more lines than the profile", "[0, 10, 40]", "[0, 0, 0, 0, 0]", 0, 40, {0, 5, 10, 25, 40}},
      {"invalid profile spreads evenly", "[7, 7]", "[7, 7, 7]", 0, 20, {0, 10, 20}},
      {"empty profile spreads evenly", "[]", "[1, 2, 3]", 0, 20, {0, 10, 20}},
      {"one line changes nothing", "[0, 10]", "[5]", 0, 20, {5}},
  };
  for (const auto& c : cases) {
    // Two separate values, so that rescaling the array cannot alter the lines the profile was
    // built from.
    Json at_press(c.profile), array(c.array);
    const GridLineProfile profile = grid_build_profile(at_press.get());
    rescale_lines(profile, array.get(), c.a, c.b);
    EXPECT_EQ(lines(array.get()), c.expect) << c.name << ": " << show(lines(array.get()));
  }
}

TEST(GridEditing, ProfileValidityAndNormalisedPositions) {
  Json valid("[40, 0, 10]"), flat("[3, 3]"), empty("[]");
  const GridLineProfile p = grid_build_profile(valid.get());
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.min, 0);
  EXPECT_EQ(p.max, 40);
  // Each position is (value - min) / (max - min) in the array's own order: 40 gives 1, 0 gives 0
  // and 10 gives 0.25. Lines without a span would divide by zero, so such a profile is invalid and
  // its positions stay empty.
  EXPECT_EQ(p.norm, (std::vector<float>{1, 0, 0.25f}));
  const GridLineProfile f = grid_build_profile(flat.get());
  EXPECT_FALSE(f.valid);
  EXPECT_TRUE(f.norm.empty());
  EXPECT_FALSE(grid_build_profile(empty.get()).valid);
}

// A body move is not rounded and keeps the lines the snapshot knows even if the array changed.
TEST(GridEditing, TranslateMovesUnroundedAndAnswersTheExtent) {
  Json at_press("[20.5, 10]"), array("[20.5, 10]"), grown("[1, 2, 3]");
  const GridLineProfile profile = grid_build_profile(at_press.get());
  const GridExtent e = translate_lines(array.get(), profile, 2.25f);
  EXPECT_EQ(lines(array.get()), (std::vector<float>{22.75f, 12.25f}));
  EXPECT_EQ(e.min, 12.25f);
  EXPECT_EQ(e.max, 22.75f);
  // The new positions come from the snapshot, not from the array: 20.5 - 1 and 10 - 1 replace the
  // 1 and 2, and the third line, unknown to the snapshot, keeps its 3.
  translate_lines(grown.get(), profile, -1);
  EXPECT_EQ(lines(grown.get()), (std::vector<float>{19.5f, 9, 3}));
}

// No line within the tolerance is index -1 with distance FLT_MAX. min and max describe all the
// lines and are filled in even then.
struct NearestCase {
  const char* name;
  const char* values;
  float v, tolerance;
  float min, max;
  int32_t index;
  float distance;
};

TEST(GridEditing, NearestLine) {
  // The tolerance is inclusive: 15 is 5 away from both 10 and 20, so tolerance 5 picks the first
  // in array order and 4.9 picks none. A point outside the extent can still hit: 23 is 3 away from
  // 20.
  const std::vector<NearestCase> cases = {
      {"empty", "[]", 5, 5, 0, 0, -1, FLT_MAX},
      {"not an array", "{\"a\": 1}", 5, 5, 0, 0, -1, FLT_MAX},
      {"tie: the first wins", "[10, 20]", 15, 5, 10, 20, 0, 5},
      {"tie reversed order: the first wins", "[20, 10]", 15, 5, 10, 20, 0, 5},
      {"duplicates: the first wins", "[30, 10, 10]", 10, 5, 10, 30, 1, 0},
      {"beyond the tolerance", "[10, 20]", 15, 4.9f, 10, 20, -1, FLT_MAX},
      {"nearer later line", "[30, 20, 10]", 19, 5, 10, 30, 1, 1},
      {"outside the extent", "[10, 20]", 23, 5, 10, 20, 1, 3},
      {"non-numbers read as 0", "[\"x\", 8]", 1, 5, 0, 8, 0, 1},
  };
  for (const auto& c : cases) {
    Json values(c.values);
    const GridNearestLine r = nearest_line(values.get(), c.v, c.tolerance);
    EXPECT_EQ(r.min, c.min) << c.name;
    EXPECT_EQ(r.max, c.max) << c.name;
    EXPECT_EQ(r.index, c.index) << c.name;
    EXPECT_EQ(r.distance, c.distance) << c.name;
  }
}

// Origin and pan are not zero, so the conversion between image and screen matters even at zoom 1.
ImageViewerState viewer_at(float zoom) {
  ImageViewerState v = qvxImageViewerStateDefault();
  v.origin_x = 10;
  v.origin_y = 20;
  v.pan_x = -30;
  v.pan_y = 7;
  v.zoom = zoom;
  return v;
}

// ix and iy are image pixels and scale with the zoom; dx and dy are added after the conversion, so
// 5 stays 5 screen pixels at either zoom. An index of -1 means no line on that axis.
struct HitCase {
  const char* name;
  float zoom;
  bool selected, tag_mode;
  float ix, iy;  // image point
  float dx, dy;  // then moved by screen pixels
  uint32_t flags;
  int32_t x_index, y_index;
};

// The grid x = [100, 150, 200], y = [50, 100]; its centre is (150, 75). The line tolerance and
// the handles' pick radius are screen pixels, so each case holds at zoom 1 and 2.
TEST(GridEditing, HitFlagsAtZoomOneAndTwo) {
  std::vector<HitCase> cases;
  for (float z : {1.0f, 2.0f}) {
    // Read off the cases, 0x001 alone is a line. On the selected grid a handle has 0x003 plus its
    // sides: 0x200 min x, 0x080 max x, 0x040 min y, 0x100 max y, so the min corner is 0x243 and
    // the centre 0x003. In tag mode 0x010 is a vertical and 0x020 a horizontal line, with 0x002
    // for the line and 0x003 for its tag. Handles are picked 4 px away but not 5. Tags stand 9 px
    // further out for each line: 9, 18, 27, so 31 is 4 px off the third.
    const std::vector<HitCase> at_zoom = {
        {"line of another grid", z, false, false, 150, 60, 0, 0, 0x001, 1, -1},
        {"line 5 px off", z, false, false, 150, 60, 5, 0, 0x001, 1, -1},
        {"line 6 px off", z, false, false, 150, 60, 6, 0, 0, -1, -1},
        {"corner of another grid is a line", z, false, false, 100, 50, 0, 0, 0x001, 0, 0},
        {"inside, away from lines", z, false, false, 125, 75, 0, 0, 0, -1, -1},
        {"a line beyond the other axis", z, false, false, 150, 100, 0, 6, 0, 1, -1},
        {"selected: min corner", z, true, false, 100, 50, 0, 0, 0x243, 0, 0},
        {"selected: min corner 4 px off", z, true, false, 100, 50, -4, 4, 0x243, 0, 0},
        {"selected: max corner", z, true, false, 200, 100, 0, 0, 0x183, 2, 1},
        {"selected: min-x max-y corner", z, true, false, 100, 100, 0, 0, 0x303, 0, 1},
        {"selected: max-x min-y corner", z, true, false, 200, 50, 0, 0, 0x0c3, 2, 0},
        {"selected: min-x edge", z, true, false, 100, 75, 0, 0, 0x203, 0, -1},
        {"selected: max-x edge", z, true, false, 200, 75, 0, 0, 0x083, 2, -1},
        {"selected: min-y edge", z, true, false, 150, 50, 0, 0, 0x043, 1, 0},
        {"selected: max-y edge", z, true, false, 150, 100, 0, 0, 0x103, 1, 1},
        {"selected: centre point", z, true, false, 150, 75, 0, 0, 0x003, 1, -1},
        {"selected: 5 px off a corner is its lines", z, true, false, 100, 50, 5, 0, 0x001, 0, 0},
        {"selected: line off the handles", z, true, false, 150, 60, 0, 0, 0x001, 1, -1},
        {"tag mode: vertical line", z, true, true, 150, 60, 0, 0, 0x012, 1, -1},
        {"tag mode: both lines at a corner", z, true, true, 100, 50, 0, 0, 0x032, 0, 0},
        {"tag mode: tag of vertical line 0", z, true, true, 100, 100, 0, 9, 0x013, 0, -1},
        {"tag mode: tag of vertical line 1", z, true, true, 150, 100, 0, 18, 0x013, 1, -1},
        {"tag mode: tag of vertical line 2, 4 px off", z, true, true, 200, 100, 4, 31, 0x013, 2, -1},
        {"tag mode: tag of horizontal line 0", z, true, true, 200, 50, 9, 0, 0x023, -1, 0},
        {"tag mode: tag of horizontal line 1", z, true, true, 200, 100, 18, -4, 0x023, -1, 1},
        {"tag mode: 5 px beside a tag", z, true, true, 150, 100, 5, 18, 0, -1, -1},
        {"tag mode: between two tags", z, true, true, 150, 100, 0, 13.5f, 0, -1, -1},
    };
    cases.insert(cases.end(), at_zoom.begin(), at_zoom.end());
  }
  Json x("[100, 150, 200]"), y("[50, 100]");
  for (const auto& c : cases) {
    const ImageViewerState viewer = viewer_at(c.zoom);
    GridInteraction state;
    // The grid under test has index 3, so 0 makes another grid the selected one.
    state.selected_grid = c.selected ? 3 : 0;
    state.tag_mode = c.tag_mode;
    // Converted first and moved afterwards; adding the offset to the image point would scale it
    // with the zoom.
    ImVec2 mouse = qvxImageViewerImageToScreen(&viewer, tag_vec2_f32{c.ix, c.iy});
    mouse.x += c.dx;
    mouse.y += c.dy;
    const GridHit hit = hit_test_grid(&viewer, x.get(), y.get(), mouse, 3, state);
    const std::string what = std::string(c.name) + " at zoom " + std::to_string(int(c.zoom));
    EXPECT_EQ(hit.flags, c.flags) << what;
    // The grid index is filled in even on a miss, so callers have to look at flags to know whether
    // anything was hit.
    EXPECT_EQ(hit.grid, 3) << what;
    // After a miss outside tag mode the line indices are not part of what is checked: 6 px below
    // the grid, for instance, no flag is set although the vertical line is near.
    if (c.flags || c.tag_mode) {
      EXPECT_EQ(hit.x.index, c.x_index) << what;
      EXPECT_EQ(hit.y.index, c.y_index) << what;
    }
  }
}

TEST(GridEditing, NoLinesOnAnAxisIsNoHit) {
  const ImageViewerState viewer = viewer_at(1);
  GridInteraction state;
  state.selected_grid = 0;
  // An axis may lack lines as an empty array, as JSON null or as a null pointer, and each must
  // give no hit. The point lies on the line x = 100, so a hit test that ignored the missing y axis
  // would report it.
  Json x("[100, 200]"), empty("[]"), missing("null");
  const ImVec2 corner = qvxImageViewerImageToScreen(&viewer, tag_vec2_f32{100, 0});
  EXPECT_EQ(hit_test_grid(&viewer, x.get(), empty.get(), corner, 0, state).flags, 0u);
  EXPECT_EQ(hit_test_grid(&viewer, missing.get(), x.get(), corner, 0, state).flags, 0u);
  EXPECT_EQ(hit_test_grid(&viewer, x.get(), nullptr, corner, 0, state).flags, 0u);
}

struct PickCase {
  const char* name;
  int32_t selected;
  bool tag_mode;
  float ix, iy;
  int32_t grid;
  uint32_t flags;
};

// "a" spans 100..200 both ways, "b" 104..300 by 150..250, "c" has no lines: near x = 102 the
// two grids' lines are equally near.
TEST(GridEditing, PickGridOnOverlappingGrids) {
  // At y = 160, inside both grids, x = 101 is 1 from the line of "a" and 3 from that of "b"; at
  // 102 both are 2 away, and at 103 "b" is nearer. "c" has no x, so it cannot be hit, but it can
  // be selected.
  Json grids(
      "{\"a\": {\"x\": [100, 200], \"y\": [100, 200]},"
      " \"b\": {\"x\": [104, 300], \"y\": [150, 250]},"
      " \"c\": {\"y\": [0, 400]}}");
  // The selected grid is tried first and wins within the tolerance even at 3 px against 1. Only
  // when it is missed do the others compete by distance, with a tie going to the later one.
  // Handles belong to the selected grid: (300, 200) is the middle of an edge of "b", yet gives a
  // plain line while "a" is selected.
  const std::vector<PickCase> cases = {
      {"nearer line of the earlier grid", -1, false, 101, 160, 0, 0x001},
      {"a tie: the later grid", -1, false, 102, 160, 1, 0x001},
      {"nearer line of the later grid", -1, false, 103, 160, 1, 0x001},
      {"only one grid there", -1, false, 300, 200, 1, 0x001},
      {"nothing", -1, false, 150, 120, -1, 0},
      {"the selected grid first, though farther", 1, false, 101, 160, 1, 0x001},
      {"the selected grid's handle", 0, false, 100, 150, 0, 0x203},
      {"the selected grid missed: the others", 0, false, 300, 200, 1, 0x001},
      {"tag mode on others: still the nearer", 2, true, 101, 160, 0, 0x012},
      {"tag mode tie: the later grid", 2, true, 102, 160, 1, 0x012},
      {"a selection past the end is ignored", 7, false, 101, 160, 0, 0x001},
  };
  const ImageViewerState viewer = viewer_at(1);
  for (const auto& c : cases) {
    GridInteraction state;
    state.selected_grid = c.selected;
    state.tag_mode = c.tag_mode;
    const ImVec2 mouse = qvxImageViewerImageToScreen(&viewer, tag_vec2_f32{c.ix, c.iy});
    const GridHit hit = pick_grid(&viewer, grids.get(), mouse, state);
    EXPECT_EQ(hit.flags, c.flags) << c.name;
    // Without a hit the grid index is not compared, as it has no meaning then.
    if (c.flags) {
      EXPECT_EQ(hit.grid, c.grid) << c.name;
    }
  }
}

TEST(GridEditing, PickGridWithoutGrids) {
  const ImageViewerState viewer = viewer_at(1);
  GridInteraction state;
  // Grids have to be an object of named members; an array holding a well-formed grid gives no hit,
  // just like JSON null and a null pointer.
  Json none("null"), array("[{\"x\": [0, 9], \"y\": [0, 9]}]");
  EXPECT_EQ(pick_grid(&viewer, none.get(), ImVec2(0, 0), state).flags, 0u);
  EXPECT_EQ(pick_grid(&viewer, nullptr, ImVec2(0, 0), state).flags, 0u);
  EXPECT_EQ(pick_grid(&viewer, array.get(), ImVec2(0, 0), state).flags, 0u);
}

}  // namespace
