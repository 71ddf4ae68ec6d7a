// Vertex program of "general": textured, vertex-coloured geometry (sprites, guide-line grids,
// the ground grid) placed by uProjection. A two-component position takes z = 0, w = 1.
#ifndef QVP
#define QVP highp
#endif
attribute QVP vec4 aPosition;
attribute QVP vec2 aTexCoord;
attribute QVP vec4 aColor;
uniform QVP mat4 uProjection;
varying QVP vec2 vTexCoord;
varying QVP vec4 vColor;

void main() {
  vTexCoord = aTexCoord;
  vColor = aColor;
  gl_Position = uProjection * aPosition;
}
