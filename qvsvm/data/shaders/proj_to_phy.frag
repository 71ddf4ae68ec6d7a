// Fragment program of the tinted lens programs "proj_to_phy" and "proj_to_phy_l": the camera
// image at the texel the vertex program found, times the vertex (or constant) colour.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
uniform sampler2D uTexture0;
varying QVP vec2 vTexCoord;
varying QVP vec4 vColor;

void main() { gl_FragColor = texture2D(uTexture0, vTexCoord) * vColor; }
