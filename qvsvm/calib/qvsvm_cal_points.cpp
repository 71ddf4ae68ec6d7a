// Marker expansion into points, and the pair slots of a fit.
#include "calib/qvsvm_cal_points.h"

#include <cstring>

#include "host/qvsvm_core.h"
#include "system/qvx_system.h"

namespace {

// A calibration uses tens to hundreds of points; a grid beyond this is a configuration fault,
// not a memory request.
constexpr int64_t kMaxMarkerPoints = 1 << 20;

// The counts of one marker for one call; a grid when its own counts are not both 0. A
// negative count is taken as 0, which puts that axis on the rectangle's first edge.
struct GridCounts {
  // When false the marker is a single point, and nx and ny play no part.
  bool grid;
  // These count the steps between points, so an axis with n steps has n + 1 points.
  int32_t nx, ny;
  // With nx = 4 and ny = 2 this is 5 * 3 = 15 points.
  int64_t points() const { return grid ? (int64_t)(nx + 1) * (ny + 1) : 1; }
};

// The override holds nx in its low 16 bits and ny in its high 16, and a half that is 0 keeps the
// marker's own count. 0x00020004 gives nx = 4, ny = 2; 0x00030000 changes ny only. It never turns
// a single-point marker into a grid.
GridCounts grid_counts(const MARKER_INFO& m, uint32_t grid_override) {
  GridCounts g{m.blks.x != 0 || m.blks.y != 0, m.blks.x, m.blks.y};
  if (!g.grid) return g;
  if (grid_override & 0xFFFFu) g.nx = (int32_t)(grid_override & 0xFFFFu);
  if (grid_override >= 0x10000u) g.ny = (int32_t)(grid_override >> 16);
  if (g.nx < 0) g.nx = 0;
  if (g.ny < 0) g.ny = 0;
  return g;
}

// A negative count, or one beyond the list, means the whole list.
int32_t marker_count_of(const MARKER_INFO* markers, int32_t marker_count) {
  const int32_t n = qv::rcm_length(markers);
  return marker_count < 0 || marker_count > n ? n : marker_count;
}

// Step of a grid axis: float32 (difference / count); 0 for a count of 0.
float grid_step(float from, float to, int32_t count) { return count ? (to - from) / (float)count : 0.0f; }

// Visits every point the markers produce, in order: visit(index, marker, grid, x, y).
// Stops early when visit answers false; answers the number of points produced.
template <class Visit>
int64_t walk_marker_points(const MARKER_INFO* markers, int32_t marker_count, uint32_t grid_override,
                           Visit&& visit) {
  // The index runs on across all markers; it is the only link between a visited point and its slot
  // in a point list.
  int64_t index = 0;
  const int32_t n = marker_count_of(markers, marker_count);
  for (int32_t i = 0; i < n; ++i) {
    const MARKER_INFO& m = markers[i];
    const vec2_f32 d = MarkerAnchorOffset(m.anchor);
    const GridCounts g = grid_counts(m, grid_override);
    if (!g.grid) {
      if (!visit(index++, m, false, m.pos_phy.x + d.x, m.pos_phy.y + d.y)) return index;
      continue;
    }
    const rect_f32 r = m.GetRect();
    // A step may be negative: top 400, bottom 0 and ny = 2 give sy = -200 and rows at 400, 200 and
    // 0. The loops use <= so that the far edge is included, and an axis with count 0 still yields
    // one position.
    const float sx = grid_step(r.left, r.right, g.nx), sy = grid_step(r.top, r.bottom, g.ny);
    for (int32_t j = 0; j <= g.ny; ++j) {
      const float y = sy * (float)j + r.top + d.y;
      for (int32_t k = 0; k <= g.nx; ++k)
        if (!visit(index++, m, true, sx * (float)k + r.left + d.x, y)) return index;
    }
  }
  return index;
}

// This must agree with walk_marker_points, because AppendMarkerPoints sizes its list from this
// total and then writes without a bounds check. Both take their counts from marker_count_of and
// grid_counts.
int64_t produced_points(const MARKER_INFO* markers, int32_t marker_count, uint32_t grid_override) {
  int64_t total = 0;
  const int32_t n = marker_count_of(markers, marker_count);
  for (int32_t i = 0; i < n; ++i) total += grid_counts(markers[i], grid_override).points();
  return total;
}

void drop_candidates(PointPair& pair) { qv::rcm_free(&pair.candidates); }

}  // namespace

vec2_f32 MarkerAnchorOffset(uint8_t anchor) {
  TQVSVM* core = g_core.load();
  const QV_VEHICLE_SPEC* v = core ? core->vehicle : nullptr;
  if (!v || anchor < 1 || anchor > 4) return {0, 0};
  // The four anchors are the corners of a block centred on x = 0. With anchor_block {2000, 1000}
  // and anchor_y 500, anchor 1 is (1000, 1500) and anchor 3 is (-1000, 500).
  const float half = v->anchor_block[0] / 2, front = v->anchor_y + v->anchor_block[1], rear = v->anchor_y;
  switch (anchor) {
    case 1:
      return {half, front};
    case 2:
      return {-half, front};
    case 3:
      return {-half, rear};
    default:
      return {half, rear};
  }
}

// Answers the new length of the list, or the old one when nothing is added. The limit applies to
// old and new points together.
int32_t AppendMarkerPoints(MarkerPoint** points, const MARKER_INFO* markers, int32_t marker_count,
                           uint32_t grid_override) {
  const int32_t old_length = qv::rcm_length(*points);
  const int64_t added = produced_points(markers, marker_count, grid_override);
  if (added == 0) return old_length;
  if (old_length + added > kMaxMarkerPoints ||
      !qv::rcm_resize(points, (int32_t)(old_length + added), sizeof(MarkerPoint))) {
    QVX_LOG('!', "the markers give %lld points, more than a point list holds", (long long)added);
    return old_length;
  }
  // Taken only after the resize, which may have moved the list.
  MarkerPoint* out = *points + old_length;
  // Grid points get no image position below, so theirs stays (0, 0) from this clearing.
  memset(out, 0, sizeof(MarkerPoint) * (size_t)added);
  walk_marker_points(markers, marker_count, grid_override,
                     [&](int64_t i, const MARKER_INFO& m, bool grid, float x, float y) {
                       out[i].phy = {x, y, grid ? 0.0f : m.pos_phy.z};
                       if (!grid) out[i].img = m.pos_img;
                       return true;
                     });
  return qv::rcm_length(*points);
}

// Points are matched by index alone, so the markers and the override must be those the list was
// built with. Answers how many points were walked, at most the list's length.
int32_t UpdateImgPosOfMarkerPoints(MarkerPoint* points, const MARKER_INFO* markers, int32_t marker_count,
                                   uint32_t grid_override) {
  const int64_t length = qv::rcm_length(points);
  int64_t walked = 0;
  walk_marker_points(markers, marker_count, grid_override,
                     [&](int64_t i, const MARKER_INFO& m, bool grid, float, float) {
                       if (i >= length) return false;
                       walked = i + 1;
                       // An image position of (0, 0) counts as not set and leaves the point's own
                       // value.
                       if (!grid && (m.pos_img.x != 0 || m.pos_img.y != 0)) points[i].img = m.pos_img;
                       return true;
                     });
  return (int32_t)walked;
}

int32_t UpdatePhyPosOfMarkerPoints(MarkerPoint* points, const MARKER_INFO* markers, int32_t marker_count,
                                   uint32_t grid_override) {
  if (!points) {
    QVX_LOG('!', "Error: Destination object (dst) is null in UpdatePhyPosOfMarkerPoints");
    return 0;
  }
  const int64_t length = qv::rcm_length(points);
  const int64_t produced = produced_points(markers, marker_count, grid_override);
  // A mismatch is only logged: the points both sides have are still updated, and the answer is the
  // number the markers produce, not the number written.
  if (produced != length) QVX_LOG('!', "Error!!");
  walk_marker_points(markers, marker_count, grid_override,
                     [&](int64_t i, const MARKER_INFO&, bool, float x, float y) {
                       if (i >= length) return false;
                       points[i].phy.x = x;
                       points[i].phy.y = y;
                       return true;
                     });
  return (int32_t)produced;
}

// Slots from count up to the list's length hold excluded pairs and are reused before the list
// grows. If growing fails, the count stays as it was.
void cal_pairs_append(CalFitContext* context, const MarkerPoint* points, int32_t n) {
  if (n <= 0) return;
  const int32_t old_count = context->count, old_length = qv::rcm_length(context->pairs);
  QV_ASSERT(old_count <= old_length);
  const int32_t new_count = old_count + n;
  if (new_count > old_length) {
    if (!qv::rcm_resize(&context->pairs, new_count, sizeof(PointPair))) {
      QVX_LOG('!', "no memory for %d pairs", new_count);
      return;
    }
    // the grown slots own nothing yet
    for (int32_t i = old_length; i < new_count; ++i) context->pairs[i].candidates = nullptr;
  }
  // Excluded pairs may still own candidates; these are freed here because the loop below
  // overwrites the pointers.
  for (int32_t i = old_length - 1; i >= old_count; --i) drop_candidates(context->pairs[i]);
  for (int32_t i = 0; i < n; ++i) {
    PointPair& p = context->pairs[old_count + i];
    p.phy = {points[i].phy.x, points[i].phy.y, points[i].phy.z, 1.0f};
    p.measured = points[i].img;
    p.projected = {0, 0};
    p.weight = 1.0f;
    // The index restarts at 0 in each call, so it is the place within this batch, not in the whole
    // list.
    p.index = (int16_t)i;
    p.candidate = -1;
    p.error = 0;
    p.candidates = nullptr;
  }
  context->count = new_count;
}

void cal_pairs_release(CalFitContext* context) {
  // Runs over the list's length rather than count, so that excluded pairs give up their candidates
  // too.
  for (int32_t i = qv::rcm_length(context->pairs) - 1; i >= 0; --i) drop_candidates(context->pairs[i]);
  qv::rcm_free(&context->pairs);
  qv::rcm_free(&context->attraction);
  context->count = 0;
}

// Moves the pair behind the counted ones instead of deleting it. Excluding index 1 from a b c d
// with count 4 gives a c d b with count 3, and b keeps its candidates until its slot is reused or
// released. A negative index counts back from the list's end.
void cal_pairs_exclude(CalFitContext* context, int32_t index) {
  if (context->count <= 0) return;
  const int32_t length = qv::rcm_length(context->pairs);
  if (index < 0) index = index + length < 0 ? 0 : index + length;
  if (index > length) index = length;
  if (index < length - 1) {
    const PointPair moved = context->pairs[index];
    memmove(&context->pairs[index], &context->pairs[index + 1],
            sizeof(PointPair) * (size_t)(length - 1 - index));
    context->pairs[length - 1] = moved;
  }
  --context->count;
}

// Orders by ascending error in the form qsort expects; a NaN error compares as equal to anything.
int cal_pairs_compare_error(const void* a, const void* b) {
  const float ea = static_cast<const PointPair*>(a)->error, eb = static_cast<const PointPair*>(b)->error;
  return ea < eb ? -1 : ea > eb ? 1 : 0;
}
