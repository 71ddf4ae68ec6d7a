#pragma once
// The core camera's model in double precision (rotation, translation, the lens polynomial over
// k0), the yardstick both sides of the calibration benchmarks are measured with: projection,
// the lens's exact inverse onto the pinhole plane (what OpenCV's pose fits take) and the pose
// error against a truth. World to camera with the lens: pixel = centre + f g(t) q.xy / |q.xy|,
// g(t) = t + a2 t^2 + a3 t^3 + a4 t^4 (the core's crv over k0), t the angle from the axis.
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "scene/qvsvm_camera.h"

namespace bench_lens {

struct Model {
  cv::Matx33d R;
  cv::Vec3d t;
  double cx = 0, cy = 0, fx = 0, fy = 0, a2 = 0, a3 = 0, a4 = 0;
  cv::Vec3d Position() const { return -(R.t() * t); }
  // The lens polynomial over k0 and its derivative.
  double G(double a) const { return a + a2 * a * a + a3 * a * a * a + a4 * a * a * a * a; }
  double dG(double a) const { return 1 + 2 * a2 * a + 3 * a3 * a * a + 4 * a4 * a * a * a; }
};

inline Model ModelOf(const TQVCamera& c) {
  Model m;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) m.R(r, k) = c.view.m[4 * k + r];
    m.t[r] = c.view.m[12 + r];
  }
  const double k0 = c.lens.crv.x;
  m.cx = c.lens.center.x, m.cy = c.lens.center.y;
  m.fx = c.scale.x * k0, m.fy = c.scale.y * k0;
  m.a2 = c.lens.crv.y / k0, m.a3 = c.lens.crv.z / k0, m.a4 = c.lens.crv.w / k0;
  return m;
}

inline cv::Point2d Project(const Model& m, const cv::Point3d& p) {
  const cv::Vec3d q = m.R * cv::Vec3d(p.x, p.y, p.z) + m.t;
  const double rho = std::hypot(q[0], q[1]);
  if (!(rho > 0)) return {m.cx, m.cy};
  const double g = m.G(std::atan2(rho, q[2]));
  return {m.cx + m.fx * g * q[0] / rho, m.cy + m.fy * g * q[1] / rho};
}

// The exact inverse of the lens onto the normalised pinhole plane (Newton on g); false beyond
// 85 degrees from the axis, where the pinhole plane stops holding a ray.
inline bool Straighten(const Model& m, cv::Point2d p, cv::Point2d* out) {
  const double ux = (p.x - m.cx) / m.fx, uy = (p.y - m.cy) / m.fy, r = std::hypot(ux, uy);
  if (!(r > 0)) return *out = {0, 0}, true;
  double a = r;
  for (int i = 0; i < 20; ++i) a -= (m.G(a) - r) / m.dG(a);
  if (!(a < 85 * CV_PI / 180)) return false;
  const double s = std::tan(a) / r;
  *out = {ux * s, uy * s};
  return true;
}

struct PoseError {
  double pos_mm, rot_deg;
};
inline PoseError ErrorOf(const Model& truth, const Model& fit) {
  // the angle of the relative rotation through Rodrigues: acos of the trace loses small angles
  cv::Vec3d r;
  cv::Rodrigues(cv::Matx33d(fit.R * truth.R.t()), r);
  return {cv::norm(fit.Position() - truth.Position()), cv::norm(r) * 180 / CV_PI};
}

}  // namespace bench_lens
