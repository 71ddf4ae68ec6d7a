// Writes the four surround views of the default floor as PNG and ground-truth JSON:
//   qvx-make-scene <output folder> [width height]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scene.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <output folder> [width height]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Both sizes are needed: with only one of them given, argc is 3 and the default stays. atoi
  // answers 0 for text that is no number, so the range check below refuses it.
  const int w = argc >= 4 ? atoi(argv[2]) : 1280, h = argc >= 4 ? atoi(argv[3]) : 800;
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
    fprintf(stderr, "bad size %dx%d\n", w, h);
    return 2;
  }
  static const char* names[4] = {"front", "rear", "left", "right"};
  // Each camera keeps a pointer to this record, so it lives outside the loop.
  QVX_IMAGE img = qvx_scene::size_only_image(w, h);
  const qvx_scene::Floor floor = qvx_scene::default_floor();
  for (int i = 0; i < 4; ++i) {
    QVX_CAMERA cam;
    qvx_scene::preset_camera(&cam, i, &img);
    if (w != 1280 || h != 800) {  // keep the lens filling the picture alike
      // The centre is a fraction and follows the size by itself, but the radius polynomial needs
      // scaling: at height 400, s is 0.5 and k[0] drops from 330 to 165.
      const float s = (float)h / 800.0f;
      for (int k = 0; k < 4; ++k) cam.k[k] *= s;
    }
    qvx_scene::Scene scene;
    if (!qvx_scene::render(cam, floor, &scene)) {
      fprintf(stderr, "cannot render %s\n", names[i]);
      return 1;
    }
    const std::string base = dir + "/scene_" + names[i];
    if (!qvx_scene::write_files(cam, floor, scene, base + ".png", base + ".json")) {
      fprintf(stderr, "cannot write %s.png/.json\n", base.c_str());
      return 1;
    }
    printf("%s.png: %zu checker corners, %zu marker corners\n", base.c_str(), scene.checker_corners.size(),
           scene.marker_corners.size());
  }
  return 0;
}
