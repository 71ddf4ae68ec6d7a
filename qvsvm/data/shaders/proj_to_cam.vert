// Vertex program of "proj_to_cam": a ground point of the guide lines (x, y in vehicle
// millimetres) carried into one camera's image by the lens programs' camera model
// (lens.glsl), then placed by uProjection as a point of that image's texture rectangle
// (0..1 in both axes); the atlas coordinate and colour pass through.
#ifndef QVP
#define QVP highp
#endif
#include "lens.glsl"
attribute QVP vec2 aPosition;
attribute QVP vec2 aTexCoord;
attribute QVP vec4 aColor;
uniform QVP mat4 uProjection;
uniform QVP mat4 uCameraPosition;
uniform QVP vec4 uCrv;
varying QVP vec2 vTexCoord;
varying QVP vec4 vColor;

void main() {
  QVP vec4 q = uCameraPosition * vec4(aPosition, 0.0, 1.0);
  vTexCoord = aTexCoord;
  vColor = aColor;
  gl_Position = uProjection * vec4(LensTexCoord(q, uCrv), 0.0, 1.0);
}
