#pragma once
// Dark rectangle markers on a bright floor, seen through a fisheye lens (sides only roughly
// straight): Canny edges sorted into left, right, top and bottom sides of a dark rectangle,
// cut into connected, roughly straight segments, and one segment of each side linked into a
// rectangle whose corners meet within 10 pixels.
//
// Settings and scratch are process-wide (rect_detector()): one detection at a time, on one
// thread. A request sets the working size and the two settings, calls marker_detector_alloc,
// classifies, runs the four segmentations, links, sorts, picks, and calls marker_detector_free.
#include <cstdint>

#include "qvx/qvx_core.h"

namespace qv {

struct edge_point {
  int16_t x, y;
};

enum : int32_t { QV_SEGMENT_POINTS = 2048, QV_SEGMENT_RECORDS = 500, QV_SEGMENTS_STORED = 498 };

// A connected piece of one direction map; after selection its points are in the order of the
// segment's kind.
struct edge_segment {
  int32_t count;
  edge_point points[QV_SEGMENT_POINTS];
};

struct edge_segment_list {
  int32_t count;
  edge_segment records[QV_SEGMENT_RECORDS];
};

// Kinds: 1 left side, 2 top side, 3 right side, 4 bottom side of a dark rectangle. Kinds 1 and
// 3 are ordered by y descending (first point = bottom end), equal y by x ascending; kinds 2
// and 4 by x ascending (first point = left end), equal x by y descending.
enum : int32_t { QV_SIDE_LEFT = 1, QV_SIDE_TOP = 2, QV_SIDE_RIGHT = 3, QV_SIDE_BOTTOM = 4 };

struct rect_candidate {
  edge_point corners[4];  // bottom-left, top-left, top-right, bottom-right
  edge_point centre;      // set by the picking operations
  int16_t mean_width;     // mean of the top and bottom side lengths, truncated
  int16_t mean_height;    // mean of the left and right side lengths, truncated
  float score;            // 1.0
};
static_assert(sizeof(rect_candidate) == 28);

struct rect_candidate_list {
  int32_t count;  // the caller sets it to 0 before detection
  int32_t capacity;
  rect_candidate* items;  // the caller's
};

struct rect_detector_state {
  size2_i16 working_size;    // set by the caller before allocation
  int32_t min_segment_size;  // pieces with fewer pixels are ignored (callers: 8)
  float straightness_limit;  // kept when min(chord, largest deviation) <= it (callers: 10)
  size2_i16 allocated_size;  // the size the scratch was allocated for
  uint8_t* blurred;          // working-size bytes each
  uint8_t* edges;
  uint8_t* maps[4];                // left, right, top, bottom: 1 on edge pixels of that side
  int32_t* gx;                     // Sobel gradients of the edge detector, made on demand:
  int32_t* gy;                     // rect_detector_gradients()
  edge_segment_list* pieces[4];    // segmentation lists, by kind - 1
  edge_segment_list* segments[4];  // kept segments, by kind - 1
};

// The process-wide detector.
rect_detector_state* rect_detector();

// Makes the detector's gx and gy the Sobel gradients of its smoothed image over the edge
// detector's region (3, 3) .. (width - 3, height - 3), zero outside it: what the last
// classification's edge detector computed. The classifiers read only a byte of facts per edge
// pixel, so they leave the two planes unmade (8 bytes a pixel written for no reader); a reader
// of the planes calls this first. Nothing without scratch for the working size.
void rect_detector_gradients();

// Allocates the scratch for the working size, zero-filled (a previous allocation is freed).
void marker_detector_alloc();
void marker_detector_free();

// Classifier 1, the four segmentations, linking variant 1 and sorting, with size as the
// working size; answers the candidate count. 0 when the scratch is missing or was allocated
// for a smaller size.
int32_t detect_rect_markers(const uint8_t* image, size2_i16 size, rect_candidate_list* list);

// Edge pixels into the four maps by their gradients (5x5 smoothing).
void classify_edge_directions(const uint8_t* image, uint8_t* left, uint8_t* right, uint8_t* top,
                              uint8_t* bottom);
// Edge pixels into the four maps by the pattern of neighbouring edges and grey sums (7x7
// smoothing).
void classify_edge_directions_2(const uint8_t* image, uint8_t* left, uint8_t* right, uint8_t* top,
                                uint8_t* bottom);

// Segmentation and selection of one map (which is cleared) into the kind's list; answer the
// list's count.
int32_t find_edge_segments_k1(uint8_t* map, edge_segment_list* list);
int32_t find_edge_segments_k2(uint8_t* map, edge_segment_list* list);
int32_t find_edge_segments_k3(uint8_t* map, edge_segment_list* list);
int32_t find_edge_segments_k4(uint8_t* map, edge_segment_list* list);

// The 8-connected pieces of at least min_size pixels of a working-size map, which is
// cleared. At most 498 are stored; a piece keeps its first 2048 pixels.
void find_connected_blobs(uint8_t* map, edge_segment_list* list, int32_t min_size);

struct contour_extent_t {
  int16_t chord;      // distance between the first smallest-x and the first largest-x point
  int16_t deviation;  // largest distance of a point from that chord's line
  int32_t count;
};
contour_extent_t contour_extent(const edge_segment* segment);
void contour_sort_points(edge_segment* segment, int32_t kind);

// Append one candidate per combination of a left, top, right and bottom segment whose ends
// meet (variants differ in the loop order, the tests and which ends make the corners).
void link_edge_segments_1(const edge_segment_list* left, const edge_segment_list* top,
                          const edge_segment_list* right, const edge_segment_list* bottom,
                          rect_candidate_list* out);
void link_edge_segments_2(const edge_segment_list* left, const edge_segment_list* top,
                          const edge_segment_list* right, const edge_segment_list* bottom,
                          rect_candidate_list* out);
void link_edge_segments_3(const edge_segment_list* left, const edge_segment_list* top,
                          const edge_segment_list* right, const edge_segment_list* bottom,
                          rect_candidate_list* out);

// Orders by mean_width + mean_height, largest first; answers the count.
int32_t sort_rect_candidates(rect_candidate_list* list);

// Moves, for each slot (mode 0 or 1: two, 2 or 3: three, else none), the candidate nearest to
// the mean of quadrilateral i's corners and taller than 50 into slot i; the candidates passed
// over get their centres.
void pick_rects_near_quad(rect_candidate* candidates, int32_t count, const vec2_f32 (*quads)[4],
                          int32_t mode);
void pick_rects_near_points(rect_candidate* candidates, int32_t count, const vec2_f32 points[2]);

}  // namespace qv
