// Fragment program of "proj_to_phy_w": the camera image through the polynomial lens at this
// pixel (lens.glsl), untinted.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
#include "lens.glsl"
uniform sampler2D uTexture0;
uniform QVP vec4 uCrv;
varying QVP vec4 vCameraPoint;

void main() {
  QVP vec2 tc = LensTexCoord(vCameraPoint, uCrv);
  gl_FragColor = texture2D(uTexture0, tc);
}
