// Reads arbitrary bytes as four Ox4 mark positions (the first 16 bytes) and the configuration
// text (the rest), resets a camera named "front" from the configuration and calibrates it
// against its Ox4 pattern on a flat picture. Whatever the bytes: no crash and nothing leaks;
// the parameter mask comes back as it was; the readers take only finite numbers, so the
// camera's parameters stay finite through the reset and the fit; the calibration answers 0
// or a finite error of at least 0, and a pattern without usable marks changes no parameter.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_pattern.h"
#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"

namespace {

constexpr int kWidth = 160, kHeight = 100;

TQVSVM* core() {
  static TQVSVM* c = new TQVSVM;
  return c;
}

// A flat grey picture: the corner search runs and finds nothing, so each run stays short.
struct Picture {
  QV_IMAGE format{};
  TQVVideoCaptureDevice device;
  uint8_t pixels[kWidth * kHeight];
  Picture() {
    memset(pixels, 128, sizeof pixels);
    format.plane_count = 1;
    format.planes[0].size = {kWidth, kHeight};
    device.image_format = &format;
    device.image.pixel_format = 'N' | 'V' << 8 | '1' << 16 | '2' << 24;
    device.image.plane_count = 1;
    device.image.planes[0] = {{kWidth, kHeight}, kWidth, pixels};
  }
};

Picture* picture() {
  static Picture* p = new Picture;
  return p;
}

void pose(TQVCamera* camera) {
  camera->device = &picture()->device;
  camera->area = {0, 0, 1, 1};
  camera->pos = {{0, 4500, 650}, 0, -35, 0};
  camera->lens.center = {kWidth / 2, kHeight / 2};
  camera->lens.fov = 190;
  camera->lens.axis = {0, 0, 1, 0};
  camera->lens.crv = {42, -1.5f, 0.3f, -0.05f};
  camera->scale = {1, 1};
  camera->Update();
}

bool finite_camera(const TQVCamera& c) {
  const float v[] = {c.pos.coord.x, c.pos.coord.y,   c.pos.coord.z,   c.pos.yaw,    c.pos.pitch,
                     c.pos.roll,    c.lens.center.x, c.lens.center.y, c.lens.crv.x, c.lens.crv.y,
                     c.lens.crv.z,  c.lens.crv.w,    c.scale.x,       c.scale.y};
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return true;
}

bool same_parameters(const TQVCamera& a, const TQVCamera& b) {
  return memcmp(&a.pos, &b.pos, sizeof a.pos) == 0 && memcmp(&a.lens, &b.lens, sizeof a.lens) == 0 &&
         memcmp(&a.scale, &b.scale, sizeof a.scale) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  vec2_f32 marks[4];
  for (int i = 0; i < 4; ++i) {
    uint16_t u, v;
    memcpy(&u, data + 4 * i, 2);
    memcpy(&v, data + 4 * i + 2, 2);
    marks[i] = {(float)u * kWidth / 65536, (float)v * kHeight / 65536};
  }
  TQVSVM* c = core();
  c->root = qv::var_parse_json(reinterpret_cast<const char*>(data + 16), (int32_t)(size - 16));
  SetDefaultClipRect(c->vehicle);
  auto* camera = new TQVCamera;
  pose(camera);
  qv::rcm_named_add(&c->cameras, "front", camera);
  const uint32_t mask = cal_param_mask;

  cal_load_camera_params(camera);
  if (!finite_camera(*camera)) abort();
  const CalOx4Pattern pattern = cal_read_ox4_pattern(
      qv::var_find_dotted(qv::var_find_dotted(c->root, "cal_panel.Ox4", -1), "front", -1));
  TQVCamera before;
  before.pos = camera->pos, before.lens = camera->lens, before.scale = camera->scale;
  const float e = cal_load_pattern(camera, "Ox4", marks);
  if (cal_param_mask != mask) abort();
  if (!std::isfinite(e) || e < 0) abort();
  if (!finite_camera(*camera)) abort();
  if (!pattern.has_marks && !same_parameters(before, *camera)) abort();

  qv::rcm_named_free(&c->cameras);
  delete camera;
  qv::var_release(&c->root);
  return 0;
}
