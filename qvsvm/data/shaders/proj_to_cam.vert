// Vertex program of "proj_to_cam": a ground point of the guide lines (x, y in vehicle
// millimetres) carried into one camera's image by the camera model the lens programs use
// (see proj_to_phy.vert), then placed by uProjection as a point of that image's texture
// rectangle (0..1 in both axes); the atlas coordinate and colour pass through.
#ifndef QVP
#define QVP highp
#endif
attribute QVP vec2 aPosition;
attribute QVP vec2 aTexCoord;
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
  QVP vec4 q = uCameraPosition * vec4(aPosition, 0.0, 1.0);
  QVP float along = dot(uAxis, q);
  QVP float t = atan(length(q - along * uAxis), along);
  QVP float rho = length(q.xy);
  QVP vec2 dir = rho > 0.0 ? q.xy / rho : vec2(0.0);
  QVP float r = dot(uCrv, vec4(t, t * t, t * t * t, t * t * t * t));
  vTexCoord = aTexCoord;
  vColor = aColor;
  gl_Position = uProjection * vec4(uMapB + uMapA * (r * dir), 0.0, 1.0);
}
