// The detection library's searches on arbitrary pictures and point lists: a picture of up to
// 96 x 96 pixels, a board of up to 8 x 8 crossings and up to 16 marker points, all positions
// taken from the input. Whatever they are, no call reads or writes outside the arrays it is
// given, and every answer stays within the counts asked for: found crossings at most the
// board's, at most 10 candidates, a mapping point for each given point, edge pixels at most
// the capacity, cloud records at most the count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mevra.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  float number() {
    float f = 0;
    uint8_t b[4] = {byte(), byte(), byte(), byte()};
    memcpy(&f, b, 4);
    return f;
  }
};

void check(bool ok) {
  if (!ok) abort();
}

mevra_marker_point point(Reader& r) {
  mevra_marker_point p{};
  p.phy_x = r.number(), p.phy_y = r.number();
  p.img_x = r.number(), p.img_y = r.number();
  p.block_size = r.number();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const int32_t width = 1 + r.byte() % 96, height = 1 + r.byte() % 96;
  const mevra_grid_dims dims = {r.byte() % 9, r.byte() % 9};
  const int32_t markers = r.byte() % 17;
  // exactly the picture's bytes on the heap, so the sanitiser sees a read past them
  std::vector<uint8_t> pixels((size_t)width * (size_t)height);
  for (uint8_t& p : pixels) p = r.byte();
  std::vector<mevra_marker_point> board((size_t)(dims.columns * dims.rows)), vertices((size_t)markers);
  for (mevra_marker_point& p : board) p = point(r);
  for (mevra_marker_point& p : vertices) p = point(r);

  mevra_context* h = qvx_cal_smart_open();
  if (!h) return 0;
  const QVX_CAL_SMART_IMAGE image = {pixels.data(), height, width, 1};
  qvx_cal_smart_set_image(h, 0, &image, 0);
  int32_t found = -1;
  mevra_marker_point* board_data = board.empty() ? nullptr : board.data();
  if (qvx_cal_smart_findchessboard(h, 0, dims, board_data, &found, 0) != MEVRA_BOARD_ERROR)
    check(found >= 0 && found <= (int32_t)board.size());
  found = -1;
  if (qvx_cal_smart_estimate_chessboard(h, 0, dims, board_data, &found, 0) != MEVRA_BOARD_ERROR)
    check(found >= 0 && found <= (int32_t)board.size());

  qvx_cal_smart_findmarker(h, 0, vertices.empty() ? nullptr : vertices.data(), markers);
  const int32_t candidates = qvx_cal_smart_getCandidateCount(h, 0);
  check(candidates >= 0 && candidates <= 10);
  for (int32_t k = 0; k < candidates; ++k) {
    for (int32_t j = 0; j < markers; ++j) qvx_cal_smart_getMappingPoint(h, 0, k, j);
    check(qvx_cal_smart_getMappingScore(h, 0, k) >= 0);
  }

  const int32_t cloud = qvx_cal_smart_getCloudMappingPoint(h, 0);
  check(cloud >= 0);
  const int32_t asked = cloud / 2;
  std::vector<mevra_marker_point> records((size_t)asked);
  check(qvx_cal_smart_getPhyCloudMappingPoints(h, 0, records.empty() ? nullptr : records.data(), 32, asked) <=
        asked);
  mevra_vec2 near[5];
  int32_t count = -1;
  const int32_t capacity = r.byte() % 6;
  qvx_cal_smart_getImgMappingPoints(h, 0, {r.number(), r.number()}, capacity, near, &count);
  check(count >= 0 && count <= capacity);
  qvx_cal_smart_close(h);
  return 0;
}
