#include "qvx/image/qvx_fast.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "image/qvx_image.h"

namespace qv {

namespace {

#include "qvx/image/qvx_fast_tree.inc"

// Corners collected into an rcm array that starts at 512 records and doubles when full.
class corner_sink {
 public:
  ~corner_sink() { rcm_free(&data_); }
  bool push(int x, int y) {
    if (count_ == capacity_) {
      const int32_t grown = capacity_ ? capacity_ * 2 : 512;
      if (!rcm_resize(&data_, grown, sizeof(fast_corner))) return false;
      capacity_ = grown;
    }
    data_[count_++] = fast_corner{int16_t(x), int16_t(y), 0};
    return true;
  }
  // Hands the array over, shrunk to the corners found; null when there is none.
  fast_corner* release() {
    if (count_ == 0) {
      rcm_free(&data_);
      return nullptr;
    }
    rcm_resize(&data_, count_, sizeof(fast_corner));
    fast_corner* out = data_;
    data_ = nullptr;
    count_ = capacity_ = 0;
    return out;
  }

 private:
  fast_corner* data_ = nullptr;
  int32_t count_ = 0, capacity_ = 0;
};

inline bool passes(const uint8_t* p, const int32_t* o, int32_t threshold) {
  const int c = *p;
  return fast9_tree(p, o, c + threshold, c - threshold);
}

}  // namespace

void fast_circle_offsets(int32_t table[16], int32_t row_step, int32_t pixel_step) {
  static const int8_t d[16][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2}, {1, -3},
                                  {0, -3}, {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};
  for (int k = 0; k < 16; ++k) table[k] = d[k][1] * row_step + d[k][0] * pixel_step;
}

bool fast_is_corner(const uint8_t* pixel, const int32_t offsets[16], int32_t threshold) {
  return passes(pixel, offsets, std::max(threshold, 0));
}

fast_corner* detect_fast_corners(const uint8_t* image, roi_t* roi, int32_t threshold) {
  roit_t it;
  if (!roit_init(&it, roi) || !image) return nullptr;
  threshold = std::max(threshold, 0);
  const ptrdiff_t ps = roi->pixel_stride, rs = roi->row_stride;
  int32_t offsets[16];
  fast_circle_offsets(offsets, int32_t(rs), int32_t(ps));
  const int W = roi->width, H = roi->height;
  corner_sink sink;
  while (roit_next(&it)) {
    const int y = it.y;
    if (y < 3 || y >= H - 3) continue;
    const int left = std::max<int>(it.left, 3), right = std::min<int>(it.right, W - 3);
    const uint8_t* p = image + y * rs + left * ps;
    for (int x = left; x < right; ++x, p += ps)
      if (passes(p, offsets, threshold) && !sink.push(x, y)) return sink.release();
  }
  return sink.release();
}

int32_t score_fast_corner(const uint8_t* pixel, const int32_t offsets[16], int32_t threshold) {
  int32_t lo = std::max(threshold, 0), hi = 255;
  int32_t b = (lo + hi) / 2;
  for (;;) {
    if (passes(pixel, offsets, b))
      lo = b;
    else
      hi = b;
    if (lo == hi - 1 || lo == hi) return lo;
    b = (lo + hi) / 2;
  }
}

fast_corner* detect_and_score_fast(const uint8_t* image, roi_t* roi, int32_t threshold) {
  fast_corner* found = detect_fast_corners(image, roi, threshold);
  if (!found) return nullptr;
  int32_t offsets[16];
  fast_circle_offsets(offsets, roi->row_stride, roi->pixel_stride);
  const int32_t n = rcm_length(found);
  const ptrdiff_t ps = roi->pixel_stride, rs = roi->row_stride;
  for (int32_t i = 0; i < n; ++i)
    found[i].score = score_fast_corner(image + found[i].y * rs + found[i].x * ps, offsets, threshold);
  fast_corner* kept = fast_nonmax_suppress(found, n);
  rcm_free(&found);
  return kept;
}

namespace {

// First corner of every row between the lowest and the highest row present (-1: none).
class row_table {
 public:
  row_table(const fast_corner* c, int32_t count) {
    lo_ = hi_ = c[0].y;
    for (int32_t i = 1; i < count; ++i) {
      lo_ = std::min<int>(lo_, c[i].y);
      hi_ = std::max<int>(hi_, c[i].y);
    }
    start_.assign(size_t(hi_ - lo_ + 1), -1);
    int previous = INT_MIN;
    for (int32_t i = 0; i < count; ++i)
      if (c[i].y != previous) {
        previous = c[i].y;
        start_[size_t(previous - lo_)] = i;
      }
  }
  int32_t operator[](int row) const { return row < lo_ || row > hi_ ? -1 : start_[size_t(row - lo_)]; }

 private:
  int lo_, hi_;
  std::vector<int32_t> start_;
};

inline bool is_neighbour_column(int x, int column) { return column >= x - 1 && column <= x + 1; }

// Whether a corner of the row next to corner i (row y + dy) with a column within one of x has
// a score at least s. cursor is the moving start of that row's scan.
bool row_neighbour_wins(const fast_corner* c, int32_t count, const row_table& rows, int32_t& cursor, int x,
                        int y, int32_t s) {
  const int row = y;
  const int32_t first = rows[row];
  if (first < 0 || cursor >= count) return false;
  if (c[cursor].y < row) cursor = first;
  while (cursor < count && c[cursor].y == row && c[cursor].x < x - 1) ++cursor;
  for (int32_t j = cursor; j < count && c[j].y == row && c[j].x <= x + 1; ++j)
    if (is_neighbour_column(x, c[j].x) && c[j].score >= s) return true;
  return false;
}

}  // namespace

fast_corner* fast_nonmax_suppress(const fast_corner* corners, int32_t count) {
  if (!corners || count < 1) return nullptr;
  const row_table rows(corners, count);
  const int last_row = corners[count - 1].y;
  std::vector<uint8_t> keep(size_t(count), 0);
  int32_t above = 0, below = 0, kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const fast_corner& p = corners[i];
    const int x = p.x, y = p.y;
    const int32_t s = p.score;
    if (i > 0 && corners[i - 1].y == y && corners[i - 1].x == x - 1 && corners[i - 1].score >= s) continue;
    if (i + 1 < count && corners[i + 1].y == y && corners[i + 1].x == x + 1 && corners[i + 1].score >= s)
      continue;
    if (y > 0 && row_neighbour_wins(corners, count, rows, above, x, y - 1, s)) continue;
    if (y != last_row && row_neighbour_wins(corners, count, rows, below, x, y + 1, s)) continue;
    keep[size_t(i)] = 1;
    ++kept;
  }
  if (kept == 0) return nullptr;
  rcm_header* out = rcm_alloc(kept, sizeof(fast_corner));
  if (!out) return nullptr;
  fast_corner* o = static_cast<fast_corner*>(rcm_data(out));
  for (int32_t i = 0, k = 0; i < count; ++i)
    if (keep[size_t(i)]) o[k++] = corners[i];
  return o;
}

}  // namespace qv
