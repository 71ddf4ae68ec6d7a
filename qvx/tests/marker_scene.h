#pragma once
// Floors with three 600 x 400 mm rectangle markers in front of each surround camera, where a
// calibration expects them (one straight ahead, two to the sides), for the detector tests and
// benchmarks. Camera numbers as in qvx_scene::preset_camera.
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

// The grey view of one camera at 1280 x 800.
inline qvx_scene::Scene render_view(int cam, const qvx_scene::Floor& floor) {
  QVX_IMAGE image = qvx_scene::size_only_image(1280, 800);
  QVX_CAMERA camera;
  qvx_scene::preset_camera(&camera, cam, &image);
  qvx_scene::Scene scene;
  qvx_scene::render(camera, floor, &scene);
  return scene;
}

}  // namespace detect_test
