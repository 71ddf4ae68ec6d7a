#pragma once
// Floors with three 600 x 400 mm rectangle markers, or a four-circle target, in front of each
// surround camera, where a calibration expects them, for the detector tests and benchmarks.
// Camera numbers as in qvx_scene::preset_camera.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "scene.h"

namespace detect_test {

inline qvx_scene::Floor markers_for_camera(int cam) {
  static const double at[4][3][2] = {{{4900, 0}, {4700, 1300}, {4700, -1300}},
                                     {{-2100, 0}, {-1900, 1300}, {-1900, -1300}},
                                     {{2000, 2300}, {700, 2100}, {3300, 2100}},
                                     {{2000, -2300}, {700, -2100}, {3300, -2100}}};
  qvx_scene::Floor f;
  for (const auto& p : at[cam & 3]) f.rects.push_back({p[0], p[1], 600, 400, 0, {25, 25, 25}});
  return f;
}

// One camera's lens on an image `scale` times 1280 x 800: the same view, scale times as many
// pixels across. The image record must outlive the camera.
inline void scaled_camera(QVX_CAMERA* camera, int cam, QVX_IMAGE* image, int scale) {
  *image = qvx_scene::size_only_image(1280 * scale, 800 * scale);
  qvx_scene::preset_camera(camera, cam, image);
  camera->f = {float(scale), float(scale)};
}

// The grey view of one camera at 1280 x 800 (or scale times that).
inline qvx_scene::Scene render_view(int cam, const qvx_scene::Floor& floor, int scale = 1) {
  QVX_IMAGE image;
  QVX_CAMERA camera;
  scaled_camera(&camera, cam, &image, scale);
  qvx_scene::Scene scene;
  qvx_scene::render(camera, floor, &scene);
  return scene;
}

// A width x height window of that view from (x, y) on: a part of a larger view stays quick.
inline qvx_scene::Scene render_window(int cam, const qvx_scene::Floor& floor, int scale, int x, int y,
                                      int width, int height) {
  QVX_IMAGE image;
  QVX_CAMERA camera;
  scaled_camera(&camera, cam, &image, scale);
  qvx_scene::RenderOptions options;
  options.window_x = x;
  options.window_y = y;
  options.window_width = width;
  options.window_height = height;
  qvx_scene::Scene scene;
  qvx_scene::render(camera, floor, &scene, options);
  return scene;
}

// A four-circle target 1.1 m out from each camera: circles of 180 mm radius 900 mm apart.
inline qvx_scene::Floor circles_for_camera(int cam) {
  static const double at[4][2] = {{4900, 0}, {-2100, 0}, {2000, 2100}, {2000, -2100}};
  qvx_scene::Floor f;
  const double x = at[cam & 3][0], y = at[cam & 3][1];
  for (double du : {-450.0, 450.0})
    for (double dv : {-450.0, 450.0}) f.circles.push_back({x + du, y + dv, 180, {25, 25, 30}});
  return f;
}

// The drawn circle's outline in the image, pixel centres at integers as the detectors count:
// the centre of its rim points and the nearest and farthest rim point from there (about the
// ellipse's semi-axes). All zero when part of the rim is outside the lens.
struct Outline {
  double x = 0, y = 0, minor = 1e9, major = 0;
};
inline Outline circle_outline(int cam, const qvx_scene::Circle& c, int scale = 1) {
  QVX_IMAGE image;
  QVX_CAMERA camera;
  scaled_camera(&camera, cam, &image, scale);
  const qvx_scene::Projector lens(camera);
  std::vector<std::pair<double, double>> rim;
  for (int deg = 0; deg < 360; deg += 5) {
    const double t = deg * 3.14159265358979323846 / 180;
    double cx, cy, ix, iy;
    if (!lens.project(c.cx + c.radius * std::cos(t), c.cy + c.radius * std::sin(t), &cx, &cy))
      return {0, 0, 0, 0};
    lens.to_image(cx, cy, &ix, &iy);
    rim.push_back({ix - 0.5, iy - 0.5});
  }
  Outline o;
  for (const auto& [x, y] : rim) o.x += x / double(rim.size()), o.y += y / double(rim.size());
  for (const auto& [x, y] : rim) {
    o.minor = std::min(o.minor, std::hypot(x - o.x, y - o.y));
    o.major = std::max(o.major, std::hypot(x - o.x, y - o.y));
  }
  return o;
}

}  // namespace detect_test
