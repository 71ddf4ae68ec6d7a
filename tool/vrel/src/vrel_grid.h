#pragma once
// Texture-mapping grids: the geometry of editing them. A grid is a var_t object of the car
// document's "grids" member: "x" and "y" hold the texture columns and rows of its vertical and
// horizontal lines (floats, ascending or descending), "x_tag" and "y_tag" the lines' tags,
// "axis" and "dims" its physical layout. A grid spans min..max of each axis.
//
// Line positions are written back as whole pixels, int(v + 0.5), except by a whole-grid move.
// Values that are not numbers read as 0. Everything runs on the tool's one thread.
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "qvx_gui.h"
#include "var.h"

// A snapshot of one axis's lines, taken at a press, that resizing maps into a new extent.
struct GridLineProfile {
  std::vector<float> values;  // the positions at the snapshot
  float min = 0, max = 0;
  std::vector<float> norm;  // (p - min) / (max - min); empty while not valid
  bool valid = false;       // max - min >= 1e-6
};

struct GridExtent {
  float min, max;
};

// The nearest line of one axis within a tolerance; index -1 and distance FLT_MAX without one.
struct GridNearestLine {
  float min, max;
  int32_t index;
  float distance;
};

enum : uint32_t {
  GRID_HIT_BODY = 0x001,
  GRID_HIT_HANDLE = 0x002,  // a handle of the selected grid, or a line or tag in tag mode
  GRID_HIT_X_LINE = 0x010,  // a vertical line or its tag
  GRID_HIT_Y_LINE = 0x020,  // a horizontal line or its tag
  GRID_HIT_MIN_Y = 0x040,
  GRID_HIT_MAX_X = 0x080,
  GRID_HIT_MAX_Y = 0x100,
  GRID_HIT_MIN_X = 0x200,
};

struct GridHit {
  uint32_t flags = 0;  // 0: no hit
  int32_t grid = -1;
  GridNearestLine x{0, 0, -1, 3.402823466e+38f};
  GridNearestLine y{0, 0, -1, 3.402823466e+38f};
};

// The editor's state kept between frames.
struct GridInteraction {
  uint32_t drag_type = 0;  // flags of the hit being dragged
  int32_t drag_state = 0;  // 1 pressed, 2 dragging
  int32_t hit_grid = -1, hit_x_line = -1, hit_y_line = -1;
  float press_x = 0, press_y = 0;                    // the hit lines' positions at the press
  ImVec2 press_mouse{0, 0};                          // screen
  float x_min = 0, x_max = 0, y_min = 0, y_max = 0;  // current extents
  float x_distance = 0, y_distance = 0;
  double press_time = 0;  // seconds, 0 = none
  GridLineProfile x_profile, y_profile;
  bool tag_mode = false;
  int32_t selected_grid = -1;
  int32_t selected_x_line = -1, selected_y_line = -1;
};

// Pick radius of handles and tag anchors (screen pixels) and the tolerance of lines.
constexpr float kGridPickRadius = 4.0f;
constexpr float kGridLineTolerancePx = 5.0f;
constexpr float kGridTagSpacing = 9.0f;

// The number of values of an array, 0 for anything else.
int64_t grid_line_count(const var_t* array);
// Value i of an array as a float, 0 when missing or not a number.
float grid_line_value(const var_t* array, int64_t i);
// int(v + 0.5), truncated toward zero; values out of the int32 range are clamped, NaN gives 0.
float grid_whole_pixel(double v);

GridLineProfile grid_build_profile(const var_t* array);
// The profile-based position (0..1) of line i of n (n >= 2).
float grid_profile_position(const GridLineProfile& profile, int64_t i, int64_t n);

// n lines at whole pixels evenly from a to b; nothing when n < 2.
void space_lines_evenly(var_t* array, int64_t n, float a, float b);
// n lines from a to b keeping the current lines' relative spacing (evenly when they all lie at
// one position); nothing when n < 2 or the array has fewer than 2 values.
void resample_lines(var_t* array, int64_t n, float a, float b);
// The array's lines placed from a to b by the profile's relative spacing (evenly with an invalid
// profile); nothing when the array has fewer than 2 values.
void rescale_lines(const GridLineProfile& profile, var_t* array, float a, float b);
// Every line at its profile position + d, unrounded; answers the moved extent.
GridExtent translate_lines(var_t* array, const GridLineProfile& profile, float d);

GridNearestLine nearest_line(const var_t* values, float v, float tolerance);

// The hit of one grid's lines (x, y) under the mouse (screen); the editor's selection and tag
// mode decide which handles and tags count.
GridHit hit_test_grid(const ImageViewerState* viewer, const var_t* x, const var_t* y, ImVec2 mouse,
                      int32_t grid_index, const GridInteraction& state);
// The selected grid's hit first; otherwise the nearest hit over the others, the later grid on a tie.
GridHit pick_grid(const ImageViewerState* viewer, const var_t* grids, ImVec2 mouse,
                  const GridInteraction& state);

// One frame of the left mouse button over the viewer (call inside the viewer's window): press,
// drag, drop, click and long press on the grids of the car document's "grids" object.
void HandleGridInteraction(const ImageViewerState* viewer, var_t* grids, GridInteraction* state);

// The extents of a grid's lines and whether each axis runs backwards (its first maximum comes
// before its first minimum).
struct GridAxes {
  float x_min, x_max, y_min, y_max;
  bool x_descending, y_descending;
};
GridAxes grid_axes(const var_t* x, const var_t* y);
// The axis indicator's orientation 0..7 of a grid: its directions and its "axis" flag.
int grid_axis_orientation(const var_t* grid);
// The indicator's twelve outline points on screen around its centre: an arrow along the grid's
// x and one along its y, turned by orientation % 4 and mirrored from 4 on.
void grid_axis_outline(int orientation, ImVec2 centre, ImVec2 out[12]);

// The grids over the viewer on the current window's draw list: lines, tag mode's leaders,
// squares and tags, the selected grid's axis indicator and handles.
void draw_grids(const ImageViewerState* viewer, const var_t* grids, const GridInteraction& state);
