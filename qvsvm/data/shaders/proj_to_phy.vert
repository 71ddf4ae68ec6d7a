// Lens vertex program of "proj_to_phy" and "proj_to_phy_w": a surround-mesh vertex (vehicle
// millimetres) and the position of its camera-image texel, the camera model of the CPU side:
//   q = uCameraPosition * aPosition, t = angle between uAxis and q (w included),
//   texture coordinate = uMapB + uMapA * (uCrv . (t, t^2, t^3, t^4)) * q.xy / |q.xy|.
// A vertex on the optical axis takes the lens centre. The angle comes from atan of the two
// projections, which stays exact near the axis where acos of a quotient does not.
#ifndef QVP
#define QVP highp
#endif
attribute QVP vec4 aPosition;
attribute QVP vec4 aColor;
uniform QVP mat4 uProjection;
uniform QVP mat4 uCameraPosition;
uniform QVP vec2 uMapA;
uniform QVP vec2 uMapB;
uniform QVP vec4 uCrv;
uniform QVP vec4 uAxis;
varying QVP vec2 vTexCoord;
varying QVP vec4 vColor;

void main() {
  QVP vec4 q = uCameraPosition * aPosition;
  QVP float along = dot(uAxis, q);
  QVP float t = atan(length(q - along * uAxis), along);
  QVP float rho = length(q.xy);
  QVP vec2 dir = rho > 0.0 ? q.xy / rho : vec2(0.0);
  QVP float r = dot(uCrv, vec4(t, t * t, t * t * t, t * t * t * t));
  vTexCoord = uMapB + uMapA * (r * dir);
  vColor = aColor;
  gl_Position = uProjection * aPosition;
}
