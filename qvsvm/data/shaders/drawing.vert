// Vertex program of "drawing": the static guide-line bands on the ground (x, y in vehicle
// millimetres), textured from the sprite atlas and tinted by the band colour.
#ifndef QVP
#define QVP highp
#endif
attribute QVP vec2 aPosition;
attribute QVP vec2 aTexCoord;
uniform QVP mat4 uProjection;
varying QVP vec2 vTexCoord;

void main() {
  vTexCoord = aTexCoord;
  gl_Position = uProjection * vec4(aPosition, 0.0, 1.0);
}
