#pragma once
// The cubic Bezier curve that shades the area under it, shared by the rendering library's debug
// overlay and the calibration core's bumper-eraser curve. Header-only and inline: the core
// embeds a private copy of the framework, and inline functions cannot interpose between the two.

namespace qvx_bezier {

// out (D floats) = the cubic of the control points p at t, by de Casteljau's three rounds of
// (1 - t) a + t b: the geometry library's deCasteljau to the bit, without its scratch.
template <int D>
inline void CubicPoint(float out[D], const float (&p)[4][D], float t) {
  for (int k = 0; k < D; ++k) {
    const float a = (1.0f - t) * p[0][k] + t * p[1][k];
    const float b = (1.0f - t) * p[1][k] + t * p[2][k];
    const float c = (1.0f - t) * p[2][k] + t * p[3][k];
    const float ab = (1.0f - t) * a + t * b;
    const float bc = (1.0f - t) * b + t * c;
    out[k] = (1.0f - t) * ab + t * bc;
  }
}

// The comb under the curve: for sample i of samples (at least 2), t = i / (samples - 1), point
// 2i is the curve point and point 2i + 1 its foot on the bottom edge (x, -1, then zeros). Drawn
// as one line strip it runs down from each curve point and up to the next, filling the area
// below the curve. out holds 2 x samples points of D floats.
template <int D>
inline void CubicComb(float* out, const float (&p)[4][D], int samples) {
  static_assert(D >= 2, "the foot needs an x and a y");
  for (int i = 0; i < samples; ++i) {
    float* top = out + 2 * D * i;
    float* foot = top + D;
    CubicPoint<D>(top, p, (float)i / (float)(samples - 1));
    foot[0] = top[0];
    foot[1] = -1.0f;
    for (int k = 2; k < D; ++k) foot[k] = 0.0f;
  }
}

}  // namespace qvx_bezier
