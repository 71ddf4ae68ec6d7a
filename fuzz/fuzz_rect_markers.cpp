// The rectangle-marker detector over an arbitrary small image (camera frames are outside
// input), with both classifiers and all three linking variants. The candidate list never
// passes its capacity, and every corner is a pixel of the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qvx/image/qvx_rect_marker.h"

namespace {

void check(const qv::rect_candidate_list& list, int w, int h) {
  if (list.count < 0 || list.count > list.capacity) abort();
  for (int32_t i = 0; i < list.count; ++i)
    for (const auto& c : list.items[i].corners)
      if (c.x < 0 || c.y < 0 || c.x >= w || c.y >= h) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int w = 1 + data[0] % 128, h = 1 + data[1] % 128;
  const bool second_classifier = data[2] & 1;
  std::vector<uint8_t> img(size_t(w) * h, 0);
  std::memcpy(img.data(), data + 3, std::min(img.size(), size - 3));
  qv::rect_detector_state* d = qv::rect_detector();
  d->working_size = {128, 128};
  d->min_segment_size = 8;
  d->straightness_limit = 10;
  if (!d->blurred) qv::marker_detector_alloc();  // kept across runs, as a detection request would
  std::vector<qv::rect_candidate> items(64);
  qv::rect_candidate_list list{0, 64, items.data()};
  qv::detect_rect_markers(img.data(), {int16_t(w), int16_t(h)}, &list);
  check(list, w, h);
  d->working_size = {int16_t(w), int16_t(h)};
  if (second_classifier)
    qv::classify_edge_directions_2(img.data(), d->maps[0], d->maps[1], d->maps[2], d->maps[3]);
  else
    qv::classify_edge_directions(img.data(), d->maps[0], d->maps[1], d->maps[2], d->maps[3]);
  qv::find_edge_segments_k1(d->maps[0], d->segments[0]);
  qv::find_edge_segments_k3(d->maps[1], d->segments[2]);
  qv::find_edge_segments_k2(d->maps[2], d->segments[1]);
  qv::find_edge_segments_k4(d->maps[3], d->segments[3]);
  list.count = 0;
  qv::link_edge_segments_1(d->segments[0], d->segments[1], d->segments[2], d->segments[3], &list);
  qv::link_edge_segments_2(d->segments[0], d->segments[1], d->segments[2], d->segments[3], &list);
  qv::link_edge_segments_3(d->segments[0], d->segments[1], d->segments[2], d->segments[3], &list);
  qv::sort_rect_candidates(&list);
  check(list, w, h);
  return 0;
}
