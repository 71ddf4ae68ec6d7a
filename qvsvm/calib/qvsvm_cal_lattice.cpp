// Whether a search's assignment of marker points to crossings is the one the picture shows or
// a slip of the whole lattice by a crossing. A slipped assignment fits as well as the right
// one (the fitted camera is the true one moved along the floor by a square), so the fit's
// error cannot tell them apart; the floor around the lattice can: under the right assignment
// the picture shows a crossing at every visible marker point and none where the board's
// crossings end. Each neighbouring assignment moves the camera by one crossing along the
// lattice's axes and counts both.
#include <algorithm>
#include <cmath>
#include <vector>

#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_cal_search.h"
#include "image/qvx_image.h"
#include "svec.h"

namespace {

constexpr float kCornerRadius = 3;      // px: how far from its projection a crossing may lie
constexpr double kOnLattice = 0.05;     // of a step: how near a point must lie to a lattice node
constexpr int32_t kMinClearMargin = 3;  // points by which the kept assignment must lead
constexpr float kMinClearShare = 0.2f;  // and that share of its own support
constexpr int16_t kImageBorder = 7;
// Edges or a dark marker near a point: a grey range of this much within kContrastRadius px,
// well above a plain floor's noise.
constexpr int32_t kEdgeContrast = 60;
constexpr int32_t kContrastRadius = 3;

struct Node {
  int32_t i, j;
  bool operator==(const Node&) const = default;
};

// The floor lattice of the points: two axes of the smallest steps and each point's node.
struct Lattice {
  vec2_f32 origin{}, u{}, v{};
  float z = 0;
  std::vector<Node> nodes;
  int32_t min_i = 0, max_i = 0, min_j = 0, max_j = 0;
  vec3_f32 at(double i, double j) const {
    return {(float)(origin.x + i * u.x + j * v.x), (float)(origin.y + i * u.y + j * v.y), z};
  }
  bool holds(Node n) const { return std::find(nodes.begin(), nodes.end(), n) != nodes.end(); }
};

float length(vec2_f32 a) { return std::hypot(a.x, a.y); }

// The shortest difference between two points, and the shortest one across it.
bool find_axes(const MarkerPoint* points, int32_t n, vec2_f32* u, vec2_f32* v) {
  float best_u = INFINITY, best_v = INFINITY;
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t a = 0; a < n; ++a)
      for (int32_t b = a + 1; b < n; ++b) {
        const vec2_f32 d = {points[b].phy.x - points[a].phy.x, points[b].phy.y - points[a].phy.y};
        const float l = length(d);
        if (l < 1) continue;
        if (pass == 0 && l < best_u) best_u = l, *u = d;
        if (pass == 1 && l < best_v && std::fabs(d.x * u->y - d.y * u->x) > 0.5f * l * best_u)
          best_v = l, *v = d;
      }
  return std::isfinite(best_u) && std::isfinite(best_v);
}

bool make_lattice(const MarkerPoint* points, int32_t n, Lattice* out) {
  if (n < 4 || !find_axes(points, n, &out->u, &out->v)) return false;
  out->origin = {points[0].phy.x, points[0].phy.y};
  out->z = points[0].phy.z;
  const double det = (double)out->u.x * out->v.y - (double)out->u.y * out->v.x;
  for (int32_t k = 0; k < n; ++k) {
    if (std::fabs(points[k].phy.z - out->z) > 1) return false;
    const double dx = points[k].phy.x - out->origin.x, dy = points[k].phy.y - out->origin.y;
    const double i = (dx * out->v.y - dy * out->v.x) / det, j = (out->u.x * dy - out->u.y * dx) / det;
    const Node node = {(int32_t)std::lround(i), (int32_t)std::lround(j)};
    if (std::fabs(i - node.i) > kOnLattice || std::fabs(j - node.j) > kOnLattice) return false;
    out->nodes.push_back(node);
  }
  auto [lo_i, hi_i] =
      std::minmax_element(out->nodes.begin(), out->nodes.end(), [](Node a, Node b) { return a.i < b.i; });
  auto [lo_j, hi_j] =
      std::minmax_element(out->nodes.begin(), out->nodes.end(), [](Node a, Node b) { return a.j < b.j; });
  out->min_i = lo_i->i, out->max_i = hi_i->i, out->min_j = lo_j->j, out->max_j = hi_j->j;
  return out->max_i > out->min_i && out->max_j > out->min_j;
}

// What the camera's picture shows at floor points: an X-corner, other edges, plain floor.
class CornerProbe {
 public:
  CornerProbe(TQVCamera* camera, const uint8_t* gray, uint32_t size) : camera_(camera), gray_(gray) {
    width_ = (int16_t)(size & 0xFFFF), height_ = (int16_t)(size >> 16);
    roi_zero(&region_, (uint16_t)width_, (uint16_t)height_, 1, (uint16_t)width_);
  }
  ~CornerProbe() {
    qv::rcm_free(&found_);
    roi_free(&region_);
  }
  CornerProbe(const CornerProbe&) = delete;
  CornerProbe& operator=(const CornerProbe&) = delete;

  // What the picture shows at a floor point.
  enum Seen { kOutside, kPlain, kEdges, kCrossing };
  Seen at(vec3_f32 floor) {
    vec2_f32 p;
    camera_->MapPhyToStdCoord(&p.x, sizeof p, &floor.x, sizeof floor, 1, 3);
    const float margin = kImageBorder + kCornerRadius + 4;
    if (!(p.x > margin && p.y > margin && p.x < width_ - margin && p.y < height_ - margin)) return kOutside;
    const rect_i16 clip = {kImageBorder, kImageBorder, (int16_t)(width_ - kImageBorder),
                           (int16_t)(height_ - kImageBorder)};
    if (get_marker_candidates(&found_, gray_, &region_, p, kCornerRadius, clip, camera_->cal_th) > 0)
      return kCrossing;
    return contrast(p) >= kEdgeContrast ? kEdges : kPlain;
  }

 private:
  // The grey range of the few pixels around an image position.
  int32_t contrast(vec2_f32 p) const {
    const int32_t cx = (int32_t)p.x, cy = (int32_t)p.y;
    int32_t lo = 255, hi = 0;
    for (int32_t y = cy - kContrastRadius; y <= cy + kContrastRadius; ++y)
      for (int32_t x = cx - kContrastRadius; x <= cx + kContrastRadius; ++x) {
        const int32_t v = gray_[(size_t)y * (size_t)width_ + (size_t)x];
        lo = std::min(lo, v), hi = std::max(hi, v);
      }
    return hi - lo;
  }

  TQVCamera* camera_;
  const uint8_t* gray_;
  int16_t width_ = 0, height_ = 0;
  roi_t region_{};
  MarkerCandidate* found_ = nullptr;
};

// Points whose step along an axis is two of the board's: crossings halfway between
// neighbouring points show it, and the axis is halved.
void halve_sparse_axes(Lattice* lattice, CornerProbe* probe) {
  for (int axis = 0; axis < 2; ++axis) {
    int32_t crossings = 0, looked = 0;
    for (const Node n : lattice->nodes) {
      const Node next = axis == 0 ? Node{n.i + 1, n.j} : Node{n.i, n.j + 1};
      if (!lattice->holds(next)) continue;
      const CornerProbe::Seen c =
          probe->at(lattice->at(n.i + (axis == 0 ? 0.5 : 0), n.j + (axis == 0 ? 0 : 0.5)));
      if (c == CornerProbe::kOutside) continue;
      ++looked;
      crossings += c == CornerProbe::kCrossing;
    }
    if (looked < 2 || 2 * crossings <= looked) continue;
    vec2_f32& step = axis == 0 ? lattice->u : lattice->v;
    step = {step.x / 2, step.y / 2};
    for (Node& n : lattice->nodes) (axis == 0 ? n.i : n.j) *= 2;
    (axis == 0 ? lattice->min_i : lattice->min_j) *= 2;
    (axis == 0 ? lattice->max_i : lattice->max_j) *= 2;
  }
}

// With the camera as if it stood shifted by (di, dj) steps (the picture would show the point
// at node n where the camera shows node n - shift): a point for each marker point on a
// crossing, one off for each on edges that are no crossing (the board's rim, a marker; a
// plain floor, where the board may be covered, tells nothing), and one off for each crossing
// where the lattice's outer ring lies.
int32_t support(const Lattice& l, CornerProbe* probe, int32_t di, int32_t dj) {
  int32_t score = 0;
  for (const Node n : l.nodes) {
    const CornerProbe::Seen seen = probe->at(l.at(n.i - di, n.j - dj));
    score += seen == CornerProbe::kCrossing ? 1 : seen == CornerProbe::kEdges ? -1 : 0;
  }
  for (int32_t i = l.min_i - 1; i <= l.max_i + 1; ++i)
    for (int32_t j = l.min_j - 1; j <= l.max_j + 1; ++j) {
      if (i >= l.min_i && i <= l.max_i && j >= l.min_j && j <= l.max_j) continue;
      score -= probe->at(l.at(i - di, j - dj)) == CornerProbe::kCrossing;
    }
  return score;
}

}  // namespace

CalLatticeCheck cal_check_lattice(TQVCamera* camera, const MarkerPoint* points, int32_t n,
                                  const uint8_t* gray, uint32_t size) {
  CalLatticeCheck out;
  Lattice lattice;
  if (!gray || !make_lattice(points, n, &lattice)) return out;
  CornerProbe probe(camera, gray, size);
  halve_sparse_axes(&lattice, &probe);
  out.verdict = CalLatticeVerdict::kAmbiguous;
  int32_t best_i = 0, best_j = 0;
  out.support = out.runner_up = -(1 << 30);
  for (int32_t di = -1; di <= 1; ++di)
    for (int32_t dj = -1; dj <= 1; ++dj) {
      const int32_t s = support(lattice, &probe, di, dj);
      if (s > out.support) {
        out.runner_up = out.support;
        out.support = s, best_i = di, best_j = dj;
      } else if (s > out.runner_up) {
        out.runner_up = s;
      }
    }
  const int32_t lead = out.support - out.runner_up;
  if (lead < kMinClearMargin || (float)lead < kMinClearShare * (float)out.support) return out;
  out.shift = {best_i * lattice.u.x + best_j * lattice.v.x, best_i * lattice.u.y + best_j * lattice.v.y};
  out.verdict = best_i == 0 && best_j == 0 ? CalLatticeVerdict::kHeld : CalLatticeVerdict::kShifted;
  return out;
}
