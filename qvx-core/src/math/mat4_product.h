#pragma once
// The column-major 4 x 4 product a * b (element (row, col) at m[4 col + row]) shared by the
// framework's camera model and the calibration core. Header-only and inline: the core embeds a
// private copy of the framework, and inline functions cannot interpose between the two.

namespace qvx_mat4 {

// M: any record with a float m[16].
template <class M>
inline M Product(const M& a, const M& b) {
  M r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.m[4 * k + row] * b.m[4 * c + k];
      r.m[4 * c + row] = s;
    }
  return r;
}

}  // namespace qvx_mat4
