#pragma once
// The markers: dark rectangles (the rectangle detector, corners refined) or triangles (refined
// corners near each vertex) near the vertices the caller expects, combined into candidates.
#include <cstdint>
#include <vector>

#include "mevra_corners.h"

namespace mevra {

constexpr int32_t kMaxCandidates = 10;

// Detected positions of a run of marker points (pixel indices) and how poorly the picture
// supports their outlines (outline_score, averaged over markers).
struct MarkerDetection {
  std::vector<vec2_f32> points;
  float score = 0;
};

// Points per marker for a marker point count: 3 for the two triangles of 6, else 4.
int32_t marker_group_size(int32_t count);

// Candidates for all groups of expected vertices (pixel indices, group_size per marker; a
// short last group is left out), best first, at most kMaxCandidates; each gives a position for
// every expected vertex. Empty when some marker shows no detection near it.
std::vector<MarkerDetection> find_markers(const Gray& g, const std::vector<vec2_f32>& expected,
                                          int32_t group_size);

// 0 when every side of the polygon (pixel indices, in outline order) shows a clear step from
// a dark inside to a bright outside, towards 1 as the steps fade.
float outline_score(const Gray& g, const vec2_f32* polygon, int32_t n);

}  // namespace mevra
