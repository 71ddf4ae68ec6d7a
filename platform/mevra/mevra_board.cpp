#include "mevra_board.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>

namespace mevra {

namespace {

constexpr int32_t kSeeds = 6;  // growths tried from the crossings nearest the expected centre
constexpr float kAcceptFraction =
    0.35f;                               // of the local step: how far a neighbour may lie from its prediction
constexpr float kRefineFraction = 0.3f;  // of the smallest step: the final refinement window
constexpr int32_t kMinWindow = 3, kMaxWindow = 8;
constexpr double kMaxLensAngle = 1.45;  // radians: beyond, the unbent positions run away
constexpr double kMinFocal = 100, kFocalRange = 20;
constexpr int kFocalScan = 40;
constexpr float kConfirmFraction = 0.25f;  // of the step: how near a prediction a crossing confirms it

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
  for (const vec2_f32& p : b.given)
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  const float gx = 0.5f * (x1 - x0) + 40, gy = 0.5f * (y1 - y0) + 40;
  const auto clampi = [](float v) { return (int32_t)std::clamp(v, -1.0f, 32000.0f); };
  return {clampi(x0 - gx), clampi(y0 - gy), clampi(x1 + gx + 1), clampi(y1 + gy + 1)};
}

// Crossings grown from one seed into lattice cells (a, b) around it, a along the given
// columns and b along the given rows.
class Lattice {
 public:
  Lattice(const std::vector<vec2_f32>& corners, const PointIndex& index, int32_t reach)
      : corners_(corners),
        index_(index),
        reach_(reach),
        side_(2 * reach + 1),
        cells_((size_t)side_ * (size_t)side_, -1),
        used_(corners.size(), 0) {}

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
    if (nc < 0 || nr < 0 || nc >= b.columns || nr >= b.rows || !b.have[(size_t)(nr * b.columns + nc)])
      continue;
    const float s = std::sqrt(distance2(b.found[(size_t)k], b.found[(size_t)(nr * b.columns + nc)]));
    if (best == 0 || s < best) best = s;
  }
  return best;
}

// An equidistant fisheye about the picture's centre (radius = focal x angle), for taking the
// lens bend out of image positions: the floor maps to the unbent positions by a homography.
struct Lens {
  vec2_f32 centre{0, 0};
  double focal = 0;

  vec2_f32 unbend(vec2_f32 p) const {
    const double dx = p.x - centre.x, dy = p.y - centre.y, r = std::hypot(dx, dy);
    const double angle = r / focal;
    if (r < 1e-9) return p;
    if (angle >= kMaxLensAngle) return {NAN, NAN};
    const double k = focal * std::tan(angle) / r;
    return {(float)(centre.x + dx * k), (float)(centre.y + dy * k)};
  }
  vec2_f32 bend(vec2_f32 q) const {
    const double dx = q.x - centre.x, dy = q.y - centre.y, r = std::hypot(dx, dy);
    if (r < 1e-9) return q;
    const double k = focal * std::atan(r / focal) / r;
    return {(float)(centre.x + dx * k), (float)(centre.y + dy * k)};
  }
};

// RMS of the homography from the floor to the unbent given positions.
double lens_misfit(const Board& b, const Lens& lens) {
  std::vector<vec2_f32> to(b.given.size());
  for (size_t k = 0; k < to.size(); ++k) to[k] = lens.unbend(b.given[k]);
  Homography h;
  if (!h.fit(b.floor, to)) return std::numeric_limits<double>::infinity();
  double sum = 0;
  for (size_t k = 0; k < to.size(); ++k) {
    const vec2_f32 q = h.map(b.floor[k]);
    if (!finite(q) || !finite(to[k])) return std::numeric_limits<double>::infinity();
    sum += distance2(lens.bend(q), b.given[k]);
  }
  return std::sqrt(sum / (double)to.size());
}

// The focal length whose unbending makes the given positions a homography of the floor: a
// scan over a factor of 20, then golden sections; focal 0 when nothing fits.
Lens given_lens(const Board& b, vec2_f32 centre) {
  Lens best{centre, 0};
  if (b.floor.size() != b.given.size() || b.floor.size() < 5) return best;
  double best_misfit = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= kFocalScan; ++i) {
    const Lens l{centre, kMinFocal * std::pow(kFocalRange, (double)i / kFocalScan)};
    const double m = lens_misfit(b, l);
    if (m < best_misfit) best = l, best_misfit = m;
  }
  if (best.focal == 0) return best;
  double lo = best.focal / std::pow(kFocalRange, 1.0 / kFocalScan),
         hi = best.focal * std::pow(kFocalRange, 1.0 / kFocalScan);
  for (int i = 0; i < 40; ++i) {
    const double a = hi - 0.618 * (hi - lo), c = lo + 0.618 * (hi - lo);
    if (lens_misfit(b, {centre, a}) < lens_misfit(b, {centre, c}))
      hi = c;
    else
      lo = a;
  }
  best.focal = 0.5 * (lo + hi);
  return best;
}

// Predicts a slot from the found ones through a homography of their source positions (grid
// indices, given or floor positions).
struct Predictor {
  const Board* board = nullptr;
  const std::vector<vec2_f32>* source = nullptr;
  const Lens* lens = nullptr;  // maps to the unbent picture and back

  bool predict(int32_t k, const std::vector<uint8_t>& use, vec2_f32* out) const;
};

bool Predictor::predict(int32_t k, const std::vector<uint8_t>& use, vec2_f32* out) const {
  const Board& b = *board;
  std::vector<vec2_f32> from, to;
  for (size_t i = 0; i < use.size(); ++i)
    if (use[i]) from.push_back((*source)[i]), to.push_back(lens ? lens->unbend(b.found[i]) : b.found[i]);
  Homography h;
  if (!h.fit(from, to)) return false;
  *out = h.map((*source)[(size_t)k]);
  if (lens) *out = lens->bend(*out);
  return finite(*out);
}

// How well the predictor finds a found column or row from the others, line by line: what
// completing a board from one side of it asks.
double leave_lines_out_rms(const Predictor& p) {
  const Board& b = *p.board;
  double sum = 0;
  int32_t predicted = 0;
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t lines = axis == 0 ? b.columns : b.rows;
    for (int32_t line = 0; line < lines; ++line) {
      std::vector<uint8_t> use = b.have;
      const auto on_line = [&](size_t k) {
        return (axis == 0 ? (int32_t)k % b.columns : (int32_t)k / b.columns) == line;
      };
      for (size_t k = 0; k < use.size(); ++k)
        if (on_line(k)) use[k] = 0;
      for (size_t k = 0; k < use.size(); ++k) {
        if (!b.have[k] || !on_line(k)) continue;
        vec2_f32 q;
        if (!p.predict((int32_t)k, use, &q)) continue;
        sum += distance2(q, b.found[k]);
        ++predicted;
      }
    }
  }
  return predicted > 0 ? std::sqrt(sum / predicted) : std::numeric_limits<double>::infinity();
}

// Model inputs of each slot: its grid indices.
std::vector<vec2_f32> grid_coordinates(const Board& b) {
  std::vector<vec2_f32> out((size_t)b.columns * (size_t)b.rows);
  for (int32_t k = 0; k < (int32_t)out.size(); ++k)
    out[(size_t)k] = {(float)(k % b.columns), (float)(k / b.columns)};
  return out;
}

// The best predicting source.
Predictor choose_predictor(const Board& b, const std::vector<vec2_f32>& grid, const Lens& lens) {
  Predictor best;
  double best_rms = std::numeric_limits<double>::infinity();
  for (const std::vector<vec2_f32>* source : {&grid, &b.given, &b.floor}) {
    const Predictor p{&b, source, source == &b.floor ? &lens : nullptr};
    if (p.lens && lens.focal == 0) continue;
    const double rms = leave_lines_out_rms(p);
    if (!best.board || rms < best_rms) best = p, best_rms = rms;
  }
  return best;
}

// The smallest distance the predictor puts between slot k and a neighbour slot.
float predicted_step(const Predictor& p, int32_t k, vec2_f32 here) {
  const Board& b = *p.board;
  const int32_t c = k % b.columns, r = k / b.columns;
  float best = 0;
  static const int32_t kNeighbours[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (const auto& d : kNeighbours) {
    const int32_t nc = c + d[0], nr = r + d[1];
    vec2_f32 there;
    if (nc < 0 || nr < 0 || nc >= b.columns || nr >= b.rows ||
        !p.predict(nr * b.columns + nc, b.have, &there))
      continue;
    const float s = std::sqrt(distance2(here, there));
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

// Refines each missing slot's prediction in the picture and keeps it when an X-corner lies
// there, close to the prediction; answers whether any was kept.
bool confirm_predicted(const Gray& g, Board* b, const Predictor& p) {
  if (!p.board) return false;
  const std::vector<uint8_t> measured = b->have;
  bool grew = false;
  for (size_t k = 0; k < measured.size(); ++k) {
    vec2_f32 predicted;
    if (measured[k] || !p.predict((int32_t)k, measured, &predicted)) continue;
    const float step = predicted_step(p, (int32_t)k, predicted);
    vec2_f32 q = predicted;
    if (step <= 0 || !refine_corner(g, &q, window_for(step)) || !is_xcorner(g, q) ||
        std::sqrt(distance2(q, predicted)) >= kConfirmFraction * step)
      continue;
    b->found[k] = q;
    b->have[k] = 1;
    grew = true;
  }
  return grew;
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
  if (g.empty()) return 0;
  const size_t n = (size_t)b->columns * (size_t)b->rows;
  if (b->found.size() != n || b->have.size() != n || b->given.size() != n) return 0;
  const int32_t known = b->count();
  if (known == (int32_t)n || known < 4) return known;
  const std::vector<vec2_f32> grid = grid_coordinates(*b);
  const Lens lens = b->floor.size() == n
                        ? given_lens(*b, {0.5f * (float)(g.width - 1), 0.5f * (float)(g.height - 1)})
                        : Lens{};
  // predicted crossings that refine to a crossing nearby join the next prediction
  for (int pass = 0; pass < 2; ++pass)
    if (!confirm_predicted(g, b, choose_predictor(*b, grid, lens))) break;
  // what the picture did not confirm is filled by prediction from all that it did
  const Predictor p = choose_predictor(*b, grid, lens);
  const std::vector<uint8_t> measured = b->have;
  for (size_t k = 0; k < n; ++k) {
    vec2_f32 q;
    if (measured[k] || !p.predict((int32_t)k, measured, &q)) continue;
    b->found[k] = q;
    b->have[k] = 1;
  }
  return b->count();
}

}  // namespace mevra
