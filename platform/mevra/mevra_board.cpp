#include "mevra_board.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>

namespace mevra {

namespace {

constexpr int32_t kSeeds = 6;            // growths tried from the crossings nearest the expected centre
constexpr float kAcceptFraction = 0.35f;  // of the local step: how far a neighbour may lie from its prediction
constexpr float kRefineFraction = 0.3f;   // of the smallest step: the final refinement window
constexpr int32_t kMinWindow = 3, kMaxWindow = 8;

float length(vec2_f32 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
vec2_f32 sub(vec2_f32 a, vec2_f32 b) { return {a.x - b.x, a.y - b.y}; }
vec2_f32 add(vec2_f32 a, vec2_f32 b) { return {a.x + b.x, a.y + b.y}; }

// The given grid's step along columns (axis 0) or rows (axis 1) at a slot.
vec2_f32 given_step(const Board& b, int32_t c, int32_t r, int axis) {
  const int32_t dc = axis == 0, dr = axis == 1;
  int32_t c0 = c, r0 = r, c1 = c + dc, r1 = r + dr;
  if (c1 >= b.columns || r1 >= b.rows) c0 -= dc, r0 -= dr, c1 -= dc, r1 -= dr;
  return sub(b.given[(size_t)(r1 * b.columns + c1)], b.given[(size_t)(r0 * b.columns + c0)]);
}

// Where the crossings are looked for: the given grid's box, grown by half its size and more.
Region search_region(const Board& b) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const vec2_f32& p : b.given) x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  const float gx = 0.5f * (x1 - x0) + 40, gy = 0.5f * (y1 - y0) + 40;
  const auto clampi = [](float v) { return (int32_t)std::clamp(v, -1.0f, 32000.0f); };
  return {clampi(x0 - gx), clampi(y0 - gy), clampi(x1 + gx + 1), clampi(y1 + gy + 1)};
}

// Crossings grown from one seed into lattice cells (a, b) around it, a along the given
// columns and b along the given rows.
class Lattice {
 public:
  Lattice(const std::vector<vec2_f32>& corners, const PointIndex& index, int32_t reach)
      : corners_(corners), index_(index), reach_(reach), side_(2 * reach + 1),
        cells_((size_t)side_ * (size_t)side_, -1), used_(corners.size(), 0) {}

  void grow(int32_t seed, vec2_f32 step_a, vec2_f32 step_b);
  int32_t size() const { return count_; }
  // the corner of cell (a, b), -1 for none or outside
  int32_t at(int32_t a, int32_t b) const {
    if (std::abs(a) > reach_ || std::abs(b) > reach_) return -1;
    return cells_[(size_t)(b + reach_) * (size_t)side_ + (size_t)(a + reach_)];
  }
  int32_t reach() const { return reach_; }

 private:
  bool predict(int32_t a, int32_t b, int32_t da, int32_t db, vec2_f32* at, float* step) const;
  void set(int32_t a, int32_t b, int32_t corner) {
    cells_[(size_t)(b + reach_) * (size_t)side_ + (size_t)(a + reach_)] = corner;
    used_[(size_t)corner] = 1;
    ++count_;
  }
  vec2_f32 pos(int32_t corner) const { return corners_[(size_t)corner]; }

  const std::vector<vec2_f32>& corners_;
  const PointIndex& index_;
  int32_t reach_, side_;
  std::vector<int32_t> cells_;
  std::vector<uint8_t> used_;
  vec2_f32 default_[2] = {};
  int32_t count_ = 0;
};

// The step from cell (a, b) to (a + da, b + db): continued from the cell behind, else copied
// from a neighbour across the other axis, else the default of the axis.
bool Lattice::predict(int32_t a, int32_t b, int32_t da, int32_t db, vec2_f32* out, float* step_length) const {
  const int32_t here = at(a, b);
  vec2_f32 step;
  if (const int32_t back = at(a - da, b - db); back >= 0) {
    step = sub(pos(here), pos(back));
  } else {
    bool copied = false;
    for (int s : {-1, 1}) {
      const int32_t pa = a + s * db, pb = b + s * da;  // across the other axis
      const int32_t n0 = at(pa, pb), n1 = at(pa + da, pb + db);
      if (n0 >= 0 && n1 >= 0) {
        step = sub(pos(n1), pos(n0));
        copied = true;
        break;
      }
    }
    if (!copied) {
      const vec2_f32 d = default_[da != 0 ? 0 : 1];
      const float sign = (float)(da + db);
      step = {d.x * sign, d.y * sign};
    }
  }
  *out = add(pos(here), step);
  *step_length = length(step);
  return *step_length > 1.0f;
}

void Lattice::grow(int32_t seed, vec2_f32 step_a, vec2_f32 step_b) {
  default_[0] = step_a, default_[1] = step_b;
  set(0, 0, seed);
  std::deque<std::pair<int32_t, int32_t>> queue = {{0, 0}};
  static const int32_t kDirections[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  while (!queue.empty()) {
    const auto [a, b] = queue.front();
    queue.pop_front();
    for (const auto& d : kDirections) {
      const int32_t na = a + d[0], nb = b + d[1];
      if (std::abs(na) > reach_ || std::abs(nb) > reach_ || at(na, nb) >= 0) continue;
      vec2_f32 expected;
      float step;
      if (!predict(a, b, d[0], d[1], &expected, &step)) continue;
      const int32_t hit =
          index_.nearest(expected, kAcceptFraction * step, [&](int32_t id) { return !used_[(size_t)id]; });
      if (hit < 0) continue;
      set(na, nb, hit);
      queue.push_back({na, nb});
    }
  }
}

// The slot whose given position is nearest to p.
int32_t nearest_slot(const Board& b, vec2_f32 p) {
  int32_t best = 0;
  for (int32_t k = 1; k < (int32_t)b.given.size(); ++k)
    if (distance2(b.given[(size_t)k], p) < distance2(b.given[(size_t)best], p)) best = k;
  return best;
}

struct Placement {
  int32_t inside = -1;
  double distance = std::numeric_limits<double>::infinity();
  int32_t column0 = 0, row0 = 0;  // slot of lattice cell (0, 0)
};

// The shift of the lattice into the grid that keeps most crossings, nearest to the given
// positions among those.
Placement place(const Board& b, const Lattice& l, const std::vector<vec2_f32>& corners) {
  Placement best;
  const int32_t r = l.reach();
  for (int32_t c0 = -r; c0 < b.columns + r; ++c0)
    for (int32_t r0 = -r; r0 < b.rows + r; ++r0) {
      int32_t inside = 0;
      double d = 0;
      for (int32_t row = 0; row < b.rows; ++row)
        for (int32_t col = 0; col < b.columns; ++col) {
          const int32_t k = l.at(col - c0, row - r0);
          if (k < 0) continue;
          ++inside;
          d += std::sqrt(distance2(corners[(size_t)k], b.given[(size_t)(row * b.columns + col)]));
        }
      if (inside == 0) continue;
      d /= inside;
      if (inside > best.inside || (inside == best.inside && d < best.distance)) best = {inside, d, c0, r0};
    }
  return best;
}

// The smallest distance from slot k to a found neighbour slot (0 for none).
float neighbour_step(const Board& b, int32_t k) {
  const int32_t c = k % b.columns, r = k / b.columns;
  float best = 0;
  static const int32_t kNeighbours[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& d : kNeighbours) {
    const int32_t nc = c + d[0], nr = r + d[1];
    if (nc < 0 || nr < 0 || nc >= b.columns || nr >= b.rows || !b.have[(size_t)(nr * b.columns + nc)]) continue;
    const float s = std::sqrt(distance2(b.found[(size_t)k], b.found[(size_t)(nr * b.columns + nc)]));
    if (best == 0 || s < best) best = s;
  }
  return best;
}

// The smallest distance the model puts between slot k and a neighbour slot.
float model_step(const Board& b, const Homography& h, const std::vector<vec2_f32>& inputs, int32_t k) {
  const int32_t c = k % b.columns, r = k / b.columns;
  const vec2_f32 here = h.map(inputs[(size_t)k]);
  float best = 0;
  static const int32_t kNeighbours[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& d : kNeighbours) {
    const int32_t nc = c + d[0], nr = r + d[1];
    if (nc < 0 || nr < 0 || nc >= b.columns || nr >= b.rows) continue;
    const float s = std::sqrt(distance2(here, h.map(inputs[(size_t)(nr * b.columns + nc)])));
    if (std::isfinite(s) && (best == 0 || s < best)) best = s;
  }
  return best;
}

int32_t window_for(float step) {
  if (step <= 0) return 5;
  return std::clamp((int32_t)std::lround(kRefineFraction * step), kMinWindow, kMaxWindow);
}

// Each found crossing once more with a window sized to its neighbours.
void refine_found(const Gray& g, Board* b) {
  const std::vector<vec2_f32> before = b->found;
  for (int32_t k = 0; k < (int32_t)b->found.size(); ++k) {
    if (!b->have[(size_t)k]) continue;
    vec2_f32 p = before[(size_t)k];
    if (refine_corner(g, &p, window_for(neighbour_step(*b, k)))) b->found[(size_t)k] = p;
  }
}

bool given_usable(const Board& b) {
  for (const vec2_f32& p : b.given)
    if (!finite(p) || std::fabs(p.x) > 1e6f || std::fabs(p.y) > 1e6f) return false;
  return true;
}

// Model inputs of each slot: its grid indices or its given position.
std::vector<vec2_f32> grid_coordinates(const Board& b) {
  std::vector<vec2_f32> out((size_t)b.columns * (size_t)b.rows);
  for (int32_t k = 0; k < (int32_t)out.size(); ++k) out[(size_t)k] = {(float)(k % b.columns), (float)(k / b.columns)};
  return out;
}

// The better predicting of the two homographies over the found slots; false when neither fits.
bool fit_model(const Board& b, Homography* h, std::vector<vec2_f32>* inputs) {
  const std::vector<vec2_f32> sources[2] = {grid_coordinates(b), b.given};
  double best = std::numeric_limits<double>::infinity();
  bool any = false;
  for (const std::vector<vec2_f32>& source : sources) {
    std::vector<vec2_f32> from, to;
    for (size_t k = 0; k < source.size(); ++k)
      if (b.have[k]) from.push_back(source[k]), to.push_back(b.found[k]);
    Homography candidate;
    if (!candidate.fit(from, to)) continue;
    const double rms = leave_one_out_rms(from, to);
    if (!any || rms < best) *h = candidate, *inputs = source, best = rms, any = true;
  }
  return any;
}

}  // namespace

int32_t Board::count() const { return (int32_t)std::count(have.begin(), have.end(), 1); }

int32_t find_board(const Gray& g, Board* b) {
  const size_t n = (size_t)b->columns * (size_t)b->rows;
  b->found.assign(n, {0, 0});
  b->have.assign(n, 0);
  if (g.empty() || b->columns < 2 || b->rows < 2 || b->given.size() != n || !given_usable(*b)) return 0;
  const std::vector<vec2_f32> corners = find_xcorners(g, search_region(*b));
  if (corners.empty()) return 0;
  PointIndex index(g.width, g.height, 8.0f);
  for (size_t i = 0; i < corners.size(); ++i) index.add(corners[i], (int32_t)i);
  vec2_f32 centre = {0, 0};
  for (const vec2_f32& p : b->given) centre.x += p.x / (float)n, centre.y += p.y / (float)n;
  std::vector<int32_t> order(corners.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = (int32_t)i;
  std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
    return distance2(corners[(size_t)x], centre) < distance2(corners[(size_t)y], centre);
  });
  const int32_t reach = std::max(b->columns, b->rows) + 1;
  std::unique_ptr<Lattice> best;
  for (size_t s = 0; s < order.size() && s < (size_t)kSeeds; ++s) {
    const int32_t slot = nearest_slot(*b, corners[(size_t)order[s]]);
    const int32_t c = slot % b->columns, r = slot / b->columns;
    auto l = std::make_unique<Lattice>(corners, index, reach);
    l->grow(order[s], given_step(*b, c, r, 0), given_step(*b, c, r, 1));
    if (!best || l->size() > best->size()) best = std::move(l);
  }
  const Placement p = place(*b, *best, corners);
  for (int32_t row = 0; row < b->rows; ++row)
    for (int32_t col = 0; col < b->columns; ++col) {
      const int32_t k = best->at(col - p.column0, row - p.row0);
      if (k < 0) continue;
      b->found[(size_t)(row * b->columns + col)] = corners[(size_t)k];
      b->have[(size_t)(row * b->columns + col)] = 1;
    }
  // a lone crossing orders nothing
  if (b->count() < 2) std::fill(b->have.begin(), b->have.end(), 0);
  refine_found(g, b);
  return b->count();
}

int32_t estimate_board(const Gray& g, Board* b) {
  const size_t n = (size_t)b->columns * (size_t)b->rows;
  if (b->found.size() != n || b->have.size() != n || b->given.size() != n) return 0;
  const int32_t known = b->count();
  if (known == (int32_t)n) return known;
  if (known < 4) return known;
  std::vector<uint8_t> measured = b->have;
  // predicted crossings that refine to a crossing nearby join the next fit
  for (int pass = 0; pass < 2; ++pass) {
    Homography h;
    std::vector<vec2_f32> inputs;
    if (!fit_model(*b, &h, &inputs)) return known;
    bool grew = false;
    for (size_t k = 0; k < n; ++k) {
      if (measured[k]) continue;
      const vec2_f32 predicted = h.map(inputs[k]);
      const float step = model_step(*b, h, inputs, (int32_t)k);
      vec2_f32 p = predicted;
      if (!finite(predicted) || step <= 0 || !refine_corner(g, &p, window_for(step)) || !is_xcorner(g, p) ||
          std::sqrt(distance2(p, predicted)) >= 0.25f * step)
        continue;
      b->found[k] = p;
      b->have[k] = measured[k] = 1;
      grew = true;
    }
    if (!grew) break;
  }
  // the last model's predictions fill what the picture did not confirm
  Homography h;
  std::vector<vec2_f32> inputs;
  if (!fit_model(*b, &h, &inputs)) return b->count();
  for (size_t k = 0; k < n; ++k) {
    if (b->have[k]) continue;
    const vec2_f32 predicted = h.map(inputs[k]);
    if (!finite(predicted)) continue;
    b->found[k] = predicted;
    b->have[k] = 1;
  }
  return b->count();
}

}  // namespace mevra
