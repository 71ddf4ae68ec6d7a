#pragma once
// Ellipses (circular floor markers seen through a fisheye lens) by the arc-based detector of
// Fornaciari, Prati and Cucchiara: Canny edges split by gradient orientation into two maps,
// cut into connected arcs, sorted into four convexity classes; triplets of arcs of three
// classes give a centre from parallel chords, the axis ratio, orientation and major axis by
// voting; the results are scored, sorted and clustered.
//
// Settings, accumulators and the caller's work tables are process-wide (ellipse_detector()):
// one detection at a time, on one thread. A request sets the settings, hands over the pair
// memo and the midpoint buffer, prepares an empty list, calls detect_ellipses, then
// select_distinct_ellipses, reads the four centres and frees the tables.
#include <cstdint>

#include "qvx/qvx_core.h"

namespace qv {

struct ellipse_candidate {
  float xc, yc;  // centre
  float a, b;    // semi-axes: a voted, b = a x axis ratio
  float rho;     // orientation of a in radians, in [0, pi)
  float score;   // (fraction of arc points on the ellipse + coverage) / 2
};
static_assert(sizeof(ellipse_candidate) == 24);

struct ellipse_list {
  int32_t count;  // the caller sets it to 0 before detection
  int32_t capacity;
  ellipse_candidate* items;  // the caller's
};

enum : int32_t { QV_PAIR_SLOPES = 1000 };

// The centre estimation of one ordered arc pair, in its two chord directions a and b.
struct arc_pair_data {
  float ta, tb;              // median chord-midpoint slopes
  float ra, rb;              // reference chord slopes
  vec2_f32 ma, mb;           // median midpoints
  vec2_f32 centre;           // intersection of the two midpoint lines
  float sa[QV_PAIR_SLOPES];  // the individual midpoint slopes
  float sb[QV_PAIR_SLOPES];
  int32_t na, nb;  // used entries of sa and sb
  uint8_t valid;   // 1 when the centre could be computed
};

// A connected piece of edge pixels: an rcm array of (y << 16) | x, one per pixel. A list of
// pieces is an rcm array of such arrays.
typedef int32_t* edge_piece;
inline int32_t piece_x(int32_t p) { return p & 0xFFFF; }
inline int32_t piece_y(int32_t p) { return int32_t(uint32_t(p) >> 16); }

enum : int32_t { QV_PAIR_MEMO_SIZE = 10000, QV_DEFAULT_MIDPOINTS = 1920 };

struct ellipse_detector_state {
  size2_i16 working_size;     // set by detect_ellipses
  int32_t min_arc_length;     // pieces with fewer pixels are ignored (8)
  float min_arc_side;         // a piece needs min(chord, deviation) of at least this (3)
  float position_offset;      // tolerance of the arcs' position tests in pixels (1)
  float max_centre_distance;  // two pair centres at most this far apart (set by detect_ellipses)
  int32_t chords_per_pair;    // parallel chords sampled per direction (16, at most 1000)
  float distance_to_contour;  // |normalised equation - 1| below it: on the ellipse (0.3)
  float min_score;            // fraction of arc points on the ellipse (0.5)
  float min_reliability;      // coverage of the ellipse by its three arcs (0.1)
  // The caller's pair memo: pair_memo_size keys and records (QV_PAIR_MEMO_SIZE), one less
  // usable; detect_ellipses clears the keys. Without a memo no pair can be estimated.
  uint64_t* pair_keys;
  arc_pair_data* pair_records;
  int32_t pair_memo_size;
  int32_t pair_count;  // memoised pairs of the current detection
  // The caller's chord-midpoint buffer (QV_DEFAULT_MIDPOINTS, or the camera image width).
  vec2_f32* midpoints;
  int32_t midpoint_capacity;
  // Past the memo's records, a picture larger than 640 x 480 keeps pairs in the detector's
  // own storage, up to the memo's usable size for every further 640 x 480 of area; pairs that
  // fit in neither are dropped (each skips the rest of its triplet loop) and counted.
  int32_t pairs_spilled;  // pairs kept beyond the caller's memo in the current detection
  int32_t pairs_dropped;  // pairs refused because both were full
};

// The process-wide detector; its settings start at the values above.
ellipse_detector_state* ellipse_detector();

// Runs the whole detection on an 8-bit image (row step = width) of the given size, appends
// the ellipses found (never beyond the list's capacity) and sorts and clusters the list.
void detect_ellipses(const uint8_t* image, size2_i16 size, ellipse_list* list);

// Picks up to four ellipses whose centres differ by more than 5 pixels in x or y, from a list
// sorted by score, and answers how many it found (0 to 4). Slots without an ellipse keep the
// caller's contents; only a full set is ordered: left pair top then bottom, right pair top then
// bottom.
int32_t select_distinct_ellipses(const ellipse_list* list, ellipse_candidate out[4]);

// Appends the 8-connected pieces of a working-size map (non-zero = set) with at least
// min_length pixels to *list, in the order their first pixel is met row by row; clears the
// map.
void label_components(uint8_t* map, size2_i16 size, edge_piece** list, int32_t min_length);
// Drops every piece of the list and the list.
void release_component_list(edge_piece** list);

// Clusters a sorted list in place: an ellipse close to one kept before it in centre, both axes
// and (unless both are near circles) orientation is dropped.
void merge_ellipse_candidates(ellipse_list* list);

// --- stages, for the tests ---

// Splits the edges of the image (working size) by gradient sign: opposite signs of gx and gy
// to map_a, equal signs to map_b (255 on edge pixels; the maps are not cleared first).
void ellipse_edge_maps(const uint8_t* image, uint8_t* map_a, uint8_t* map_b);

struct arc_extent_t {
  int16_t chord;      // distance between the first smallest-x and the first largest-x point
  int16_t deviation;  // largest distance of a point from the line through them
};
arc_extent_t arc_extent(const int32_t* points, int32_t count);

// The arcs of one map (cleared) by convexity class: map A gives classes 1 and 3, map B
// classes 2 and 4. Each class list is an rcm array of references to pieces, points sorted by
// x (equal x: y ascending for map A, descending for map B).
void extract_arcs_13(uint8_t* map_a, edge_piece** class1, edge_piece** class3);
void extract_arcs_24(uint8_t* map_b, edge_piece** class2, edge_piece** class4);

// An arc as the estimation reads it: its sorted points, optionally walked backwards.
struct arc_view {
  const int32_t* points;
  int32_t count;
  bool reversed;
  int32_t operator[](int32_t i) const { return points[reversed ? count - 1 - i : i]; }
};

// Centre of the ellipse through two arcs from the midpoints of parallel chords; uses the
// midpoint buffer. out->valid tells whether it could be computed.
void estimate_arc_pair_centre(arc_view e1, arc_view e2, arc_pair_data* out);

// Median chord-midpoint slope of m midpoints (pairs i and m/2 + i), the median midpoint and
// the slopes themselves (into slopes, m/2 of them); false for fewer than two midpoints.
bool median_slope(const vec2_f32* midpoints, int32_t m, float* slope, vec2_f32* median, float* slopes,
                  int32_t* slope_count);
void sort_floats(float* values, int32_t n);  // ascending

// Median of the seven centre candidates of two pair records, per coordinate.
vec2_f32 combine_pair_centres(const arc_pair_data& p1, const arc_pair_data& p2);

// Votes the remaining parameters for a centre and three arcs and scores the ellipse; false
// when no ellipse passes.
bool fit_ellipse_from_arcs(vec2_f32 centre, const arc_view arcs[3], const arc_pair_data& p1,
                           const arc_pair_data& p2, ellipse_candidate* out);

}  // namespace qv
