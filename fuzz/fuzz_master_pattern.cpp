// Reads arbitrary bytes as the configuration text (after one selector byte: the pattern name
// "Smart" or "Pat", the camera name, and the record's claimed checker and marker counts) and
// builds a master-calibration record's points from it, then moves the user markers and picks
// a point. Whatever the bytes: no crash and nothing leaks; the answer is the point count, or 0
// with the earlier points kept when the pattern has no entry for the camera; every edge names
// a point of the list; the vehicle's clip rectangle only ever grows and stays finite; the user
// markers project one position per point or nothing; a pick names a point or none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "calib/qvsvm_master_camera.h"
#include "host/qvsvm_core.h"

namespace {

constexpr const char* kCameraNames[4] = {"front", "rear", "left", "right"};

TQVSVM* core() {
  static TQVSVM* c = new TQVSVM;
  return c;
}

void pose(TQVCamera* camera) {
  camera->area = {0, 0, 1, 1};
  camera->pos = {{0, 4500, 650}, 0, -35, 0};
  camera->lens.center = {640, 400};
  camera->lens.fov = 190;
  camera->lens.axis = {0, 0, 1, 0};
  camera->lens.crv = {330, -12, 2.5f, -0.4f};
  camera->scale = {1, 1};
  camera->Update();
}

bool finite_rect(const rect_f32& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

bool grew(const rect_f32& before, const rect_f32& after) {
  return after.left <= before.left && after.right >= before.right && after.top >= before.top &&
         after.bottom <= before.bottom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  data += 1, size -= 1;
  TQVSVM* c = core();
  c->root = qv::var_parse_json(reinterpret_cast<const char*>(data), (int32_t)size);
  SetDefaultClipRect(c->vehicle);
  const rect_f32 clip_before = c->vehicle->cliprect;

  MasterCalCamera record;
  auto* camera = new TQVCamera;
  pose(camera);
  record.camera = camera;
  const char* name = kCameraNames[selector & 3];
  qv::rcm_named_add(&c->cameras, name, camera);
  // one earlier point, which only a pattern with an entry for the camera replaces
  record.points = static_cast<MarkerPoint*>(qv::rcm_data(qv::rcm_alloc(1, sizeof(MarkerPoint))));
  memset(record.points, 0, sizeof(MarkerPoint));
  record.points[0].phy = {12345, 0, 0};

  const char* pattern = (selector & 4) ? "Smart" : "Pat";
  const int32_t n = cal_load_pattern_points(&record, pattern, name);
  const int32_t points = qv::rcm_length(record.points);
  const bool unchanged = points == 1 && record.points[0].phy.x == 12345;
  if (n != points && !(n == 0 && unchanged)) abort();
  for (int32_t i = 0; i < qv::rcm_length(record.edges); ++i)
    if (record.edges[i] < 0 || record.edges[i] >= points) abort();
  if (!finite_rect(c->vehicle->cliprect) || !grew(clip_before, c->vehicle->cliprect)) abort();

  // counts the record may claim beside the list it holds
  if (selector & 8)
    record.checker_points = (selector >> 4) * 3 - 2, record.marker_points = (selector & 16) ? 6 : 7;
  UpdateUserMarkerPoints(&record, selector >> 6);
  const int32_t projected = qv::rcm_length(record.projected);
  if (projected != 0 && projected != points) abort();
  const int32_t picked = cal_nearest_marker_point({640, 400}, record.points, -1);
  if (picked < -1 || picked >= points) abort();

  qv::rcm_named_free(&c->cameras);
  delete camera;
  qv::var_release(&c->root);
  return 0;
}
