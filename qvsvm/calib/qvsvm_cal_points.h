#pragma once
// The records that carry calibration targets through a fit. A camera's markers (MARKER_INFO,
// its "cal_info") expand into MarkerPoints: a floor position in vehicle millimetres (x right,
// y forward, origin on the centre line at the rear end) and an image position in area pixels.
// A fit pairs each point with its measured image position (PointPair), and the marker search
// hangs the image corners found near a point on its pair (MarkerCandidate).
//
// Every array is an rcm array whose length travels with it; null is the empty array.
#include <cstdint>

#include "scene/qvsvm_camera.h"

struct MarkerPoint {
  vec3_f32 phy;  // vehicle millimetres
  vec2_f32 img;  // area pixels: preset, projected or detected
  uint8_t shape;
  uint8_t plane;  // 'x', 'y' or 'z': the axis the point's grid holds constant
  int16_t reserved;
  float block_size;
  float weight;  // from the shape readers; expanded points carry 0
};
static_assert(sizeof(MarkerPoint) == 32);

struct MarkerCandidate {
  vec2_f32 mean;
  vec2_f32 sum;  // of the merged corner positions
  int32_t count;
};
static_assert(sizeof(MarkerCandidate) == 20);

struct PointPair {
  vec4_f32 phy;  // w = 1: projected as a homogeneous point
  vec2_f32 measured;
  vec2_f32 projected;  // rewritten by every residual evaluation
  float weight;
  int16_t index;                // of the source point within the batch that appended the pair
  int16_t candidate;            // chosen entry of candidates; -1 none
  float error;                  // squared residual length after the last fit
  MarkerCandidate* candidates;  // rcm array, owned by the pair
};

// One fit of one camera, on the caller's stack. Slots 0 .. count - 1 of pairs take part; the
// slots behind count hold excluded pairs, which keep their candidates until the next append.
struct CalFitContext {
  TQVCamera* camera = nullptr;     // not owned
  PointPair* pairs = nullptr;      // rcm array, owned
  vec2_f32* attraction = nullptr;  // rcm array of corner positions, owned
  vec2_f32 reference_centre{};     // the lens centre when the current fit started
  int32_t count = 0;
  float best_error = 0;  // of the last restart loop
};

// The offset a marker's anchor code adds (1 front right, 2 front left, 3 rear left, 4 rear
// right corner of the core's marker base); (0, 0) for other codes or without a core.
vec2_f32 MarkerAnchorOffset(uint8_t anchor);

// Appends the points of the first marker_count markers (negative: all) to *points; a grid
// marker gives (nx + 1) x (ny + 1) points row by row. grid_override: low 16 bits replace nx
// when non-zero, high 16 bits replace ny when the override is at least 0x10000; only a
// marker's own counts make it a grid. Answers the length of *points afterwards.
int32_t AppendMarkerPoints(MarkerPoint** points, const MARKER_INFO* markers, int32_t marker_count,
                           uint32_t grid_override);
// Copies the preset image positions (single points whose pos_img is not (0, 0)) into the
// points the markers produced; answers the number of points walked (never past the array).
int32_t UpdateImgPosOfMarkerPoints(MarkerPoint* points, const MARKER_INFO* markers, int32_t marker_count,
                                   uint32_t grid_override);
// Rewrites physical x and y of existing points from the markers; answers the number of
// points the markers produce (logged when it differs from the array's length, which is never
// written past), 0 for a null array.
int32_t UpdatePhyPosOfMarkerPoints(MarkerPoint* points, const MARKER_INFO* markers, int32_t marker_count,
                                   uint32_t grid_override);

// Appends n pairs made from the points (measured = image position, weight 1, index 0 .. n - 1).
void cal_pairs_append(CalFitContext* context, const MarkerPoint* points, int32_t n);
// Frees what the context owns; count 0.
void cal_pairs_release(CalFitContext* context);
// Takes the pair at index (negative: from the end of the array) out of the active set: it
// moves to the last slot and the later slots move down, so the active pairs keep their order.
void cal_pairs_exclude(CalFitContext* context, int32_t index);
// qsort comparator of PointPairs by error, smallest first.
int cal_pairs_compare_error(const void* a, const void* b);
