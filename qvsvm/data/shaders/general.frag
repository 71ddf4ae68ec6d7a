// Fragment program of "general", shared by "general_2d" and "proj_to_cam": the atlas texel
// times the vertex colour times the pass colour uGlobalColor.
#ifndef QVP
#define QVP highp
#endif
precision QVP float;
uniform sampler2D uTexture0;
uniform QVP vec4 uGlobalColor;
varying QVP vec2 vTexCoord;
varying QVP vec4 vColor;

void main() { gl_FragColor = texture2D(uTexture0, vTexCoord) * vColor * uGlobalColor; }
