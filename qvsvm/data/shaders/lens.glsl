// The camera model of the lens programs, the GPU side of the CPU's one lens formula
// (qvx_lens::LensOffset behind TQVCamera::MapPhyToStdCoord), evaluated per fragment so that
// every pixel of a surround mesh shows the texel the lens puts there:
//   q = uCameraPosition * position (w included), t = angle between uAxis and q,
//   texture coordinate = uMapB + uMapA * (crv . (t, t^2, t^3, t^4)) * q.xy / |q.xy|.
// A point on the optical axis takes the lens centre. The angle comes from atan of the two
// projections, which stays exact near the axis where acos of a quotient does not. A linear
// lens passes crv = (1, 0, 0, 0): SetLensCalibParams has folded k0 into uMapA for it.
// The includer defines QVP and, in a fragment program, the float precision first.
uniform QVP vec2 uMapA;
uniform QVP vec2 uMapB;
uniform QVP vec4 uAxis;

QVP vec2 LensTexCoord(QVP vec4 q, QVP vec4 crv) {
  QVP float along = dot(uAxis, q);
  QVP float t = atan(length(q - along * uAxis), along);
  QVP float rho = length(q.xy);
  QVP vec2 dir = rho > 0.0 ? q.xy / rho : vec2(0.0);
  QVP float r = dot(crv, vec4(t, t * t, t * t * t, t * t * t * t));
  return uMapB + uMapA * (r * dir);
}
