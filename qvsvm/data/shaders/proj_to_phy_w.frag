// Fragment program of the white lens programs "proj_to_phy_w" and "proj_to_phy_lw": the camera
// image at the texel the vertex program found, untinted.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
uniform sampler2D uTexture0;
varying QVP vec2 vTexCoord;

void main() { gl_FragColor = texture2D(uTexture0, vTexCoord); }
