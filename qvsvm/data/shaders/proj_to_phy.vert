// Vertex program of the four lens programs: a surround-mesh vertex (vehicle millimetres) and
// its camera-space position, which interpolates exactly across a triangle (an affine function
// of the vertex) so that the fragment program can take the lens at every pixel (lens.glsl).
#ifndef QVP
#define QVP highp
#endif
attribute QVP vec4 aPosition;
attribute QVP vec4 aColor;
uniform QVP mat4 uProjection;
uniform QVP mat4 uCameraPosition;
varying QVP vec4 vCameraPoint;
varying QVP vec4 vColor;

void main() {
  vCameraPoint = uCameraPosition * aPosition;
  vColor = aColor;
  gl_Position = uProjection * aPosition;
}
