#include "qvx/image/qvx_rect_marker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "image/qvx_image.h"
#include "qvx/cpu_path.h"
#include "qvx/image/qvx_byte_scan.h"
#include "qvx/image/qvx_filter.h"

namespace qv {

namespace {

rect_detector_state g_detector = {{0, 0}, 8, 10.0f, {0, 0}, nullptr, nullptr, {}, nullptr, nullptr, {}, {}};

size_t pixel_count(size2_i16 s) {
  return s.width > 0 && s.height > 0 ? size_t(s.width) * size_t(s.height) : 0;
}

bool scratch_fits(const rect_detector_state& d, size2_i16 s) {
  return d.blurred && s.width > 0 && s.height > 0 && s.width <= d.allocated_size.width &&
         s.height <= d.allocated_size.height;
}

// Zeroes the frame of a working-size image outside [x0, W - x0) x [y0, H - y0): the part of it
// a filter leaves as it is.
template <typename T>
void clear_frame(T* image, int W, int H, int x0, int y0) {
  std::fill_n(image, size_t(y0) * W, T(0));
  std::fill_n(image + size_t(H - y0) * W, size_t(y0) * W, T(0));
  for (int y = y0; y < H - y0; ++y) {
    std::fill_n(image + size_t(y) * W, x0, T(0));
    std::fill_n(image + size_t(y) * W + (W - x0), x0, T(0));
  }
}

// The working size whose gradient frames are known to be zero: Canny never writes them, so
// they stay so until the size or the scratch changes (0 x 0: not known).
size2_i16 g_gradient_frames_clear = {0, 0};

// gradient_facts of the detector's gradients, working size, allocated with the scratch: the
// sort reads this byte of each edge pixel instead of both 32-bit gradients, which by then have
// left the cache. Its frame is cleared with the gradients' (the facts of zero gradients).
uint8_t* g_gradient_facts = nullptr;

// Which of the detector's four maps are known to be zero over their whole allocation: the
// detection then lists each map's pixels as it sets them, and the segmentation visits the
// list instead of scanning the map (4 MB a frame, nearly all zero). Known after allocation
// and after a listed segmentation that skipped no row; a full segment list leaves the rest of
// its row set, and any other writer of maps makes them unknown.
bool g_maps_clear[4] = {false, false, false, false};

// The four sides' pixels as bits, one plane a side of allocated-size rows of 64-bit words,
// zero between detections: a detection whose maps are all clear sets and takes its pixels
// here instead of in the byte maps, so that the sort and the blob fill meet 512 KB (which the
// cache holds) where the byte maps are 4 MB, missed on nearly every pixel set.
uint64_t* g_side_bits = nullptr;
size_t g_side_words_per_row = 0;

size_t side_plane_words(size2_i16 s) { return size_t(s.height) * ((size_t(s.width) + 63) / 64); }

void forget_clear_maps() { std::fill(std::begin(g_maps_clear), std::end(g_maps_clear), false); }

// The edge detector's region: (3, 3) .. (width - 3, height - 3) of the working size.
struct canny_region {
  roi_t roi{};
  explicit canny_region(size2_i16 s) {
    roi_zero(&roi, uint16_t(s.width), uint16_t(s.height), 1, uint16_t(s.width));
    roi_add_rect(&roi, tag_rect_i16{3, 3, int16_t(s.width - 3), int16_t(s.height - 3)});
  }
  ~canny_region() { roi_free(&roi); }
  canny_region(const canny_region&) = delete;
  canny_region& operator=(const canny_region&) = delete;
};

// Canny over the region of the smoothed image into the detector's edge image and gradient
// facts; the gradient planes serve as its scratch (rect_detector_gradients makes them). Canny
// writes the edges of rows 2 .. height - 3 and columns 1 .. width - 2 whole; only the frames
// around them are cleared, so that nothing of an earlier request remains. The gradients'
// frames, which Canny reads as they are (a column of cache lines each, touched row by row),
// are cleared only when the size changed since they last were.
void detector_edges(rect_detector_state& d) {
  const size2_i16 s = d.working_size;
  if (s.width < 7 || s.height < 7) {
    const size_t n = pixel_count(s);
    std::memset(d.edges, 0, n);
    std::memset(d.gx, 0, n * sizeof(int32_t));
    std::memset(d.gy, 0, n * sizeof(int32_t));
    std::memset(g_gradient_facts, 0, n);
    g_gradient_frames_clear = {0, 0};
  } else {
    clear_frame(d.edges, s.width, s.height, 1, 2);
    if (g_gradient_frames_clear.width != s.width || g_gradient_frames_clear.height != s.height) {
      clear_frame(d.gx, s.width, s.height, 3, 3);
      clear_frame(d.gy, s.width, s.height, 3, 3);
      clear_frame(g_gradient_facts, s.width, s.height, 3, 3);
      g_gradient_frames_clear = s;
    }
  }
  canny_region region(s);
  canny_edges_and_facts(d.edges, d.gx, d.gy, g_gradient_facts, d.blurred, &region.roi, 3);
}

}  // namespace

rect_detector_state* rect_detector() { return &g_detector; }

void rect_detector_gradients() {
  rect_detector_state& d = g_detector;
  const size2_i16 s = d.working_size;
  if (!scratch_fits(d, s) || s.width < 7 || s.height < 7) return;  // smaller: all zero already
  // the frames are zero as Canny needs them; the Sobel pass writes the whole region
  canny_region region(s);
  sobel_gradients(d.gx, d.gy, d.blurred, &region.roi);
}

void marker_detector_free() {
  rect_detector_state& d = g_detector;
  std::free(d.blurred);
  std::free(d.edges);
  for (auto*& m : d.maps) std::free(std::exchange(m, nullptr));
  std::free(d.gx);
  std::free(d.gy);
  std::free(std::exchange(g_gradient_facts, nullptr));
  std::free(std::exchange(g_side_bits, nullptr));
  g_side_words_per_row = 0;
  for (auto*& l : d.pieces) std::free(std::exchange(l, nullptr));
  for (auto*& l : d.segments) std::free(std::exchange(l, nullptr));
  d.blurred = d.edges = nullptr;
  d.gx = d.gy = nullptr;
  d.allocated_size = {0, 0};
  g_gradient_frames_clear = {0, 0};
  forget_clear_maps();
}

void marker_detector_alloc() {
  marker_detector_free();
  rect_detector_state& d = g_detector;
  const size_t n = pixel_count(d.working_size);
  if (!n) return;
  bool ok = (d.blurred = static_cast<uint8_t*>(std::calloc(n, 1))) &&
            (d.edges = static_cast<uint8_t*>(std::calloc(n, 1))) &&
            (d.gx = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)))) &&
            (d.gy = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)))) &&
            (g_gradient_facts = static_cast<uint8_t*>(std::calloc(n, 1))) &&
            (g_side_bits = static_cast<uint64_t*>(std::calloc(4 * side_plane_words(d.working_size), 8)));
  for (auto*& m : d.maps) ok = ok && (m = static_cast<uint8_t*>(std::calloc(n, 1)));
  for (auto*& l : d.pieces) ok = ok && (l = static_cast<edge_segment_list*>(std::calloc(1, sizeof *l)));
  for (auto*& l : d.segments) ok = ok && (l = static_cast<edge_segment_list*>(std::calloc(1, sizeof *l)));
  if (!ok) {
    marker_detector_free();
    return;
  }
  d.allocated_size = d.working_size;
  g_side_words_per_row = (size_t(d.working_size.width) + 63) / 64;
  std::fill(std::begin(g_maps_clear), std::end(g_maps_clear), true);  // calloc's zeroes
}

namespace {

// Classifier 1's choice of map (0 left, 1 right, 2 top, 3 bottom) by five facts about an edge
// pixel (its gradient_facts and its half of the image), so that the sort takes no branch on
// gradients that a picture makes unpredictable.
enum : int { kRightHalf = 32 };

constexpr uint8_t side_of(int k) {
  const bool xn = k & kGradXNegative, yn = k & kGradYNegative;
  if (!(k & kGradBothLarge)) return (k & kGradXBeyondY) ? (xn ? 0 : 1) : (yn ? 2 : 3);
  // both components exceed the limit, so neither is zero: their signs decide
  if (!(k & kRightHalf)) return (!xn && !yn) ? 1 : (xn && yn) ? 0 : (xn && !yn) ? 2 : 3;
  return (!xn && yn) ? 1 : (xn && !yn) ? 0 : (xn && yn) ? 2 : 3;
}

struct side_table {
  uint8_t side[64];  // kGradZero does not matter: a zero component is the smaller one
  constexpr side_table() : side{} {
    for (int k = 0; k < 64; ++k) side[k] = side_of(k);
  }
};
constexpr side_table kSides;

}  // namespace

namespace {

// The pixels of each of the four maps in raster order, as y << 16 | x, as the detection set
// them (kept between calls: the detector runs one detection at a time).
using side_lists = std::vector<int32_t>[4];
side_lists& side_pixels() {
  static side_lists lists;
  return lists;
}

// A side map as the segmentation reads and clears it: bytes (the interface's maps) or one
// plane of g_side_bits.
struct byte_side_map {
  uint8_t* bytes;
  int W;
  uint8_t& at(int x, int y) const { return bytes[size_t(y) * size_t(W) + size_t(x)]; }
  bool has(int x, int y) const { return at(x, y) != 0; }
  bool take(int x, int y) const {
    uint8_t& b = at(x, y);
    const bool was = b != 0;
    b = 0;
    return was;
  }
};

struct bit_side_map {
  uint64_t* words;
  size_t words_per_row;
  uint64_t& word(int x, int y) const { return words[size_t(y) * words_per_row + (unsigned(x) >> 6)]; }
  static uint64_t bit(int x) { return uint64_t(1) << (x & 63); }
  bool has(int x, int y) const { return (word(x, y) & bit(x)) != 0; }
  bool take(int x, int y) const {
    uint64_t& w = word(x, y);
    const bool was = (w & bit(x)) != 0;
    w &= ~bit(x);
    return was;
  }
  void set(int x, int y) const { word(x, y) |= bit(x); }
};

bit_side_map side_bits(int side) {
  return {g_side_bits + size_t(side) * side_plane_words(g_detector.allocated_size), g_side_words_per_row};
}

// Rows ahead of the sort whose facts it asks the cache for: it reads only the edge pixels'
// bytes, too sparse a pattern for the processor's prefetcher to follow.
constexpr int kFactsRowsAhead = 8;

// The side (0 left, 1 right, 2 top, 3 bottom) of edge pixel x of a row of width W by its facts.
inline int side_at(const uint8_t* row_facts, int x, int W) {
  return kSides.side[row_facts[x] | (x >= W / 2 ? kRightHalf : 0)];
}

// Classifier 1 row by row: sort_row(edge row, facts row, y) for every row of the edge image, in
// order. False when nothing could be classified.
template <class SortRow>
bool sort_edge_rows(const uint8_t* image, SortRow&& sort_row) {
  rect_detector_state& d = g_detector;
  const size2_i16 s = d.working_size;
  if (!image || !scratch_fits(d, s)) return false;
  gaussian_blur_5x5(image, d.blurred, s);
  detector_edges(d);
  const int W = s.width, H = s.height;
  for (int y = 0; y < H; ++y) {
    const uint8_t* row_facts = g_gradient_facts + size_t(y) * W;
    if (y + kFactsRowsAhead < H)
      for (int x = 0; x < W; x += 64) __builtin_prefetch(row_facts + size_t(kFactsRowsAhead) * W + x);
    sort_row(d.edges + size_t(y) * W, row_facts, y);
  }
  return true;
}

// Classifier 1: mark(side, x, y) for every edge pixel in raster order.
template <class Mark>
bool sort_edges_by_side(const uint8_t* image, Mark&& mark) {
  const int W = g_detector.working_size.width;
  return sort_edge_rows(image, [&](const uint8_t* row, const uint8_t* row_facts, int y) {
    for_each_set_byte(row, 0, W, [&](int x) { mark(side_at(row_facts, x, W), x, y); });
  });
}

}  // namespace

void classify_edge_directions(const uint8_t* image, uint8_t* left, uint8_t* right, uint8_t* top,
                              uint8_t* bottom) {
  forget_clear_maps();
  if (!left || !right || !top || !bottom) return;
  uint8_t* const maps[4] = {left, right, top, bottom};
  const int W = g_detector.working_size.width;
  sort_edges_by_side(image, [&](int side, int x, int y) { maps[side][size_t(y) * W + size_t(x)] = 1; });
}

namespace {

enum edge_pattern { kNothing = 0, kHorizontal = 1, kVertical = 2 };

// The edge neighbourhood of one pixel: E(dx, dy), false outside the image.
struct edge_window {
  const uint8_t* edges;
  int W, H, x, y;
  bool operator()(int dx, int dy) const {
    const int u = x + dx, v = y + dy;
    return u >= 0 && v >= 0 && u < W && v < H && edges[size_t(v) * W + u] != 0;
  }
};

edge_pattern left_half_pattern(const edge_window& E) {
  if (E(-1, -1)) return (E(1, 1) || E(1, 0) || E(0, 1)) ? kHorizontal : kNothing;
  if (E(-1, 0) && E(1, 1)) return kHorizontal;
  if (E(-1, 0) && E(1, 0))
    return (!E(2, -1) && !E(-2, 1) && (E(2, 1) || E(-2, -1) || E(2, 0) || E(-2, 0))) ? kHorizontal
                                                                                     : kVertical;
  if (E(-1, 0)) return (E(1, -1) || E(0, -1)) ? kVertical : kNothing;
  if (E(0, -1) || E(1, -1)) return (E(0, 1) || E(-1, 1)) ? kVertical : kNothing;
  if (E(1, 1) || !E(-1, 1)) return kNothing;
  return E(1, 0) ? kVertical : kNothing;
}

edge_pattern right_half_pattern(const edge_window& E) {
  if (E(1, -1)) return (E(-1, 1) || E(-1, 0) || E(0, 1)) ? kHorizontal : kNothing;
  if (E(1, 0) && E(-1, 1)) return kHorizontal;
  if (E(1, 0) && E(-1, 0)) {
    if (E(0, 1) || E(1, 1) || E(-1, -1) || E(0, -1))
      return (!E(-2, 1) && (E(-2, -1) || E(2, 1) || (!E(-2, 0) && !E(2, 0)))) ? kVertical : kHorizontal;
    return kHorizontal;
  }
  if (E(1, 0) && !E(-1, -1)) return E(0, -1) ? kVertical : kNothing;
  if (E(1, 0)) {
    if (E(-2, -1)) return E(-2, -2) ? kVertical : kHorizontal;
    return (E(1, 1) || E(0, -2)) ? kVertical : kNothing;
  }
  if (!E(0, -1)) {
    if (E(-1, -1)) return (E(0, 1) || E(1, 1)) ? kVertical : kNothing;
    return (!E(-1, 1) && E(1, 1) && E(-1, 0)) ? kVertical : kNothing;
  }
  if (E(1, 1)) return kVertical;
  if (!E(0, 1)) return E(-1, 1) ? kHorizontal : kNothing;
  if (E(-1, 2)) return kHorizontal;
  if (E(1, 2)) return kVertical;
  return E(-1, 3) ? kHorizontal : kNothing;
}

// Sums of the 2x2 blocks of smoothed pixels diagonally around (x, y).
struct quadrant_sums {
  int ul, ur, ll, lr;
};

quadrant_sums quadrants(const uint8_t* I, int W, int x, int y) {
  auto px = [&](int u, int v) { return int(I[size_t(y + v) * W + (x + u)]); };
  return {px(-2, -2) + px(-1, -2) + px(-2, -1) + px(-1, -1), px(1, -2) + px(2, -2) + px(1, -1) + px(2, -1),
          px(-2, 1) + px(-1, 1) + px(-2, 2) + px(-1, 2), px(1, 1) + px(2, 1) + px(1, 2) + px(2, 2)};
}

}  // namespace

void classify_edge_directions_2(const uint8_t* image, uint8_t* left, uint8_t* right, uint8_t* top,
                                uint8_t* bottom) {
  forget_clear_maps();
  rect_detector_state& d = g_detector;
  const size2_i16 s = d.working_size;
  if (!image || !left || !right || !top || !bottom || !scratch_fits(d, s)) return;
  // The 7x7 kernel leaves a 3-pixel frame that Sobel reads: give it the unsmoothed pixels
  // rather than zeros, which would draw edges along the region's border.
  std::memcpy(d.blurred, image, pixel_count(s));
  smooth_7x7(image, d.blurred, s);
  detector_edges(d);
  const int W = s.width, H = s.height;
  for (int y = 2; y < H - 2; ++y) {
    for (int x = 2; x < W - 2; ++x) {
      const size_t i = size_t(y) * W + x;
      if (!d.edges[i]) continue;
      const edge_window E{d.edges, W, H, x, y};
      const quadrant_sums q = quadrants(d.blurred, W, x, y);
      if (x < W / 2) {
        const edge_pattern p = left_half_pattern(E);
        if (p == kHorizontal) (q.ur < q.ll ? bottom : top)[i] = 1;
        if (p == kVertical) (q.ul < q.lr ? right : left)[i] = 1;
      } else {
        const edge_pattern p = right_half_pattern(E);
        if (p == kHorizontal) (q.ul < q.lr ? bottom : top)[i] = 1;
        if (p == kVertical) (q.ll < q.ur ? right : left)[i] = 1;
      }
    }
  }
}

namespace {

// The stack of the blob search, kept between calls (the detector runs one detection at a time).
std::vector<int32_t>& blob_stack() {
  static std::vector<int32_t> stack;
  return stack;
}

// Pushes the set neighbours of popped pixel p = (px, py) when it was taken, in the order left,
// up, down, right, up-left, down-left, up-right, down-right: every neighbour is written and
// kept when it is set, without a branch on which are.
template <class Map>
inline size_t push_neighbours(const Map& map, int W, int H, int32_t p, int px, int py, bool taken,
                              int32_t* slots, size_t top) {
  auto push = [&](bool inside, int dx, int dy) {
    slots[top] = p + (dy << 16) + dx;
    top += size_t(taken && inside && map.has(px + dx, py + dy));
  };
  // most pixels lie inside the frame of the image: their eight neighbours need no test
  const bool interior = unsigned(px - 1) < unsigned(W - 2) && unsigned(py - 1) < unsigned(H - 2);
  const bool l = interior || px > 0, r = interior || px + 1 < W;
  const bool u = interior || py > 0, dn = interior || py + 1 < H;
  push(l, -1, 0);
  push(u, 0, -1);
  push(dn, 0, 1);
  push(r, 1, 0);
  push(l && u, -1, -1);
  push(l && dn, -1, 1);
  push(r && u, 1, -1);
  push(r && dn, 1, 1);
  return top;
}

// The blob search's stack with room for eight more pushes.
struct blob_slots {
  std::vector<int32_t>& stack = blob_stack();
  int32_t* slots;
  size_t room;
  blob_slots() {
    if (stack.size() < 16) stack.resize(16);
    slots = stack.data();
    room = stack.size();
  }
  void make_room(size_t top) {
    if (room >= top + 8) return;
    stack.resize(2 * room);
    room = stack.size();
    slots = stack.data();
  }
};

// Takes the 8-connected blob of map pixel (x, y) off the map, its first points into record
// (when there is one); answers its pixel count. Positions travel as y << 16 | x, so that no
// pixel needs a division to find its coordinates.
template <class Map>
int32_t take_blob(const Map& map, int W, int H, int x, int y, edge_segment* record) {
  blob_slots s;
  size_t top = 0;
  int32_t n = 0;
  edge_point* const points = record ? record->points : nullptr;
  s.slots[top++] = y << 16 | x;
  // Whether a popped pixel is still set (a neighbour may have been pushed more than once) is
  // as unpredictable as which neighbours are: the pop goes on without a branch either way, a
  // cleared pixel adding no point and pushing nothing.
  while (top) {
    const int32_t p = s.slots[--top];
    const int px = p & 0xFFFF, py = p >> 16;
    const bool taken = map.take(px, py);
    if (points && n < QV_SEGMENT_POINTS) points[n] = {int16_t(px), int16_t(py)};  // kept when taken
    n += int32_t(taken);
    s.make_room(top);
    top = push_neighbours(map, W, H, p, px, py, taken, s.slots, top);
  }
  return n;
}

#if defined(__x86_64__) && defined(__GNUC__)
// For a 3 x 3 grid of map bits around a pixel (bit 3 row + column, row and column 0 above and
// left of it), the lanes of its set neighbours in push_neighbours' order, and their count.
struct neighbour_order {
  alignas(8) uint8_t lanes[512][8];
  uint8_t count[512];
  constexpr neighbour_order() : lanes{}, count{} {
    constexpr int grid_bit[8] = {3, 1, 7, 5, 0, 6, 2, 8};  // left, up, down, right, the corners
    for (int g = 0; g < 512; ++g)
      for (int k = 0; k < 8; ++k)
        if (g >> grid_bit[k] & 1) lanes[g][count[g]++] = uint8_t(k);
  }
};
constexpr neighbour_order kNeighbourOrder;

// Bits x - 1 .. x + 1 of row y of a bit plane, x inside the row's frame.
inline unsigned three_bits(const bit_side_map& map, int x, int y) {
  const unsigned from = unsigned(x - 1);
  const uint64_t* w = &map.word(int(from), y);
  const unsigned shift = from & 63;
  uint64_t bits = w[0] >> shift;
  if (shift > 61) bits |= w[1] << (64 - shift);  // x + 1 lies in the row's next word
  return unsigned(bits & 7);
}

// take_blob of a bit plane: the eight neighbours of a pixel inside the frame from three words,
// pushed in one vector store of their positions in order.
__attribute__((target("avx2"))) int32_t take_blob_avx2(const bit_side_map& map, int W, int H, int x, int y,
                                                       edge_segment* record) {
  blob_slots s;
  size_t top = 0;
  int32_t n = 0;
  edge_point* const points = record ? record->points : nullptr;
  const __m256i offsets = _mm256_setr_epi32(-1, -(1 << 16), 1 << 16, 1, -(1 << 16) - 1, (1 << 16) - 1,
                                            -(1 << 16) + 1, (1 << 16) + 1);
  s.slots[top++] = y << 16 | x;
  while (top) {
    const int32_t p = s.slots[--top];
    const int px = p & 0xFFFF, py = p >> 16;
    const bool taken = map.take(px, py);
    if (points && n < QV_SEGMENT_POINTS) points[n] = {int16_t(px), int16_t(py)};
    n += int32_t(taken);
    s.make_room(top);
    if (unsigned(px - 1) >= unsigned(W - 2) || unsigned(py - 1) >= unsigned(H - 2)) {
      top = push_neighbours(map, W, H, p, px, py, taken, s.slots, top);
      continue;
    }
    const unsigned grid =
        taken ? three_bits(map, px, py - 1) | three_bits(map, px, py) << 3 | three_bits(map, px, py + 1) << 6
              : 0;
    const __m256i lanes =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kNeighbourOrder.lanes[grid])));
    const __m256i around = _mm256_add_epi32(_mm256_set1_epi32(p), offsets);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.slots + top),
                        _mm256_permutevar8x32_epi32(around, lanes));
    top += kNeighbourOrder.count[grid];
  }
  return n;
}
#endif

// take_blob by the processor's widest path.
template <class Map>
int32_t take_blob_fast(const Map& map, int W, int H, int x, int y, edge_segment* record) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (std::is_same_v<Map, bit_side_map>) {
    static const bool avx2 = CpuPathAllows(CpuPath::Avx2);
    if (avx2) return take_blob_avx2(map, W, H, x, y, record);
  }
#endif
  return take_blob(map, W, H, x, y, record);
}

// Takes the piece of map pixel (x, y) into the list; false when the list is full and the piece
// is large enough to be stored, which skips the rest of its row.
template <class Map>
bool take_piece(const Map& map, int W, int H, int x, int y, edge_segment_list* list, int32_t min_size) {
  edge_segment* record = list->count < QV_SEGMENTS_STORED ? &list->records[list->count] : nullptr;
  const int32_t n = take_blob_fast(map, W, H, x, y, record);
  if (n < min_size) return true;
  if (!record) return false;
  record->count = std::min(n, int32_t(QV_SEGMENT_POINTS));
  list->count++;
  return true;
}

// The pieces of the map in raster order; answers whether a row was skipped.
bool blobs_by_scan(uint8_t* map, int W, int H, edge_segment_list* list, int32_t min_size) {
  bool skipped = false;
  const byte_side_map bytes{map, W};
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = map + size_t(y) * W;
    for (int x = next_set_byte(row, 0, W); x < W; x = next_set_byte(row, x + 1, W))
      if (!take_piece(bytes, W, H, x, y, list, min_size)) {
        skipped = true;
        break;
      }
  }
  return skipped;
}

// The same pieces in the same order from the list of the map's set pixels (raster order), for
// a map that held no others: the scan meets exactly the listed pixels that no earlier piece
// took.
template <class Map>
bool blobs_by_list(const Map& map, int W, int H, const std::vector<int32_t>& pixels, edge_segment_list* list,
                   int32_t min_size) {
  bool skipped = false;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const int x = pixels[i] & 0xFFFF, y = pixels[i] >> 16;
    if (!map.has(x, y) || take_piece(map, W, H, x, y, list, min_size)) continue;
    skipped = true;
    while (i + 1 < pixels.size() && pixels[i + 1] >> 16 == y) ++i;
  }
  return skipped;
}

}  // namespace

void find_connected_blobs(uint8_t* map, edge_segment_list* list, int32_t min_size) {
  if (!list) return;
  list->count = 0;
  const int W = g_detector.working_size.width, H = g_detector.working_size.height;
  if (!map || W <= 0 || H <= 0) return;
  blobs_by_scan(map, W, H, list, min_size);
}

contour_extent_t contour_extent(const edge_segment* segment) {
  contour_extent_t e{0, 0, segment ? segment->count : 0};
  if (!segment || segment->count <= 0) return e;
  const edge_point* p = segment->points;
  int lo = 0, hi = 0;
  for (int i = 1; i < segment->count; ++i) {
    if (p[i].x < p[lo].x) lo = i;
    if (p[i].x > p[hi].x) hi = i;
  }
  const double x0 = p[lo].x, y0 = p[lo].y;
  double dx = double(p[hi].x) - x0;
  const double dy = double(p[hi].y) - y0;
  e.chord = int16_t(std::min(32767.0, std::sqrt(dx * dx + dy * dy)));
  if (std::fabs(dx) < 1.1920929e-7) dx = 1e-7;
  const double slope = dy / dx, c = y0 - slope * x0, norm = std::sqrt(slope * slope + 1.0);
  double worst = 0;
  for (int i = 0; i < segment->count; ++i)
    worst = std::max(worst, std::fabs(slope * p[i].x - p[i].y + c) / norm);
  e.deviation = int16_t(std::min(32767.0, worst));
  return e;
}

void contour_sort_points(edge_segment* segment, int32_t kind) {
  if (!segment || segment->count <= 1) return;
  edge_point* p = segment->points;
  if (kind == QV_SIDE_LEFT || kind == QV_SIDE_RIGHT)
    std::sort(p, p + segment->count,
              [](edge_point a, edge_point b) { return a.y != b.y ? a.y > b.y : a.x < b.x; });
  else
    std::sort(p, p + segment->count,
              [](edge_point a, edge_point b) { return a.x != b.x ? a.x < b.x : a.y > b.y; });
}

namespace {

// Where a detection keeps its side pixels: in bit planes when all four byte maps are known
// clear, else in the byte maps (some hold pixels that an earlier writer left).
enum class side_store { bits, bytes };

// The pieces of the detector's side, from its list when its map held nothing else; afterwards
// the map is known to be clear again when no row was skipped. A skipped row leaves the rest of
// the row's pixels set, as a scan of a byte map would: they move from the bit plane into the
// byte map.
void detector_side_blobs(int side, side_store store, edge_segment_list* pieces) {
  rect_detector_state& d = g_detector;
  const int W = d.working_size.width, H = d.working_size.height;
  const std::vector<int32_t>& pixels = side_pixels()[side];
  pieces->count = 0;
  if (store == side_store::bits) {
    const bit_side_map bits = side_bits(side);
    if (!blobs_by_list(bits, W, H, pixels, pieces, d.min_segment_size)) return;
    const byte_side_map bytes{d.maps[side], W};
    for (int32_t p : pixels)
      if (bits.take(p & 0xFFFF, p >> 16)) bytes.at(p & 0xFFFF, p >> 16) = 1;
    g_maps_clear[side] = false;
    return;
  }
  if (g_maps_clear[side]) {
    g_maps_clear[side] =
        !blobs_by_list(byte_side_map{d.maps[side], W}, W, H, pixels, pieces, d.min_segment_size);
    return;
  }
  if (blobs_by_scan(d.maps[side], W, H, pieces, d.min_segment_size)) return;
  // scanned whole: clear when nothing remains of an earlier, larger working size either
  const int n = int(pixel_count(d.allocated_size));
  g_maps_clear[side] = next_set_byte(d.maps[side], 0, n) == n;
}

// Bit planes unless an earlier writer left pixels in a byte map.
side_store detection_side_store() {
  const bool clear = std::all_of(std::begin(g_maps_clear), std::end(g_maps_clear), [](bool c) { return c; });
  return clear ? side_store::bits : side_store::bytes;
}

// The edge pixels of row y from x on into the side planes and lists.
void sort_row_tail_into_bits(const uint8_t* row, const uint8_t* row_facts, int x, int y, int W,
                             side_lists& lists) {
  for_each_set_byte(row, x, W, [&](int u) {
    const int side = side_at(row_facts, u, W);
    side_bits(side).set(u, y);
    lists[side].push_back(y << 16 | u);
  });
}

#if defined(__x86_64__) && defined(__GNUC__)
// The sides of the sixteen fact values below kGradZero, in both 128-bit halves: left of the
// middle and right of it.
struct side_shuffles {
  alignas(32) uint8_t left[32], right[32];
  constexpr side_shuffles() : left{}, right{} {
    for (int k = 0; k < 32; ++k) {
      left[k] = kSides.side[k & 15];
      right[k] = kSides.side[(k & 15) | kRightHalf];
    }
  }
};
constexpr side_shuffles kSideShuffles;

// The edge pixels of a row, 32 at a time: their sides by a table lookup in lanes, each side's
// pixels a 32-bit mask set into its plane at once and listed in order.
__attribute__((target("avx2"))) void sort_row_into_bits_avx2(const uint8_t* row, const uint8_t* row_facts,
                                                             int y, int W, side_lists& lists) {
  const __m256i left = _mm256_load_si256(reinterpret_cast<const __m256i*>(kSideShuffles.left));
  const __m256i right = _mm256_load_si256(reinterpret_cast<const __m256i*>(kSideShuffles.right));
  const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                         20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i low_bits = _mm256_set1_epi8(15);
  const int middle = W / 2;
  int x = 0;
  for (; x + 32 <= W; x += 32) {
    const __m256i edge = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const uint32_t edges = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(edge, _mm256_setzero_si256())));
    if (!edges) continue;
    const __m256i facts =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row_facts + x)), low_bits);
    // lanes left of the middle: those below middle - x (every lane, or none, but at the middle)
    const int before = std::clamp(middle - x, 0, 32);
    const __m256i is_left = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(before)), lanes);
    const __m256i side =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(right, facts), _mm256_shuffle_epi8(left, facts), is_left);
    for (int k = 0; k < 4; ++k) {
      uint32_t mask =
          edges & uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(side, _mm256_set1_epi8(char(k)))));
      if (!mask) continue;
      side_bits(k).word(x, y) |= uint64_t(mask) << (x & 63);  // x is a multiple of 32
      for (std::vector<int32_t>& list = lists[k]; mask; mask &= mask - 1)
        list.push_back(y << 16 | (x + __builtin_ctz(mask)));
    }
  }
  sort_row_tail_into_bits(row, row_facts, x, y, W, lists);
}
#endif

void sort_row_into_bits(const uint8_t* row, const uint8_t* row_facts, int y, int W, side_lists& lists) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = CpuPathAllows(CpuPath::Avx2);
  if (avx2) return sort_row_into_bits_avx2(row, row_facts, y, W, lists);
#endif
  sort_row_tail_into_bits(row, row_facts, 0, y, W, lists);
}

// Classifier 1 into the detection's store of side pixels, each pixel also listed.
bool sort_into_sides(const uint8_t* image, side_store store) {
  side_lists& lists = side_pixels();
  for (auto& l : lists) l.clear();
  if (store == side_store::bits) {
    const int W = g_detector.working_size.width;
    return sort_edge_rows(image, [&](const uint8_t* row, const uint8_t* row_facts, int y) {
      sort_row_into_bits(row, row_facts, y, W, lists);
    });
  }
  uint8_t* const* maps = g_detector.maps;
  const int W = g_detector.working_size.width;
  return sort_edges_by_side(image, [&](int side, int x, int y) {
    maps[side][size_t(y) * W + size_t(x)] = 1;
    lists[side].push_back(y << 16 | x);
  });
}

// Selection of the pieces into the list of the kind: straight enough, in the kind's order.
int32_t select_segments(edge_segment_list* pieces, edge_segment_list* list, int32_t kind) {
  const rect_detector_state& d = g_detector;
  for (int32_t i = 0; i < pieces->count && list->count < QV_SEGMENT_RECORDS; ++i) {
    edge_segment& piece = pieces->records[i];
    const contour_extent_t e = contour_extent(&piece);
    if (float(std::min(e.chord, e.deviation)) > d.straightness_limit) continue;
    contour_sort_points(&piece, kind);
    edge_segment& kept = list->records[list->count++];
    kept.count = piece.count;
    std::memcpy(kept.points, piece.points, size_t(piece.count) * sizeof(edge_point));
  }
  return list->count;
}

// Segmentation and selection of a map given by the caller.
int32_t find_edge_segments(uint8_t* map, edge_segment_list* list, int32_t kind) {
  if (!list) return 0;
  list->count = 0;
  rect_detector_state& d = g_detector;
  edge_segment_list* pieces = d.pieces[kind - 1];
  if (!map || !pieces || !scratch_fits(d, d.working_size)) return 0;
  find_connected_blobs(map, pieces, d.min_segment_size);
  return select_segments(pieces, list, kind);
}

// The same for the detector's own side (its list is used).
int32_t find_side_segments(int side, side_store store, edge_segment_list* list, int32_t kind) {
  list->count = 0;
  edge_segment_list* pieces = g_detector.pieces[kind - 1];
  detector_side_blobs(side, store, pieces);
  return select_segments(pieces, list, kind);
}

}  // namespace

int32_t find_edge_segments_k1(uint8_t* map, edge_segment_list* list) {
  return find_edge_segments(map, list, QV_SIDE_LEFT);
}
int32_t find_edge_segments_k2(uint8_t* map, edge_segment_list* list) {
  return find_edge_segments(map, list, QV_SIDE_TOP);
}
int32_t find_edge_segments_k3(uint8_t* map, edge_segment_list* list) {
  return find_edge_segments(map, list, QV_SIDE_RIGHT);
}
int32_t find_edge_segments_k4(uint8_t* map, edge_segment_list* list) {
  return find_edge_segments(map, list, QV_SIDE_BOTTOM);
}

namespace {

// Ends of a segment: first and last point (bottom and top for the vertical kinds, left and
// right for the horizontal ones).
inline edge_point first_of(const edge_segment& s) { return s.points[0]; }
inline edge_point last_of(const edge_segment& s) { return s.points[s.count - 1]; }

inline bool within(edge_point a, edge_point b, int limit) {
  return std::abs(a.x - b.x) <= limit && std::abs(a.y - b.y) <= limit;
}
inline bool near_to(edge_point a, edge_point b) { return within(a, b, 10); }
inline bool close_to(edge_point a, edge_point b) { return within(a, b, 9); }

inline edge_point mean_of(edge_point a, edge_point b) {
  return {int16_t((a.x + b.x) >> 1), int16_t((a.y + b.y) >> 1)};
}

inline float side_length(edge_point a, edge_point b) {
  const float dx = float(a.x - b.x), dy = float(a.y - b.y);
  return std::sqrt(dx * dx + dy * dy);
}

bool list_full(const rect_candidate_list* out) { return !out->items || out->count >= out->capacity; }

void append_candidate(rect_candidate_list* out, edge_point bl, edge_point tl, edge_point tr, edge_point br) {
  if (list_full(out)) return;
  rect_candidate& c = out->items[out->count++];
  c.corners[0] = bl;
  c.corners[1] = tl;
  c.corners[2] = tr;
  c.corners[3] = br;
  c.centre = {0, 0};
  c.mean_width = int16_t((side_length(tl, tr) + side_length(bl, br)) / 2.0f);
  c.mean_height = int16_t((side_length(bl, tl) + side_length(br, tr)) / 2.0f);
  c.score = 1.0f;
}

bool usable(const edge_segment_list* l) { return l && l->count > 0; }

// The two ends of each segment of a list, side by side: the linking loops read only the ends,
// and a list's records lie 8 KB apart (2048 points each), so that reading the ends from the
// records costs two cache misses per segment in every pass of an inner loop.
struct segment_ends {
  int32_t count = 0;
  edge_point first[QV_SEGMENT_RECORDS], last[QV_SEGMENT_RECORDS];
  explicit segment_ends(const edge_segment_list* l) : count(std::min(l->count, int32_t(QV_SEGMENT_RECORDS))) {
    for (int32_t i = 0; i < count; ++i) {
      first[i] = first_of(l->records[i]);
      last[i] = last_of(l->records[i]);
    }
  }
};

}  // namespace

// Each linking variant tests a pair of ends as soon as both segments are chosen: the same
// combinations in the same order as testing all four at the innermost level, without
// visiting the hopeless ones (a noisy frame has hundreds of short segments of every kind).

namespace {

// Variants 1 and 3 share the loop order (left, top, right, bottom) and the first two tests;
// variant 3 also asks the right segment's bottom end to lie right of the left one's and
// takes the bottom corners from the side segments' ends.
void link_left_top_right_bottom(const edge_segment_list* left, const edge_segment_list* top,
                                const edge_segment_list* right, const edge_segment_list* bottom,
                                rect_candidate_list* out, bool bottom_from_sides) {
  if (!out || !usable(left) || !usable(top) || !usable(right) || !usable(bottom)) return;
  const segment_ends L(left), T(top), R(right), B(bottom);
  for (int32_t l = 0; l < L.count; ++l) {
    const edge_point l_bottom = L.first[l], l_top = L.last[l];
    for (int32_t t = 0; t < T.count; ++t) {
      const edge_point t_left = T.first[t], t_right = T.last[t];
      if (!near_to(t_left, l_top) || l_bottom.y < t_left.y) continue;
      for (int32_t r = 0; r < R.count; ++r) {
        const edge_point r_bottom = R.first[r], r_top = R.last[r];
        if (!near_to(r_top, t_right)) continue;
        if (bottom_from_sides && (close_to(r_bottom, l_bottom) || r_bottom.x < l_bottom.x)) continue;
        for (int32_t b = 0; b < B.count; ++b) {
          if (list_full(out)) return;
          const edge_point b_left = B.first[b], b_right = B.last[b];
          if (!near_to(b_right, r_bottom)) continue;
          if (bottom_from_sides)
            append_candidate(out, l_bottom, mean_of(t_left, l_top), mean_of(t_right, r_top), r_bottom);
          else if (close_to(b_left, l_bottom))
            append_candidate(out, mean_of(l_bottom, b_left), mean_of(t_left, l_top), mean_of(r_top, t_right),
                             mean_of(r_bottom, b_right));
        }
      }
    }
  }
}

}  // namespace

void link_edge_segments_1(const edge_segment_list* left, const edge_segment_list* top,
                          const edge_segment_list* right, const edge_segment_list* bottom,
                          rect_candidate_list* out) {
  link_left_top_right_bottom(left, top, right, bottom, out, false);
}

void link_edge_segments_2(const edge_segment_list* left, const edge_segment_list* top,
                          const edge_segment_list* right, const edge_segment_list* bottom,
                          rect_candidate_list* out) {
  if (!out || !usable(left) || !usable(top) || !usable(right) || !usable(bottom)) return;
  const segment_ends L(left), T(top), R(right), B(bottom);
  for (int32_t l = 0; l < L.count; ++l) {
    const edge_point l_bottom = L.first[l], l_top = L.last[l];
    for (int32_t b = 0; b < B.count; ++b) {
      const edge_point b_left = B.first[b], b_right = B.last[b];
      if (!near_to(b_left, l_bottom)) continue;
      for (int32_t r = 0; r < R.count; ++r) {
        const edge_point r_bottom = R.first[r], r_top = R.last[r];
        if (!near_to(r_bottom, b_right) || close_to(r_top, l_top) || r_top.x < l_top.x) continue;
        for (int32_t t = 0; t < T.count; ++t) {
          if (list_full(out)) return;
          if (!near_to(T.last[t], r_top)) continue;
          append_candidate(out, mean_of(l_bottom, b_left), l_top, r_top, mean_of(b_right, r_bottom));
        }
      }
    }
  }
}

void link_edge_segments_3(const edge_segment_list* left, const edge_segment_list* top,
                          const edge_segment_list* right, const edge_segment_list* bottom,
                          rect_candidate_list* out) {
  link_left_top_right_bottom(left, top, right, bottom, out, true);
}

int32_t sort_rect_candidates(rect_candidate_list* list) {
  if (!list || !list->items) return 0;
  rect_candidate* c = list->items;
  const int32_t n = list->count;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j)
      if (c[j].mean_width + c[j].mean_height > c[i].mean_width + c[i].mean_height) std::swap(c[i], c[j]);
  return n;
}

namespace {

void pick_nearest(rect_candidate* c, int32_t count, const vec2_f32* targets, int32_t slots) {
  for (int32_t i = 0; i < slots && i < count; ++i) {
    float best = 1e10f;
    for (int32_t j = i; j < count; ++j) {
      rect_candidate& r = c[j];
      r.centre = {int16_t((r.corners[0].x + r.corners[1].x + r.corners[2].x + r.corners[3].x) / 4),
                  int16_t((r.corners[0].y + r.corners[1].y + r.corners[2].y + r.corners[3].y) / 4)};
      const float dx = float(r.centre.x) - targets[i].x, dy = float(r.centre.y) - targets[i].y;
      const float dist = std::sqrt(dx * dx + dy * dy);
      if (dist < best && r.mean_height > 50) {
        std::swap(c[i], c[j]);
        best = dist;
      }
    }
  }
}

}  // namespace

void pick_rects_near_quad(rect_candidate* candidates, int32_t count, const vec2_f32 (*quads)[4],
                          int32_t mode) {
  const int32_t slots = (mode == 0 || mode == 1) ? 2 : (mode == 2 || mode == 3) ? 3 : 0;
  if (!candidates || !quads || slots == 0) return;
  vec2_f32 targets[3];
  for (int32_t i = 0; i < slots; ++i) {
    targets[i] = {0, 0};
    for (int k = 0; k < 4; ++k) {
      targets[i].x += quads[i][k].x / 4.0f;
      targets[i].y += quads[i][k].y / 4.0f;
    }
  }
  pick_nearest(candidates, count, targets, slots);
}

void pick_rects_near_points(rect_candidate* candidates, int32_t count, const vec2_f32 points[2]) {
  if (!candidates || !points) return;
  pick_nearest(candidates, count, points, 2);
}

int32_t detect_rect_markers(const uint8_t* image, size2_i16 size, rect_candidate_list* list) {
  rect_detector_state& d = g_detector;
  if (!image || !list || !scratch_fits(d, size)) return 0;
  d.working_size = size;
  const side_store store = detection_side_store();
  if (!sort_into_sides(image, store)) return 0;
  find_side_segments(0, store, d.segments[0], QV_SIDE_LEFT);
  find_side_segments(1, store, d.segments[2], QV_SIDE_RIGHT);
  find_side_segments(2, store, d.segments[1], QV_SIDE_TOP);
  find_side_segments(3, store, d.segments[3], QV_SIDE_BOTTOM);
  link_edge_segments_1(d.segments[0], d.segments[1], d.segments[2], d.segments[3], list);
  return sort_rect_candidates(list);
}

}  // namespace qv
