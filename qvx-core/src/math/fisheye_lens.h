#pragma once
// The fisheye lens that every camera model of the system shares, on the CPU: a point q in camera
// coordinates (optical axis +z, w included) at angle t = acos(q.z / |q|) from the axis lies
//   k0 t + k1 t^2 + k2 t^3 + k3 t^4
// lens units from the lens centre, in the direction q.xy / |q.xy|. The lens programs compute the
// same on the GPU. Callers scale and place the offset in their own image frame.
//
// Header-only and inline in a namespace of its own: the calibration core embeds a private copy
// of the framework, and inline functions cannot interpose between the two.
#include <cmath>

namespace qvx_lens {

// Offset from the lens centre in lens units: (dx, dy) = r(t) * q.xy / |q.xy|. A point on the
// optical axis (or a zero vector) gives (0, 0). k: k0..k3.
inline void LensOffset(const float q[4], const float k[4], float* dx, float* dy) {
  const float rho = std::sqrt(q[0] * q[0] + q[1] * q[1]);
  if (!(rho > 0.0f)) {
    *dx = *dy = 0.0f;
    return;
  }
  // the norm of the whole homogeneous vector, as the lens programs take it; in double because
  // acos near 1 amplifies the quotient's rounding
  const double n =
      std::sqrt((double)q[0] * q[0] + (double)q[1] * q[1] + (double)q[2] * q[2] + (double)q[3] * q[3]);
  double c = (double)q[2] / n;
  c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);  // NaN stays NaN
  const float t = (float)std::acos(c);
  const float t2 = t * t;
  const float r = ((k[2] * t2 * t + k[3] * t2 * t2) + k[1] * t2) + k[0] * t;
  *dx = r * (q[0] / rho);
  *dy = r * (q[1] / rho);
}

}  // namespace qvx_lens
