#pragma once
// Test helpers of the core's scene classes: a capture device that carries only an image size,
// column-major matrices in double, and a table of camera poses and lenses.
#include <cmath>
#include <string>

#include "capture/qvsvm_capture.h"
#include "scene/qvsvm_camera.h"

namespace qvsvm_test {

// A device whose image format has only a first-plane size.
struct SizedDevice {
  QV_IMAGE format{};
  TQVVideoCaptureDevice device;
  SizedDevice(int w, int h) {
    format.plane_count = 1;
    format.planes[0].size = {(int16_t)w, (int16_t)h};
    device.image_format = &format;
  }
};

// Column-major 4 x 4 in double: m[4 * c + r].
struct M4 {
  double m[16] = {};
  static M4 identity() {
    M4 r;
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
  }
  double& at(int r, int c) { return m[4 * c + r]; }
  double at(int r, int c) const { return m[4 * c + r]; }
  M4 operator*(const M4& b) const {
    M4 o;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += at(r, k) * b.at(k, c);
        o.at(r, c) = s;
      }
    return o;
  }
  static M4 from(const float* f) {
    M4 o;
    for (int i = 0; i < 16; ++i) o.m[i] = f[i];
    return o;
  }
};

inline M4 translation(double x, double y, double z) {
  M4 t = M4::identity();
  t.at(0, 3) = x, t.at(1, 3) = y, t.at(2, 3) = z;
  return t;
}

// Right-handed rotation by degrees about axis 0 (x), 1 (y) or 2 (z).
inline M4 rotation(int axis, double degrees) {
  const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  M4 r = M4::identity();
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  r.at(i, i) = c, r.at(i, j) = -s, r.at(j, i) = s, r.at(j, j) = c;
  return r;
}

// Largest difference of a float matrix from a double one, relative to max(1, |expected|).
inline double matrix_error(const float* got, const M4& want) {
  double e = 0;
  for (int i = 0; i < 16; ++i)
    e = std::fmax(e, std::fabs(got[i] - want.m[i]) / std::fmax(1.0, std::fabs(want.m[i])));
  return e;
}

struct CameraCase {
  const char* name;
  CAM_POS pos;
  vec4_f32 crv;
  vec2_f32 center, scale;
  rect_f32 area;
};

// Four surround poses over a 1280 x 800 device image: polynomial, linear and negative-k0
// lenses, full, partial and mirrored areas.
inline const CameraCase kCameraCases[] = {
    {"front, polynomial, full area",
     {{0, 4900, 700}, 0, -35, 0},
     {330, -10, 3, -0.5f},
     {640, 400},
     {1, 1},
     {0, 0, 1, 1}},
    {"rear, linear, rolled",
     {{0, -50, 900}, 180, -50, 2},
     {320, 0, 0, 0},
     {650, 390},
     {1.02f, 0.98f},
     {0, 0, 1, 1}},
    {"left, negative k0, lower half",
     {{-950, 2900, 1000}, 90, -60, -3},
     {-300, 4, -1, 0},
     {630, 205},
     {1, 1},
     {0, 0.5f, 1, 1}},
    {"right, mirrored right half",
     {{950, 2900, 1000}, -90, -65, 1.5f},
     {310, -8, 2, 0},
     {322, 398},
     {0.99f, 1.01f},
     {1, 0, 0.5f, 1}},
    {"front, mirrored both ways",
     {{20, 4850, 650}, 3, -30, 0.5f},
     {335, -12, 4, -0.6f},
     {645, 404},
     {1, 1},
     {1, 1, 0, 0}},
};

inline void apply_case(TQVCamera* cam, const CameraCase& c, TQVVideoCaptureDevice* device) {
  cam->device = device;
  cam->pos = c.pos;
  cam->lens.crv = c.crv;
  cam->lens.center = c.center;
  cam->scale = c.scale;
  cam->area = c.area;
  cam->Update();
}

}  // namespace qvsvm_test
