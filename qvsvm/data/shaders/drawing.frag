// Fragment program of "drawing": the atlas texel in the band colour uGlobalColor.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
uniform sampler2D uTexture0;
uniform QVP vec4 uGlobalColor;
varying QVP vec2 vTexCoord;

void main() { gl_FragColor = texture2D(uTexture0, vTexCoord) * uGlobalColor; }
