#include "qvx/image/qvx_ellipse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <unordered_map>
#include <vector>

#include "image/qvx_image.h"
#include "qvx/image/qvx_byte_scan.h"
#include "qvx/image/qvx_filter.h"

namespace qv {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegree = kPi / 180.0f;
constexpr int kRatioBins = 101, kAngleBins = 180;
// The picture area the caller's pair memo serves (640 x 480).
constexpr size_t kMemoArea = 640 * 480;

ellipse_detector_state g_state = {{0, 0}, 8,       3.0f,    1.0f, 0.0f, 16,      0.3f, 0.5f,
                                  0.1f,   nullptr, nullptr, 0,    0,    nullptr, 0};

// The voting accumulators: axis ratio, orientation in degrees, semi-major axis.
struct accumulators {
  int32_t ratio[kRatioBins];
  int32_t angle[kAngleBins];
  std::vector<int32_t> axis;
};
accumulators g_acc;

size_t pixel_count(size2_i16 s) {
  return s.width > 0 && s.height > 0 ? size_t(s.width) * size_t(s.height) : 0;
}

// Whole-image work planes, kept between detections: fresh megabyte buffers cost a page fault
// per 4 KB on every frame, more than the detection itself on a camera frame.
struct work_planes {
  std::vector<uint8_t> smooth, edges, map_a, map_b, facts;
  std::vector<int32_t> gx, gy;
};
work_planes g_work;

template <class T>
T* zeroed(std::vector<T>& plane, size_t n) {
  plane.assign(n, T(0));
  return plane.data();
}

// A plane as a fresh zeroed one would come out of the edge filters: they overwrite every pixel
// at least three inside the border on each call, so a plane of the same size kept from the
// last call needs only that frame cleared.
template <class T>
T* zero_framed(std::vector<T>& plane, size2_i16 s) {
  constexpr int kFrame = 3;
  const size_t n = pixel_count(s);
  const int w = s.width, h = s.height;
  if (plane.size() != n || w < 2 * kFrame + 1 || h < 2 * kFrame + 1) return zeroed(plane, n);
  T* p = plane.data();
  std::fill_n(p, size_t(kFrame) * w, T(0));
  std::fill_n(p + size_t(h - kFrame) * w, size_t(kFrame) * w, T(0));
  for (int y = kFrame; y < h - kFrame; ++y) {
    std::fill_n(p + size_t(y) * w, kFrame, T(0));
    std::fill_n(p + size_t(y) * w + (w - kFrame), kFrame, T(0));
  }
  return p;
}

// A map plane: labelling clears every pixel it visits, so after a detection the maps are zero
// and only a new size needs a fresh plane.
uint8_t* clear_map(std::vector<uint8_t>& plane, size_t n) {
  return plane.size() == n ? plane.data() : zeroed(plane, n);
}

struct point_f {
  float x, y;
};
point_f unpack(int32_t p) { return {float(piece_x(p)), float(piece_y(p))}; }

// Bin of a vote, or -1: the value is compared in floating point first, so that NaN, infinity
// and values past the accumulator never reach an integer conversion.
int32_t vote_bin(float value, int32_t bins) {
  if (!(value >= 0.0f && value < float(bins))) return -1;
  return int32_t(value);
}

int32_t first_largest_bin(const int32_t* bins, int32_t n) {
  int32_t best = 0;
  for (int32_t i = 1; i < n; ++i)
    if (bins[i] > bins[best]) best = i;
  return best;
}

// --- pair memo: open addressing over the caller's keys (0 = free slot, never full) ---

enum pair_code : uint64_t { kPair12 = 1, kPair14 = 2, kPair23 = 3, kPair34 = 4 };

uint64_t pair_key(pair_code code, int32_t lower_class_index, int32_t higher_class_index) {
  return (uint64_t(code) << 56) | (uint64_t(uint32_t(lower_class_index)) << 28) |
         uint32_t(higher_class_index);
}

bool memo_ready(const ellipse_detector_state& d) {
  return d.pair_keys && d.pair_records && d.pair_memo_size >= 2;
}

void memo_clear(ellipse_detector_state& d) {
  d.pair_count = d.pairs_spilled = d.pairs_dropped = 0;
  if (memo_ready(d)) std::memset(d.pair_keys, 0, size_t(d.pair_memo_size) * sizeof(uint64_t));
}

size_t memo_home(const ellipse_detector_state& d, uint64_t key) {
  return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) % size_t(d.pair_memo_size);
}

size_t memo_slot(const ellipse_detector_state& d, uint64_t key) {
  size_t i = memo_home(d, key);
  while (d.pair_keys[i] && d.pair_keys[i] != key) i = (i + 1) % size_t(d.pair_memo_size);
  return i;
}

// Pairs beyond the caller's memo. A picture larger than 640 x 480 has more arcs, and a memo
// sized for that picture would drop real ones, so the memo's room grows with the picture's
// area: past the caller's records, pairs are kept here, compactly (only the slopes in use),
// and a lookup copies one back into one of two scratch records (one for each pair of a
// triplet). Kept between detections; what does not fit even here is counted as dropped.
struct spilled_pair {
  float ta, tb, ra, rb;
  vec2_f32 ma, mb, centre;
  int32_t na, nb;
  uint8_t valid;
  uint32_t slopes;  // first of na + nb values in pair_spill::slopes
};

struct pair_spill {
  std::unordered_map<uint64_t, uint32_t> index;
  std::vector<spilled_pair> pairs;
  std::vector<float> slopes;
  arc_pair_data scratch[2];
  size_t capacity = 0;

  void clear(const ellipse_detector_state& d) {
    index.clear();
    pairs.clear();
    slopes.clear();
    const size_t areas = (pixel_count(d.working_size) + kMemoArea - 1) / kMemoArea;
    capacity = areas > 1 ? size_t(d.pair_memo_size - 1) * (areas - 1) : 0;
  }
  // Once the caller's memo is full, a probe for a pair it lacks would walk nearly all of it:
  // probes stop after kProbe slots, and the keys that lie farther from their home slot go into
  // the index (as kInMemo | slot) beside the spilled pairs.
  static constexpr uint32_t kInMemo = 0x80000000u;
  static constexpr size_t kProbe = 32;
  void index_memo(const ellipse_detector_state& d) {
    const size_t n = size_t(d.pair_memo_size);
    for (size_t slot = 0; slot < n; ++slot)
      if (const uint64_t key = d.pair_keys[slot]; key && (slot + n - memo_home(d, key)) % n >= kProbe)
        index.emplace(key, kInMemo | uint32_t(slot));
  }
  const arc_pair_data* find(const ellipse_detector_state& d, uint64_t key, int which) {
    const size_t n = size_t(d.pair_memo_size);
    for (size_t k = 0, slot = memo_home(d, key); k < kProbe && k < n; ++k, slot = (slot + 1) % n)
      if (d.pair_keys[slot] == key) return &d.pair_records[slot];
    const auto it = index.find(key);
    if (it == index.end()) return nullptr;
    if (it->second & kInMemo) return &d.pair_records[it->second & ~kInMemo];
    const spilled_pair& p = pairs[it->second];
    arc_pair_data& r = scratch[which];
    r.ta = p.ta, r.tb = p.tb, r.ra = p.ra, r.rb = p.rb;
    r.ma = p.ma, r.mb = p.mb, r.centre = p.centre;
    r.na = p.na, r.nb = p.nb, r.valid = p.valid;
    std::copy_n(slopes.begin() + p.slopes, p.na, r.sa);
    std::copy_n(slopes.begin() + p.slopes + p.na, p.nb, r.sb);
    return &r;
  }
  const arc_pair_data* add(uint64_t key, arc_view e1, arc_view e2, int which) {
    arc_pair_data& r = scratch[which];
    estimate_arc_pair_centre(e1, e2, &r);
    const int32_t na = std::clamp(r.na, 0, int32_t(QV_PAIR_SLOPES)),
                  nb = std::clamp(r.nb, 0, int32_t(QV_PAIR_SLOPES));
    index.emplace(key, uint32_t(pairs.size()));
    pairs.push_back({r.ta, r.tb, r.ra, r.rb, r.ma, r.mb, r.centre, na, nb, r.valid, uint32_t(slopes.size())});
    slopes.insert(slopes.end(), r.sa, r.sa + na);
    slopes.insert(slopes.end(), r.sb, r.sb + nb);
    return &r;
  }
};
pair_spill g_spill;

// The pair's record, estimated and stored when it is new (which: the scratch record for a
// spilled pair, 0 or 1); null when the memo is missing, or full and the pair is not in it.
const arc_pair_data* memo_pair(uint64_t key, arc_view e1, arc_view e2, int which) {
  ellipse_detector_state& d = g_state;
  if (!memo_ready(d)) return nullptr;
  if (d.pair_count < d.pair_memo_size - 1) {
    const size_t slot = memo_slot(d, key);
    arc_pair_data* rec = &d.pair_records[slot];
    if (d.pair_keys[slot] == key) return rec;
    estimate_arc_pair_centre(e1, e2, rec);
    d.pair_keys[slot] = key;
    if (++d.pair_count == d.pair_memo_size - 1) g_spill.index_memo(d);
    return rec;
  }
  if (const arc_pair_data* known = g_spill.find(d, key, which)) return known;
  if (g_spill.pairs.size() < g_spill.capacity) {
    ++d.pairs_spilled;
    return g_spill.add(key, e1, e2, which);
  }
  ++d.pairs_dropped;
  return nullptr;
}

// --- centre estimation ---

int64_t side_of(int32_t q, int32_t p, int64_t dx, int64_t dy) {
  return int64_t(piece_x(q) - piece_x(p)) * dy - int64_t(piece_y(q) - piece_y(p)) * dx;
}
int sign_of(int64_t v) { return (v > 0) - (v < 0); }

struct midpoint_sink {
  vec2_f32* buf;
  int32_t capacity, count;
  void add(int32_t q, int32_t p) {
    if (count < capacity)
      buf[count++] = {(float(piece_x(q)) + float(piece_x(p))) * 0.5f,
                      (float(piece_y(q)) + float(piece_y(p))) * 0.5f};
  }
};

// Where the line through p parallel to (dx, dy) crosses the sorted arc `along`: a midpoint of
// the crossing point and p (two after an exact hit of the bisection).
void chord_midpoints(arc_view along, int32_t p, int64_t dx, int64_t dy, midpoint_sink* sink) {
  const int32_t last = along.count - 1;
  const int64_t s_first = side_of(along[0], p, dx, dy);
  if (s_first == 0) return sink->add(along[0], p);
  const int64_t s_last = side_of(along[last], p, dx, dy);
  if (s_last == 0) return sink->add(along[last], p);
  if (sign_of(s_first) == sign_of(s_last)) return;
  int32_t lo = 0, hi = last, mid = (lo + hi) / 2;
  int low_sign = sign_of(s_first);
  while (hi - lo > 2) {
    const int64_t s = side_of(along[mid], p, dx, dy);
    if (s == 0) {
      sink->add(along[mid], p);
      break;
    }
    if (sign_of(s) != low_sign) {
      hi = mid;
    } else {
      lo = mid;
      low_sign = sign_of(s);
    }
    mid = (lo + hi) / 2;
  }
  sink->add(along[mid], p);
}

// One chord direction: the reference chord from from[0] to to[H] (H = half of `to`), chords
// parallel to it through samples of `to` from H on, their crossings with `from`.
bool chord_direction(arc_view from, arc_view to, float* reference, float* slope, vec2_f32* median,
                     float* slopes, int32_t* slope_count) {
  const ellipse_detector_state& d = g_state;
  const int32_t half = to.count / 2;
  const int32_t chords = std::clamp(d.chords_per_pair, 1, int32_t(QV_PAIR_SLOPES));
  const int64_t dx = piece_x(to[half]) - piece_x(from[0]);
  const int64_t dy = piece_y(to[half]) - piece_y(from[0]);
  *reference = float(dy) / float(dx);  // a vertical chord gives an infinite slope
  *slope_count = 0;
  const int32_t samples = std::min(chords, half);
  if (samples <= 0 || from.count <= 0 || !d.midpoints) return false;
  const int32_t step = chords < half ? half / chords : 1;
  const int32_t start = chords < half ? half + step / 2 : half;
  midpoint_sink sink{d.midpoints, d.midpoint_capacity, 0};
  for (int32_t i = 0; i < samples; ++i) chord_midpoints(from, to[start + i * step], dx, dy, &sink);
  return median_slope(sink.buf, sink.count, slope, median, slopes, slope_count);
}

// Where the line through m1 with slope t1 meets the one through m2 with slope t2.
vec2_f32 line_intersection(float t1, vec2_f32 m1, float t2, vec2_f32 m2) {
  const float den = t1 - t2;
  return {(m2.y - t2 * m2.x - m1.y + t1 * m1.x) / den,
          (t1 * m2.y - t2 * m1.y + t1 * t2 * (m1.x - m2.x)) / den};
}

// --- fitting ---

// One vote of the axis ratio and orientation from two pairs of chord slopes.
void vote_ratio_and_angle(float q1, float q2, float q3, float q4) {
  const float a = q1 * q2 - q3 * q4;
  const float b = (q3 * q4 + 1) * (q1 + q2) - (q1 * q2 + 1) * (q3 + q4);
  const float k = (std::sqrt(b * b + 4 * a * a) - b) / (2 * a);
  const float z = (q1 - k) * (q2 - k) / ((1 + q1 * k) * (1 + q2 * k));
  if (!(z < 0)) return;
  float n = std::sqrt(-z);
  float angle = std::atan(k) / kDegree;
  if (n > 1) {
    n = 1 / n;
    angle += 180;
  } else {
    angle += 90;
  }
  const int32_t ni = vote_bin(std::round(100 * n), kRatioBins);
  const float r = std::round(angle);
  if (!(r >= 0 && r < 360)) return;  // atan answers (-90, 90): shifted, [0, 270]
  const int32_t ri = vote_bin(float(int32_t(r) % kAngleBins), kAngleBins);
  if (ni < 0 || ri < 0) return;
  ++g_acc.ratio[ni];
  ++g_acc.angle[ri];
}

void vote_slopes(float q1, const float* q2s, int32_t n2, float q3, const float* q4s, int32_t n4) {
  for (int32_t u = 0; u < n2; ++u)
    for (int32_t v = 0; v < n4; ++v) vote_ratio_and_angle(q1, q2s[u], q3, q4s[v]);
}

template <class F>
void for_each_arc_point(const arc_view arcs[3], F&& f) {
  for (int a = 0; a < 3; ++a)
    for (int32_t i = 0; i < arcs[a].count; ++i) f(unpack(arcs[a].points[i]));
}

// The semi-major axis voted by every arc point for axis ratio n and orientation rho.
int32_t vote_major_axis(vec2_f32 c, const arc_view arcs[3], float n, float rho) {
  std::vector<int32_t>& bins = g_acc.axis;
  std::fill(bins.begin(), bins.end(), 0);
  const float k = std::tan(rho), s = 1 / std::sqrt(k * k + 1), cr = std::cos(rho);
  const float n2 = n * n, den = n2 * (1 + k * k);
  for_each_arc_point(arcs, [&](point_f p) {
    const float dx = p.x - c.x, dy = p.y - c.y;
    const float u = (dx + dy * k) * s, v = (dy - dx * k) * s;
    const float ax = std::sqrt((u * u * n2 + v * v) / den);
    const int32_t bin = vote_bin(std::round(std::fabs(ax / cr)), int32_t(bins.size()));
    if (bin >= 0) ++bins[size_t(bin)];
  });
  return bins.empty() ? 0 : first_largest_bin(bins.data(), int32_t(bins.size()));
}

point_f rotate(point_f p, vec2_f32 c, float cos_o, float sin_o) {
  const float tx = p.x - c.x, ty = p.y - c.y;
  return {tx * cos_o - ty * sin_o, tx * sin_o + ty * cos_o};
}

// Fraction of the arcs' points on the ellipse (centre c, semi-axes a, b, orientation o).
float contour_fraction(vec2_f32 c, const arc_view arcs[3], float a, float b, float o) {
  const float co = std::cos(-o), so = std::sin(-o), a2 = a * a, b2 = b * b;
  int32_t on = 0, total = 0;
  for_each_arc_point(arcs, [&](point_f p) {
    const point_f r = rotate(p, c, co, so);
    on += std::fabs(r.x * r.x / a2 + r.y * r.y / b2 - 1) < g_state.distance_to_contour;
    ++total;
  });
  return on ? float(on) / float(total) : 0.0f;
}

// How much of the ellipse the three arcs span, from their end points.
float arc_coverage(vec2_f32 c, const arc_view arcs[3], float a, float b, float o) {
  const float co = std::cos(-o), so = std::sin(-o);
  float sum = 0;
  for (int i = 0; i < 3; ++i) {
    const point_f p1 = rotate(unpack(arcs[i].points[0]), c, co, so);
    const point_f p2 = rotate(unpack(arcs[i].points[arcs[i].count - 1]), c, co, so);
    sum += std::fabs(p2.x - p1.x) + std::fabs(p2.y - p1.y);
  }
  return std::min(1.0f, sum / (3 * (a + b)));
}

void append(ellipse_list* list, const ellipse_candidate& e) {
  if (list->items && list->count >= 0 && list->count < list->capacity) list->items[list->count++] = e;
}

// --- arcs ---

struct arc_classes {
  edge_piece* c[4] = {nullptr, nullptr, nullptr, nullptr};  // classes 1 to 4
  ~arc_classes() {
    for (auto& list : c) release_component_list(&list);
  }
};

void add_reference(edge_piece** list, edge_piece piece) {
  edge_piece* slot = static_cast<edge_piece*>(rcm_insert(list, rcm_length(*list), 1, sizeof(edge_piece)));
  if (!slot) return;
  *slot = static_cast<edge_piece>(rcm_ref(piece));
  if (!*slot) rcm_delete(list, -1);
}

// Convexity of a sorted piece from the pixels above and below its chord's bounding box:
// positive when more lie below (the side of map A's class 1 and map B's class 4).
int64_t below_minus_above(const int32_t* p, int32_t n, bool map_a) {
  const int32_t lx = piece_x(p[0]), ly = piece_y(p[0]);
  int64_t top = 0;
  for (int32_t k = 1; k < n; ++k)
    if (piece_x(p[k]) != piece_x(p[k - 1])) top += map_a ? piece_y(p[k]) - ly : ly - piece_y(p[k]);
  const int64_t w = std::abs(piece_x(p[n - 1]) - lx) + 1, h = std::abs(piece_y(p[n - 1]) - ly) + 1;
  const int64_t bottom = w * h - n - top;
  return bottom - top;
}

void extract_arcs(uint8_t* map, bool map_a, edge_piece** convex_down, edge_piece** convex_up) {
  const ellipse_detector_state& d = g_state;
  edge_piece* pieces = nullptr;
  label_components(map, d.working_size, &pieces, d.min_arc_length);
  for (int32_t i = 0; i < rcm_length(pieces); ++i) {
    int32_t* p = pieces[i];
    const int32_t n = rcm_length(p);
    const arc_extent_t e = arc_extent(p, n);
    if (float(std::min(e.chord, e.deviation)) < d.min_arc_side) continue;
    std::sort(p, p + n, [map_a](int32_t u, int32_t v) {
      if (piece_x(u) != piece_x(v)) return piece_x(u) < piece_x(v);
      return map_a ? piece_y(u) < piece_y(v) : piece_y(u) > piece_y(v);
    });
    const int64_t balance = below_minus_above(p, n, map_a);
    if (balance > 0) add_reference(convex_down, p);
    if (balance < 0) add_reference(convex_up, p);
  }
  release_component_list(&pieces);
}

// --- triplets ---

arc_view forward(const edge_piece p) { return {p, rcm_length(p), false}; }
arc_view backward(const edge_piece p) { return {p, rcm_length(p), true}; }
point_f first_of(const edge_piece p) { return unpack(p[0]); }
point_f last_of(const edge_piece p) { return unpack(p[rcm_length(p) - 1]); }

// One pair of a triplet: its memo key and the arcs in the order the estimation takes them.
struct pair_request {
  uint64_t key;
  arc_view e1, e2;
};

// A position test of a triplet pass: the pass skips arc `other` when the given end point's
// coordinate of `other` lies beyond that of arc i by more than the position offset.
struct position_test {
  bool other_last, i_last;  // which end points: first or last sorted point
  bool along_y;             // the coordinate compared
  bool greater;             // skip when other > i + offset (else when other < i - offset)
};

// How a pass hands a pair to the centre estimation: which arc comes first and which are
// walked backwards.
struct pair_order {
  bool i_first, reverse_i, reverse_other;
};

// One triplet pass: arcs i, j, k of three classes (1 to 4), the tests that skip j and k, the
// argument orders of the pairs (i, j) and (i, k).
struct triplet_pass {
  int class_i, class_j, class_k;
  position_test skip_j, skip_k;
  pair_order pair_ij, pair_ik;
};

constexpr triplet_pass kTripletPasses[4] = {
    // 1, 2, 4: pair (1,2) = centre(j, reversed i), pair (1,4) = centre(i, k)
    {1,
     2,
     4,
     {true, false, false, true},
     {true, true, true, false},
     {false, true, false},
     {true, false, false}},
    // 2, 3, 1: pair (2,3) = centre(reversed i, reversed j), pair (1,2) = centre(i, reversed k)
    {2,
     3,
     1,
     {false, false, true, false},
     {false, true, false, false},
     {true, true, true},
     {true, false, true}},
    // 3, 4, 2: pair (3,4) = centre(i, reversed j), pair (2,3) = centre(reversed i, reversed k)
    {3,
     4,
     2,
     {false, true, false, false},
     {false, false, true, true},
     {true, false, true},
     {true, true, true}},
    // 4, 1, 3: pair (1,4) = centre(i, j), pair (3,4) = centre(reversed i, k)
    {4,
     1,
     3,
     {true, true, true, true},
     {true, false, false, true},
     {true, false, false},
     {true, true, false}},
};

bool skips(const position_test& t, edge_piece i, edge_piece other, float off) {
  const point_f po = t.other_last ? last_of(other) : first_of(other);
  const point_f pi = t.i_last ? last_of(i) : first_of(i);
  const float o = t.along_y ? po.y : po.x, v = t.along_y ? pi.y : pi.x;
  return t.greater ? o > v + off : o < v - off;
}

// The memo code of the pair of two classes: (1,2), (1,4), (2,3) or (3,4).
pair_code code_of(int class_u, int class_v) {
  const int lo = std::min(class_u, class_v), hi = std::max(class_u, class_v);
  if (lo == 1) return hi == 2 ? kPair12 : kPair14;
  return lo == 2 ? kPair23 : kPair34;
}

// The pair of arc i (index ii of class_i) with another arc (index io of class_o), keyed by the
// lower class's index first.
pair_request request(pair_order order, int class_i, int32_t ii, edge_piece i, int class_o, int32_t io,
                     edge_piece other) {
  const uint64_t key = class_i < class_o ? pair_key(code_of(class_i, class_o), ii, io)
                                         : pair_key(code_of(class_i, class_o), io, ii);
  const arc_view vi = order.reverse_i ? backward(i) : forward(i);
  const arc_view vo = order.reverse_other ? backward(other) : forward(other);
  return order.i_first ? pair_request{key, vi, vo} : pair_request{key, vo, vi};
}

// One triplet pass: every arc triplet of its classes that the position tests keep, with both
// pair records valid and their centres close, is fitted.
void run_triplets(const triplet_pass& pass, arc_classes& arcs, ellipse_list* list) {
  const ellipse_detector_state& d = g_state;
  const float max_d2 = d.max_centre_distance * d.max_centre_distance, off = d.position_offset;
  edge_piece *ci = arcs.c[pass.class_i - 1], *cj = arcs.c[pass.class_j - 1], *ck = arcs.c[pass.class_k - 1];
  for (int32_t i = 0; i < rcm_length(ci); ++i)
    for (int32_t j = 0; j < rcm_length(cj); ++j) {
      if (skips(pass.skip_j, ci[i], cj[j], off)) continue;
      const pair_request rij = request(pass.pair_ij, pass.class_i, i, ci[i], pass.class_j, j, cj[j]);
      const arc_pair_data* pij = memo_pair(rij.key, rij.e1, rij.e2, 0);
      if (!pij || !pij->valid) continue;
      for (int32_t k = 0; k < rcm_length(ck); ++k) {
        if (skips(pass.skip_k, ci[i], ck[k], off)) continue;
        const pair_request rik = request(pass.pair_ik, pass.class_i, i, ci[i], pass.class_k, k, ck[k]);
        const arc_pair_data* pik = memo_pair(rik.key, rik.e1, rik.e2, 1);
        if (!pik) break;  // memo full
        if (!pik->valid) continue;
        const float dx = pij->centre.x - pik->centre.x, dy = pij->centre.y - pik->centre.y;
        if (!(dx * dx + dy * dy <= max_d2)) continue;
        const vec2_f32 c = combine_pair_centres(*pij, *pik);
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;
        const arc_view fitted[3] = {forward(ci[i]), forward(cj[j]), forward(ck[k])};
        ellipse_candidate e;
        if (fit_ellipse_from_arcs(c, fitted, *pij, *pik, &e)) append(list, e);
      }
    }
}

void triplets_124(arc_classes& a, ellipse_list* list) { run_triplets(kTripletPasses[0], a, list); }
void triplets_231(arc_classes& a, ellipse_list* list) { run_triplets(kTripletPasses[1], a, list); }
void triplets_342(arc_classes& a, ellipse_list* list) { run_triplets(kTripletPasses[2], a, list); }
void triplets_413(arc_classes& a, ellipse_list* list) { run_triplets(kTripletPasses[3], a, list); }

// --- sorting and clustering ---

bool ranks_before(const ellipse_candidate& e, const ellipse_candidate& current) {
  return e.a > 0 && e.b > 0 && e.score > current.score;
}

// Selection exchange: each later ellipse that outranks the one at i is swapped into i.
void sort_by_score(ellipse_list* list) {
  ellipse_candidate* e = list->items;
  for (int32_t i = 0; i < list->count; ++i)
    for (int32_t j = i + 1; j < list->count; ++j)
      if (ranks_before(e[j], e[i])) std::swap(e[i], e[j]);
}

float half_turn_angle(float rho) {
  float r = std::fmod(rho + 2 * kPi, 2 * kPi);
  if (r >= kPi) r -= kPi;
  return r;
}

bool differ_by_more_than(float u, float v, float fraction) {
  return std::fabs(u - v) / std::min(u, v) > fraction;
}

bool distinct_ellipses(const ellipse_candidate& e1, const ellipse_candidate& e2) {
  const float dx = e1.xc - e2.xc, dy = e1.yc - e2.yc, near = 0.1f * std::min(e1.b, e2.b);
  if (dx * dx + dy * dy > near * near) return true;
  if (differ_by_more_than(e1.a, e2.a, 0.1f) || differ_by_more_than(e1.b, e2.b, 0.1f)) return true;
  const float t = std::fabs(half_turn_angle(e1.rho) - half_turn_angle(e2.rho));
  const float turn = std::min(t, kPi - t) / kPi;
  return turn > 0.1f && e1.b / e1.a < 0.9f && e2.b / e2.a < 0.9f;
}

bool centres_apart(const ellipse_candidate& e1, const ellipse_candidate& e2) {
  return std::fabs(e1.xc - e2.xc) > 5 || std::fabs(e1.yc - e2.yc) > 5;
}

int32_t larger_axis(const ellipse_candidate& e) { return int32_t(std::max(e.a, e.b)); }

}  // namespace

ellipse_detector_state* ellipse_detector() { return &g_state; }

void label_components(uint8_t* map, size2_i16 size, edge_piece** list, int32_t min_length) {
  if (!map || !list || !pixel_count(size)) return;
  const int32_t w = size.width, h = size.height;
  std::vector<int32_t> stack, piece;
  stack.reserve(100);
  for (int32_t y0 = 0; y0 < h; ++y0)
    // the fill clears pixels ahead in the row, so each next start is looked for afresh
    for (int32_t x0 = next_set_byte(map + size_t(y0) * w, 0, w); x0 < w;
         x0 = next_set_byte(map + size_t(y0) * w, x0 + 1, w)) {
      piece.clear();
      stack.push_back((y0 << 16) | x0);
      while (!stack.empty()) {
        const int32_t p = stack.back();
        stack.pop_back();
        const int32_t x = piece_x(p), y = piece_y(p);
        if (!map[size_t(y) * w + x]) continue;
        piece.push_back(p);
        map[size_t(y) * w + x] = 0;
        // pushed up-left first, down-right last: down-right is followed first
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int32_t u = x + dx, v = y + dy;
            if ((dx || dy) && u >= 0 && v >= 0 && u < w && v < h && map[size_t(v) * w + u])
              stack.push_back((v << 16) | u);
          }
      }
      if (int32_t(piece.size()) < min_length || piece.empty()) continue;
      rcm_header* block = rcm_alloc(int32_t(piece.size()), sizeof(int32_t));
      if (!block) continue;
      std::memcpy(rcm_data(block), piece.data(), piece.size() * sizeof(int32_t));
      edge_piece* slot = static_cast<edge_piece*>(rcm_insert(list, rcm_length(*list), 1, sizeof(edge_piece)));
      edge_piece points = static_cast<edge_piece>(rcm_data(block));
      if (slot)
        *slot = points;
      else
        rcm_free(&points);
    }
}

void release_component_list(edge_piece** list) {
  if (!list) return;
  for (int32_t i = 0; i < rcm_length(*list); ++i) rcm_free(&(*list)[i]);
  rcm_free(list);
}

arc_extent_t arc_extent(const int32_t* p, int32_t n) {
  arc_extent_t e{0, 0};
  if (!p || n <= 0) return e;
  int32_t lo = 0, hi = 0, hi_x = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (piece_x(p[i]) < piece_x(p[lo])) lo = i;
    if (piece_x(p[i]) > hi_x) hi = i, hi_x = piece_x(p[i]);
  }
  const float x0 = float(piece_x(p[lo])), y0 = float(piece_y(p[lo]));
  const float dx = float(piece_x(p[hi])) - x0, dy = float(piece_y(p[hi])) - y0;
  e.chord = int16_t(std::min(32767.0f, std::sqrt(dx * dx + dy * dy)));
  const float slope = dx != 0 ? dy / dx : 0.0f, norm = std::sqrt(slope * slope + 1);
  float worst = 0;
  for (int32_t i = 0; i < n; ++i)
    worst =
        std::max(worst, std::fabs(slope * (float(piece_x(p[i])) - x0) - (float(piece_y(p[i])) - y0)) / norm);
  e.deviation = int16_t(std::min(32767.0f, worst));
  return e;
}

void ellipse_edge_maps(const uint8_t* image, uint8_t* map_a, uint8_t* map_b) {
  const size2_i16 s = g_state.working_size;
  const size_t n = pixel_count(s);
  if (!image || !map_a || !map_b || !n) return;
  uint8_t *smooth = zero_framed(g_work.smooth, s), *edges = zero_framed(g_work.edges, s);
  int32_t *gx = zero_framed(g_work.gx, s), *gy = zero_framed(g_work.gy, s);
  // the maps need only each edge pixel's signs: a byte of facts instead of two stored gradients
  uint8_t* facts = zero_framed(g_work.facts, s);
  gaussian_blur_5x5(image, smooth, s);
  roi_t roi{};
  roi_zero(&roi, uint16_t(s.width), uint16_t(s.height), 1, uint16_t(s.width));
  roi_add_rect(&roi, tag_rect_i16{3, 3, int16_t(s.width - 3), int16_t(s.height - 3)});
  canny_edges_and_facts(edges, gx, gy, facts, smooth, &roi, 3);
  roi_free(&roi);
  // only edge pixels mark a map, and they are few: the walk skips the rest 32 at a time
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* row = edges + size_t(y) * s.width;
    for_each_set_byte(row, 0, s.width, [&](int x) {
      const size_t i = size_t(y) * s.width + size_t(x);
      const uint8_t f = facts[i];
      if (f & kGradZero) return;
      (bool(f & kGradXNegative) != bool(f & kGradYNegative) ? map_a : map_b)[i] = 255;
    });
  }
}

void extract_arcs_13(uint8_t* map_a, edge_piece** class1, edge_piece** class3) {
  extract_arcs(map_a, true, class1, class3);
}

void extract_arcs_24(uint8_t* map_b, edge_piece** class2, edge_piece** class4) {
  extract_arcs(map_b, false, class4, class2);
}

void sort_floats(float* v, int32_t n) {
  // insertion sort: a few dozen values, and NaN cannot send it out of bounds
  for (int32_t i = 1; i < n; ++i) {
    const float x = v[i];
    int32_t j = i;
    for (; j > 0 && x < v[j - 1]; --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

bool median_slope(const vec2_f32* m, int32_t count, float* slope, vec2_f32* median, float* slopes,
                  int32_t* slope_count) {
  *slope_count = 0;
  if (count < 2) return false;
  const int32_t half = std::min(count / 2, int32_t(QV_PAIR_SLOPES));
  float xs[2 * QV_PAIR_SLOPES], ys[2 * QV_PAIR_SLOPES];
  for (int32_t i = 0; i < half; ++i) {
    float dx = m[half + i].x - m[i].x;
    if (dx == 0) dx = 0.00001f;
    slopes[i] = (m[half + i].y - m[i].y) / dx;
  }
  for (int32_t i = 0; i < 2 * half; ++i) xs[i] = m[i].x, ys[i] = m[i].y;
  sort_floats(slopes, half);
  sort_floats(xs, 2 * half);
  sort_floats(ys, 2 * half);
  *slope = slopes[half / 2];
  *median = {xs[half], ys[half]};
  *slope_count = half;
  return true;
}

void estimate_arc_pair_centre(arc_view e1, arc_view e2, arc_pair_data* out) {
  out->valid = 0;
  out->na = out->nb = 0;
  if (e1.count <= 0 || e2.count <= 0) return;
  if (!chord_direction(e1, e2, &out->ra, &out->ta, &out->ma, out->sa, &out->na)) return;
  // direction b: chord e1[H1] to e2[0], samples of e1, the search along e2 (the chord taken
  // from e2[0] has the same slope and only flips every side sign)
  if (!chord_direction(e2, e1, &out->rb, &out->tb, &out->mb, out->sb, &out->nb)) return;
  if (out->ta == out->tb) return;
  out->centre = line_intersection(out->ta, out->ma, out->tb, out->mb);
  out->valid = 1;
}

vec2_f32 combine_pair_centres(const arc_pair_data& p1, const arc_pair_data& p2) {
  const vec2_f32 c[7] = {p1.centre,
                         p2.centre,
                         line_intersection(p1.ta, p1.ma, p2.ta, p2.ma),
                         line_intersection(p1.ta, p1.ma, p2.tb, p2.mb),
                         line_intersection(p1.tb, p1.mb, p2.tb, p2.mb),
                         line_intersection(p1.tb, p1.mb, p2.ta, p2.ma),
                         {(p1.centre.x + p2.centre.x) * 0.5f, (p1.centre.y + p2.centre.y) * 0.5f}};
  float xs[7], ys[7];
  for (int i = 0; i < 7; ++i) xs[i] = c[i].x, ys[i] = c[i].y;
  sort_floats(xs, 7);
  sort_floats(ys, 7);
  return {xs[3], ys[3]};
}

bool fit_ellipse_from_arcs(vec2_f32 c, const arc_view arcs[3], const arc_pair_data& p1,
                           const arc_pair_data& p2, ellipse_candidate* out) {
  std::fill(std::begin(g_acc.ratio), std::end(g_acc.ratio), 0);
  std::fill(std::begin(g_acc.angle), std::end(g_acc.angle), 0);
  for (int i = 0; i < 3; ++i)
    if (!arcs[i].points || arcs[i].count <= 0) return false;
  const int32_t na1 = std::clamp(p1.na, 0, int32_t(QV_PAIR_SLOPES)),
                nb1 = std::clamp(p1.nb, 0, int32_t(QV_PAIR_SLOPES));
  const int32_t na2 = std::clamp(p2.na, 0, int32_t(QV_PAIR_SLOPES)),
                nb2 = std::clamp(p2.nb, 0, int32_t(QV_PAIR_SLOPES));
  vote_slopes(p1.ra, p1.sa, na1, p2.ra, p2.sa, na2);
  vote_slopes(p1.ra, p1.sa, na1, p2.rb, p2.sb, nb2);
  vote_slopes(p1.rb, p1.sb, nb1, p2.ra, p2.sa, na2);
  vote_slopes(p1.rb, p1.sb, nb1, p2.rb, p2.sb, nb2);
  const float n = float(first_largest_bin(g_acc.ratio, kRatioBins)) * 0.01f;
  if (n == 0) return false;
  const float rho = (float(first_largest_bin(g_acc.angle, kAngleBins)) + 90) * kDegree;
  const float a = float(vote_major_axis(c, arcs, n, rho));
  const float b = std::fabs(a * n);
  if (!(a > 0 && b > 0)) return false;
  const float o = std::fmod(rho + 2 * kPi, kPi);
  const float fraction = contour_fraction(c, arcs, a, b, o);
  if (fraction == 0 || fraction < g_state.min_score) return false;
  const float rel = arc_coverage(c, arcs, a, b, o);
  if (rel < g_state.min_reliability) return false;
  *out = {c.x, c.y, a, b, o, (fraction + rel) / 2};
  return true;
}

void merge_ellipse_candidates(ellipse_list* list) {
  if (!list || !list->items || list->count <= 1) return;
  ellipse_candidate* e = list->items;
  int32_t kept = 1;
  for (int32_t i = 1; i < list->count; ++i) {
    bool distinct = true;
    for (int32_t k = 0; k < kept && distinct; ++k) distinct = distinct_ellipses(e[i], e[k]);
    if (distinct) e[kept++] = e[i];
  }
  list->count = kept;
}

void detect_ellipses(const uint8_t* image, size2_i16 size, ellipse_list* list) {
  ellipse_detector_state& d = g_state;
  d.working_size = size;
  const size_t n = pixel_count(size);
  if (!image || !list || !list->items || !n) return;
  memo_clear(d);
  g_spill.clear(d);
  g_acc.axis.assign(size_t(std::min(size.width, size.height)), 0);
  d.max_centre_distance =
      0.05f * std::sqrt(float(size.width) * size.width + float(size.height) * size.height);
  uint8_t *map_a = clear_map(g_work.map_a, n), *map_b = clear_map(g_work.map_b, n);
  ellipse_edge_maps(image, map_a, map_b);
  arc_classes arcs;
  extract_arcs_13(map_a, &arcs.c[0], &arcs.c[2]);
  extract_arcs_24(map_b, &arcs.c[1], &arcs.c[3]);
  triplets_124(arcs, list);
  triplets_231(arcs, list);
  triplets_342(arcs, list);
  triplets_413(arcs, list);
  sort_by_score(list);
  merge_ellipse_candidates(list);
}

int32_t select_distinct_ellipses(const ellipse_list* list, ellipse_candidate out[4]) {
  if (!list || !list->items || list->count <= 0 || !out) return 0;
  const ellipse_candidate* e = list->items;
  int32_t at[4] = {0, -1, -1, -1}, found = 1;
  for (int32_t i = 1; i < list->count && found < 4; ++i) {
    bool apart = true;
    for (int32_t k = 0; k < found && apart; ++k) apart = centres_apart(e[i], e[at[k]]);
    if (apart) at[found++] = i;
  }
  if (found == 4) {
    const int32_t m = (larger_axis(e[at[0]]) + larger_axis(e[at[1]]) + larger_axis(e[at[2]])) / 3;
    // an outsized fourth is replaced by the ellipses after it, whatever their centres
    while (float(larger_axis(e[at[3]])) > 1.5f * float(m) && at[3] + 1 < list->count) ++at[3];
  }
  for (int32_t k = 0; k < found; ++k) out[k] = e[at[k]];
  if (found < 4) return found;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (out[j].xc < out[i].xc) std::swap(out[i], out[j]);
  if (out[0].yc > out[1].yc) std::swap(out[0], out[1]);
  if (out[2].yc > out[3].yc) std::swap(out[2], out[3]);
  return 4;
}

}  // namespace qv
