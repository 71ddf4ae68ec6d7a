#pragma once
// Curve helpers and the Bezier debug overlay: a fixed cubic curve (control points Icp, in the
// viewport's normalised device coordinates) drawn as a comb that shades the area under it,
// switched on by show_bezier_crv. The overlay's samples, program and locations are
// process-wide; call it on the GL thread.
#include <cstdint>

#include "qvsvm_api.h"
#include "qvx_types.h"

extern "C" QVSVM_API bool show_bezier_crv;     // draw the debug curve; false at load
extern "C" QVSVM_API tag_vec2_f32 Icp[4];      // control points
extern "C" QVSVM_API tag_vec4_f32 test_color;  // colour of the curve
extern "C" QVSVM_API float test_line_width;    // GL line width

// Where the lines p + t a and c + s d meet; (the largest finite float, 0) when they are
// (nearly) parallel.
QVSVM_API tag_vec2_f32 intersect_2d_parametric_lines(tag_vec2_f32 p, tag_vec2_f32 a, tag_vec2_f32 c,
                                                     tag_vec2_f32 d);
// Splits a curve of degree n from its de Casteljau triangle (rows of n + 1, n, ..., 1 points of
// `dimension` floats) into the left and right control polygons ((n + 1) x dimension floats
// each). Degrees below 0 or above 63 do nothing.
QVSVM_API void bezierSubdivide(float* left, float* right, int32_t degree, int32_t dimension,
                               const float* triangle);
// Draws the overlay into the viewport (window pixels from the top) when show_bezier_crv is
// set; resample recomputes the samples (the first call always does). Without the switch no GL
// call is made.
QVSVM_API void CallDrawBezier(tag_rect_i16 viewport, int32_t window_height, bool resample);
