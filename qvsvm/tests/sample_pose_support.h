#pragma once
// How far a calibrated camera lies from the pose the sample's pictures were rendered with.
#include <algorithm>
#include <cmath>

#include "sample.h"
#include "scene/qvsvm_camera.h"

namespace qvsvm_test {

struct PoseError {
  double mm;   // position
  double deg;  // the largest of yaw, pitch and roll
};

inline PoseError SamplePoseError(const TQVCamera* c, int i) {
  const CAM_POS& t = qvsvm_sample::kCameras[i].pos;
  PoseError e{std::hypot(c->pos.coord.x - t.coord.x, c->pos.coord.y - t.coord.y, c->pos.coord.z - t.coord.z),
              0};
  for (const double d : {c->pos.yaw - t.yaw, c->pos.pitch - t.pitch, c->pos.roll - t.roll})
    e.deg = std::max(e.deg, std::fabs(std::remainder(d, 360.0)));
  return e;
}

}  // namespace qvsvm_test
