// Reads arbitrary bytes as a camera's calibration markers (the records its configuration gives)
// with a grid override, and the rest as the configuration text whose "cal_panel" -> "Ox4" ->
// "front" entries set the camera's Ox4 margins. Whatever the bytes: the expansion appends
// exactly the points the markers describe (or none, beyond a point list's size), the two
// update walks never pass the point array and agree with the expansion on the count, and the
// camera's record, its margins read from any text, holds the markers' points.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calib/qvsvm_cal_points.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"

namespace {

TQVSVM* core() {
  static TQVSVM* c = new TQVSVM;
  return c;
}

int64_t expected_points(const MARKER_INFO* m, int32_t n, uint32_t grid_override) {
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (m[i].blks.x == 0 && m[i].blks.y == 0) {
      ++total;
      continue;
    }
    int64_t nx = (grid_override & 0xFFFF) ? (int64_t)(grid_override & 0xFFFF) : m[i].blks.x;
    int64_t ny = grid_override >= 0x10000 ? (int64_t)(grid_override >> 16) : m[i].blks.y;
    total += (std::max<int64_t>(nx, 0) + 1) * (std::max<int64_t>(ny, 0) + 1);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint32_t grid_override;
  memcpy(&grid_override, data, 4);
  const int32_t n = data[4] % 6;
  data += 5, size -= 5;
  if (size < (size_t)n * sizeof(MARKER_INFO)) return 0;
  TQVSVM* c = core();

  qv::rcm_header* h = qv::rcm_alloc(n, sizeof(MARKER_INFO));
  auto* markers = static_cast<MARKER_INFO*>(qv::rcm_data(h));
  if (n) memcpy(markers, data, (size_t)n * sizeof(MARKER_INFO));
  data += (size_t)n * sizeof(MARKER_INFO), size -= (size_t)n * sizeof(MARKER_INFO);

  MarkerPoint* points = nullptr;
  const int64_t want = expected_points(markers, n, grid_override);
  const int32_t got = AppendMarkerPoints(&points, markers, -1, grid_override);
  if (got != (want > (1 << 20) ? 0 : want) || got != qv::rcm_length(points)) abort();
  if (UpdateImgPosOfMarkerPoints(points, markers, -1, grid_override) != got) abort();
  if (points && UpdatePhyPosOfMarkerPoints(points, markers, -1, grid_override) != want) abort();
  qv::rcm_free(&points);

  // the configuration's margins for a camera named "front"
  c->root = qv::var_parse_json(reinterpret_cast<const char*>(data), (int32_t)size);
  auto* camera = new TQVCamera;
  camera->cal_info = markers;
  qv::rcm_named_add(&c->cameras, "front", camera);
  const CAL_V0* record = GetCAL_V0(camera);
  const int64_t plain = expected_points(markers, n, 0);  // the record expands without override
  if (qv::rcm_length(record->points) != (plain > (1 << 20) ? 0 : plain)) abort();
  qv::rcm_named_free(&c->cameras);
  delete camera;
  qv::var_release(&c->root);
  return 0;
}
