// The ellipse detector over an arbitrary small image (camera frames are outside input), with a
// full or a nearly full pair memo. The list never passes its capacity, every ellipse found is
// finite with positive axes, an orientation in [0, pi) and a score in (0, 1], and the
// selection answers 0 to 4 ellipses copied from the list. The labeller, run on the same bytes
// as a map, clears it and hands back every set pixel once.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qvx/image/qvx_ellipse.h"

namespace {

struct Tables {
  std::unique_ptr<uint64_t[]> keys{new uint64_t[qv::QV_PAIR_MEMO_SIZE]};
  std::unique_ptr<qv::arc_pair_data[]> records{new qv::arc_pair_data[qv::QV_PAIR_MEMO_SIZE]};
  std::vector<qv::vec2_f32> midpoints = std::vector<qv::vec2_f32>(qv::QV_DEFAULT_MIDPOINTS);
};

bool sound(const qv::ellipse_candidate& e) {
  return std::isfinite(e.xc) && std::isfinite(e.yc) && e.a > 0 && e.b > 0 && std::isfinite(e.a) &&
         std::isfinite(e.b) && e.rho >= 0 && e.rho < 3.1416f && e.score > 0 && e.score <= 1;
}

void check_labeller(const uint8_t* bytes, int w, int h) {
  std::vector<uint8_t> map(bytes, bytes + size_t(w) * h);
  size_t set = 0;
  for (uint8_t& v : map) set += (v = v & 1);
  qv::edge_piece* list = nullptr;
  qv::label_components(map.data(), {int16_t(w), int16_t(h)}, &list, 1);
  size_t points = 0;
  for (int32_t i = 0; i < qv::rcm_length(list); ++i)
    for (int32_t k = 0; k < qv::rcm_length(list[i]); ++k, ++points)
      if (qv::piece_x(list[i][k]) >= w || qv::piece_y(list[i][k]) >= h) abort();
  for (uint8_t v : map)
    if (v) abort();
  if (points != set) abort();
  qv::release_component_list(&list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static Tables* tables = new Tables;  // kept across runs, as the calibration core keeps them per request
  const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
  std::vector<uint8_t> img(size_t(w) * h, 0);
  std::memcpy(img.data(), data + 3, std::min(img.size(), size - 3));
  qv::ellipse_detector_state* d = qv::ellipse_detector();
  d->pair_keys = tables->keys.get();
  d->pair_records = tables->records.get();
  d->pair_memo_size = data[2] & 1 ? 4 : qv::QV_PAIR_MEMO_SIZE;
  d->midpoints = tables->midpoints.data();
  d->midpoint_capacity = data[2] & 2 ? 3 : int32_t(tables->midpoints.size());
  d->min_arc_length = data[2] & 4 ? 2 : 8;
  const int32_t capacity = 1 + data[2] % 50;
  std::vector<qv::ellipse_candidate> items(static_cast<size_t>(capacity));
  qv::ellipse_list list{0, capacity, items.data()};
  qv::detect_ellipses(img.data(), {int16_t(w), int16_t(h)}, &list);
  if (list.count < 0 || list.count > capacity) abort();
  for (int32_t i = 0; i < list.count; ++i)
    if (!sound(items[size_t(i)])) abort();
  qv::ellipse_candidate out[4];
  std::memset(out, 0, sizeof out);
  const int32_t found = qv::select_distinct_ellipses(&list, out);
  if (found < 0 || found > 4 || found > list.count) abort();
  for (int32_t k = 0; k < found; ++k) {
    bool from_list = false;
    for (int32_t i = 0; i < list.count && !from_list; ++i)
      from_list = !std::memcmp(&out[k], &items[size_t(i)], sizeof out[k]);
    if (!from_list) abort();
  }
  check_labeller(img.data(), w, h);
  return 0;
}
