// Fragment program of "proj_to_phy": the camera image through the polynomial lens at this
// pixel (lens.glsl), times the vertex (or constant) colour.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
#include "lens.glsl"
uniform sampler2D uTexture0;
uniform QVP vec4 uCrv;
varying QVP vec4 vCameraPoint;
varying QVP vec4 vColor;

void main() {
  QVP vec2 tc = LensTexCoord(vCameraPoint, uCrv);
  gl_FragColor = texture2D(uTexture0, tc) * vColor;
}
