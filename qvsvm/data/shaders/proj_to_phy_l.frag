// Fragment program of "proj_to_phy_l": the camera image through the linear lens at this pixel
// (lens.glsl; k0 rides in uMapA, there is no uCrv), times the vertex (or constant) colour.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
#include "lens.glsl"
uniform sampler2D uTexture0;
varying QVP vec4 vCameraPoint;
varying QVP vec4 vColor;

void main() {
  QVP vec2 tc = LensTexCoord(vCameraPoint, vec4(1.0, 0.0, 0.0, 0.0));
  gl_FragColor = texture2D(uTexture0, tc) * vColor;
}
