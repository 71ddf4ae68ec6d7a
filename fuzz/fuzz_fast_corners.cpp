// FAST-9 over an arbitrary small image (camera frames are outside input) and a region of
// arbitrary areas, reaching past the image on purpose. Every corner must lie 3 pixels inside
// the image and inside an area, pass the segment test, and score between the threshold and
// 254; the suppressed set is a subsequence of the detected one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/qvx_image.h"
#include "qvx/image/qvx_fast.h"
#include "svec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int w = 1 + data[0] % 64, h = 1 + data[1] % 64, t = data[2], n_areas = data[3] % 5;
  size_t pos = 4;
  roi_t roi{};
  roi_zero(&roi, uint16_t(w), uint16_t(h), 1, uint16_t(w));
  for (int i = 0; i < n_areas && pos + 8 <= size; ++i, pos += 8) {
    tag_rect_i16 r;
    std::memcpy(&r, data + pos, 8);
    r.left = int16_t(r.left % 80 - 8), r.top = int16_t(r.top % 80 - 8);
    r.right = int16_t(r.right % 80 - 8), r.bottom = int16_t(r.bottom % 80 - 8);
    roi_add_rect(&roi, r);
  }
  std::vector<uint8_t> img(size_t(w) * h, 0);
  std::memcpy(img.data(), data + pos, std::min(img.size(), size - pos));
  int32_t o[16];
  qv::fast_circle_offsets(o, w, 1);
  auto inside_an_area = [&](int x, int y) {
    for (int32_t i = 0; i < int32_t(svec_length(roi.areas)); ++i) {
      const tag_rect_i16& a = roi.areas[i];
      if (x >= a.left && x < a.right && y >= a.top && y < a.bottom) return true;
    }
    return false;
  };
  qv::fast_corner* all = qv::detect_fast_corners(img.data(), &roi, t);
  const int32_t n = qv::rcm_length(all);
  for (int32_t i = 0; i < n; ++i) {
    const int x = all[i].x, y = all[i].y;
    if (x < 3 || y < 3 || x >= w - 3 || y >= h - 3 || !inside_an_area(x, y)) abort();
    const uint8_t* p = img.data() + size_t(y) * w + x;
    if (!qv::fast_is_corner(p, o, t)) abort();
    const int s = qv::score_fast_corner(p, o, t);
    if (s < t || s > 254) abort();
  }
  qv::fast_corner* kept = qv::detect_and_score_fast(img.data(), &roi, t);
  for (int32_t i = 0, j = 0; i < qv::rcm_length(kept); ++i, ++j) {
    while (j < n && (all[j].x != kept[i].x || all[j].y != kept[i].y)) ++j;
    if (j == n) abort();
  }
  qv::rcm_free(&all);
  qv::rcm_free(&kept);
  roi_free(&roi);
  return 0;
}
