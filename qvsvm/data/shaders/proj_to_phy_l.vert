// Lens vertex program of "proj_to_phy_l" and "proj_to_phy_lw": the camera model of
// proj_to_phy.vert for a linear lens, k0 * t, with k0 already folded into uMapA (there is no
// uCrv):
//   texture coordinate = uMapB + uMapA * t * q.xy / |q.xy|.
#ifndef QVP
#define QVP highp
#endif
attribute QVP vec4 aPosition;
attribute QVP vec4 aColor;
uniform QVP mat4 uProjection;
uniform QVP mat4 uCameraPosition;
uniform QVP vec2 uMapA;
uniform QVP vec2 uMapB;
uniform QVP vec4 uAxis;
varying QVP vec2 vTexCoord;
varying QVP vec4 vColor;

void main() {
  QVP vec4 q = uCameraPosition * aPosition;
  QVP float along = dot(uAxis, q);
  QVP float t = atan(length(q - along * uAxis), along);
  QVP float rho = length(q.xy);
  QVP vec2 dir = rho > 0.0 ? q.xy / rho : vec2(0.0);
  vTexCoord = uMapB + uMapA * (t * dir);
  vColor = aColor;
  gl_Position = uProjection * aPosition;
}
