// Vertex program of "general_2d": flat geometry in the plane z = 0 (guide lines on the
// ground, screen sprites), the position given as x, y.
#ifndef QVP
#define QVP highp
#endif
attribute QVP vec2 aPosition;
attribute QVP vec2 aTexCoord;
attribute QVP vec4 aColor;
uniform QVP mat4 uProjection;
varying QVP vec2 vTexCoord;
varying QVP vec4 vColor;

void main() {
  vTexCoord = aTexCoord;
  vColor = aColor;
  gl_Position = uProjection * vec4(aPosition, 0.0, 1.0);
}
